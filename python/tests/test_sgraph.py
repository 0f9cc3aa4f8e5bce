"""Python and the C++ side on the same files, and graphs run through the sgraph binary."""
import json
import os
import random
import subprocess

import numpy as np
import pytest

import libsgraph
from libsgraph import Dataset, Graph, GraphError, SgraphError

# Values whose text forms differ between careless writers: shortest round-trip digits,
# exponents, whole numbers beyond 2^53, -0, escapes, characters beyond the BMP.
AWKWARD = {"tenth": 0.1, "tiny": 1e-7, "small": 0.0001, "huge": 1e21, "whole": 2.0**60,
           "negative zero": -0.0, "text": "\u00e9\t\"quoted\"\\\x01\U0001f600", "empty": "",
           "list": [1, 2.5, None, [], {}], "map": {"b": True, "a": False, "\u00e4": 1},
           "max": 1.7976931348623157e308, "denormal": 5e-324}


def info(sgraph, path):
    result = subprocess.run([sgraph, "info", str(path)], capture_output=True, text=True,
                            errors="replace")
    fields = {}
    for line in result.stdout.splitlines():
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    return result.returncode, fields, result.stderr


def save_graph(source, target):
    return (Graph().add("in", "InputMatrixNode", filename=source)
            .add("save", "OutputDatasetNode", data=target)
            .connect("in", "save"))


def test_python_to_cpp_to_python_is_byte_exact(sgraph, tmp_path):
    rng = np.random.default_rng(7)
    spectra = rng.normal(1000, 300, size=(12, 50)).astype(np.float32)
    spectra[0, :4] = [np.nan, np.inf, -0.0, 1e-45]  # NaN, infinity, -0, a denormal
    rows = [dict(AWKWARD, shot=i, label="s%d" % i) for i in range(12)]
    rows[5]["only here"] = 3
    written = Dataset.create(tmp_path / "raw" / "in", np.linspace(200, 900, 50), spectra,
                             rows, {"origin": AWKWARD}, medium="vacuum")
    result = save_graph("raw/in.qvi", "results/out.qvi").run(project=tmp_path,
                                                                cache=tmp_path / "cache")
    assert [node["state"] for node in result.nodes] == ["done", "done"]
    for extension in (".qvi", ".qvd"):
        assert ((tmp_path / "results" / ("out" + extension)).read_bytes()
                == (tmp_path / "raw" / ("in" + extension)).read_bytes()), extension
    back = Dataset.open(tmp_path / "results" / "out.qvi", pandas=False)
    assert back.spectra.tobytes() == spectra.tobytes()
    assert back.rows == written.rows and back.global_metadata == written.global_metadata
    status, fields, _ = info(sgraph, tmp_path / "results" / "out.qvi")
    assert status == 0 and fields["medium"] == "vacuum" and fields["spectra"] == "12"


def test_a_dataset_the_cpp_side_wrote_reads_and_rewrites_to_the_same_bytes(sgraph, tmp_path):
    text = ["# Date: 2024-05-01", "# Integration time: 1.5", "wavelength\tshot a\tshot b"]
    values = np.round(np.random.default_rng(3).uniform(0, 5000, (40, 2)), 2)
    axis = np.round(np.linspace(250, 260, 40), 4)
    text += ["%s\t%s\t%s" % (w, a, b) for w, (a, b) in zip(axis, values)]
    (tmp_path / "lab.txt").write_text("\n".join(text) + "\n")
    subprocess.run([sgraph, "import", str(tmp_path / "lab.txt"), "-o",
                    str(tmp_path / "lab.qvi")], check=True, capture_output=True)
    ds = Dataset.open(tmp_path / "lab.qvi", pandas=False)
    assert ds.wavelengths.tolist() == axis.astype(np.float32).tolist()
    assert ds.spectra.tolist() == values.T.astype(np.float32).tolist()
    assert ds.global_metadata["Integration time"] == 1.5
    assert [row["column"] for row in ds.rows] == ["shot a", "shot b"]
    copy = Dataset.create(tmp_path / "copy", ds.wavelengths, ds.spectra, ds.rows,
                          ds.global_metadata)
    for extension in (".qvi", ".qvd"):
        assert ((tmp_path / ("copy" + extension)).read_bytes()
                == (tmp_path / ("lab" + extension)).read_bytes()), extension
    assert copy.shape == (2, 40)


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        choice = rng.random()
        position = rng.randrange(len(data) + 1)
        if choice < 0.3 and data:
            data[min(position, len(data) - 1)] = rng.randrange(256)
        elif choice < 0.55:
            data[position:position] = rng.choice([b"9999999999", b"-1", b"1e308", b"1e999",
                                                  b"null", b"\"x\"", b"[", b"{", b"0", b".",
                                                  b"\x00", b"\t", b"\"samples\": 2,", b"\\"])
        elif choice < 0.8:
            del data[position:position + rng.randint(1, 20)]
        else:
            data = data[:position]
    return bytes(data)


def test_python_refuses_exactly_what_the_cpp_reader_refuses(sgraph, tmp_path):
    """Mutated pairs: Python opens a pair (and reads its medium) exactly when `sgraph info`
    does, and then sees the same dimensions, columns and global values."""
    good = Dataset.create(tmp_path / "good", [1.0, 2.0, 3.0], np.ones((3, 3)),
                          [{"a": i, "b c": "x", "n": [i, 0.5]} for i in range(3)],
                          {"note": "n", "wavelengthMedium": "air", "x": 1e-3})
    meta = (tmp_path / "good.qvi").read_bytes()
    data = (tmp_path / "good.qvd").read_bytes()
    rng = random.Random(11)
    agreed = {"opened": 0, "refused": 0}
    for round_ in range(250):
        bad_meta = mutate(meta, rng) if round_ % 5 else meta
        bad_data = data[:rng.randrange(len(data) + 1)] if round_ % 4 == 0 else data
        (tmp_path / "bad.qvi").write_bytes(bad_meta)
        (tmp_path / "bad.qvd").write_bytes(bad_data)
        status, fields, err = info(sgraph, tmp_path / "bad.qvi")
        try:
            ds = Dataset.open(tmp_path / "bad.qvi", pandas=False)
            medium = ds.medium or "air"
            verdict = None
        except libsgraph.DatasetError as error:
            verdict = str(error)
        case = "round %d: %r\nPython: %s\nC++: %s" % (round_, bad_meta, verdict, err)
        assert (verdict is None) == (status == 0), case
        if verdict is None:
            assert fields["spectra"] == str(ds.shape[0]), case
            assert fields["wavelengths"] == str(ds.shape[1]), case
            assert fields["columns"] == ", ".join(ds.columns), case
            assert json.loads(fields["metadata"]) == ds.global_metadata, case
            assert fields["medium"].split()[0] == medium, case
        agreed["opened" if verdict is None else "refused"] += 1
    print("mutated files:", agreed)
    assert agreed["opened"] > 25 and agreed["refused"] > 25, agreed
    assert good.shape == (3, 3)


def _value(text):
    return b'{"samples": 1, "wavelengths": 2, "x": ' + text + b"}"


# Where Qt's JSON reader departs from strict JSON (numbers such as "1." and ".5", raw
# control characters in texts, underflow refused, 1024 levels of nesting) and other edges.
QT_EDGES = [_value(v) for v in (
    b"1e400", b"1" + b"0" * 400, b"1e-400", b"0.0e-999", b"5e-324", b"-.5", b"1.e5", b".5",
    b"1e", b"-", b"1.", b"-0.", b"00", b"1e+", b".e5", b"-.", b"+1", b"0x10",
    b"9223372036854775808",
    b"NaN", b"Infinity", b"True", b'"a\x01b"', b'"a\tb"', b'"a\nb"', b'"a\x00b"', b'"\\ud800"',
    b'"\\udc00x"', b'"a\x7fb"', b'"\xc0\xaf"', b'"\xed\xa0\x80"', b'"\xef\xbf\xbf"', b'"\\U0041"',
    b'"\\u00zz"', b'"\\/"', b"[" * 1023 + b"]" * 1023, b"[" * 1024 + b"]" * 1024)] + [
    b'\xef\xbb\xbf{"samples": 1, "wavelengths": 2}', b'{"samples": 1, "wavelengths": 2} x',
    b'{"samples": 1, "wavelengths": 2}\x00', b'{"samples": 1,\x0c "wavelengths": 2}',
    b'{"samples": 1,\r\n\t "wavelengths": 2}\n ', b"5", b"",
    b'{"samples": 1, "wavelengths": 2, "a\\u0000b": 1, "a": 2}',
    b'{"samples": 1, "wavelengths": 2, "a": 1, "\\u0061": 1}',
    b'{"samples": 1., "wavelengths": 2.e0}', b'{"samples": .1e1, "wavelengths": 2}',
    b'{"samples": -0.0, "wavelengths": 2}', b'{"samples": 1, "wavelengths": 2, "": 1}',
    b'{"Samples": 1, "wavelengths": 2}',
    b'{"samples": 1, "wavelengths": 2, "wavelengthMedium": "Air"}',
    b'{"samples": 1, "wavelengths": 2, "wavelengthMedium": null}',
    b'{"samples": 0, "wavelengths": 9007199254740992}']


def test_python_reads_json_as_the_cpp_reader_does(sgraph, tmp_path):
    (tmp_path / "d.qvd").write_bytes(b"\0" * 16)
    for text in QT_EDGES:
        (tmp_path / "d.qvi").write_bytes(text)
        status, _, err = info(sgraph, tmp_path / "d.qvi")
        try:
            Dataset.open(tmp_path / "d.qvi").medium
            verdict = None
        except libsgraph.DatasetError as error:
            verdict = str(error)
        assert (verdict is None) == (status == 0), "%r\nPython: %s\nC++: %s" % (text[:80],
                                                                                 verdict, err)


def test_errors_of_sgraph_carry_its_message_and_status(sgraph, tmp_path):
    Dataset.create(tmp_path / "d", [1.0, 2.0], np.ones((1, 2)))
    graph = {"version": 1, "nodes": [{"id": "in", "class": "InputMatrixNode",
                                      "config": {"filename": "missing.qvi"}}],
             "connections": []}
    with pytest.raises(SgraphError) as caught:
        libsgraph.run(graph, project=tmp_path)
    assert caught.value.status == 2
    assert "missing.qvi" in str(caught.value) and "\"filename\"" in str(caught.value)
    # A node that fails while running: status 1 and the node's own message.
    with pytest.raises(SgraphError) as caught:
        save_graph("d.qvi", "d.qvd/out.qvi").run(project=tmp_path, cache=tmp_path / "cache")
    assert caught.value.status == 1
    assert str(caught.value).startswith("sgraph run ended with status 1: save: error: ")
    assert "%s/d.qvd" % tmp_path in str(caught.value)
    # Nothing of the temporary graph file stays in the project.
    assert sorted(os.listdir(tmp_path)) == ["d.qvd", "d.qvi"]
    with pytest.raises(SgraphError) as caught:
        libsgraph.describe("NoSuchNode")
    assert caught.value.status == 1 and "unknown node class 'NoSuchNode'" in str(caught.value)
    with pytest.raises(SgraphError, match="not an executable sgraph binary"):
        libsgraph.nodes(sgraph=str(tmp_path / "d.qvi"))


def test_nodes_and_descriptions(sgraph):
    listed = {node["class"]: node for node in libsgraph.nodes()}
    assert listed["InputMatrixNode"]["plugin"] == "ToolkitBasic"
    assert listed["IdentifyElementsNode"]["plugin"] == "ToolkitAnalysis"
    described = libsgraph.describe("PeakSearchNode")
    keys = {p["key"]: p["usedWith"] for p in described["parameters"]}
    # Every key any setting of the node's choices shows, with the settings it is used with.
    assert keys["threshold"] == ["op = Moving average"] and keys["op"] == []
    assert described["inputs"] == ["1input(Matrix)"]
    assert {d["class"] for d in libsgraph.describe()} == set(listed)


def test_the_graph_builder_checks_against_the_node_descriptions(sgraph):
    graph = Graph().add("in", "InputMatrixNode", filename="x.qvi")
    cases = [
        (lambda: graph.add("p", "PeakSearchNod"), "unknown node class 'PeakSearchNod' (did you "
                                                   "mean 'PeakSearchNode'?)"),
        (lambda: graph.add("p", "PeakSearchNode", treshold=5), "unknown key 'treshold' (did "
                                                                "you mean 'threshold'?)"),
        (lambda: graph.add("p", "PeakSearchNode", op="alder"), "'alder' is not a choice of "
                                                                "'op'; it is one of Moving "
                                                                "average, Alder, Birch"),
        (lambda: graph.add("in", "InputMatrixNode"), "has a node 'in' already"),
        (lambda: graph.connect("in", "nowhere"), "no node 'nowhere' in the graph"),
        (lambda: graph.connect("in", "in"), "has no inputs (none)"),
    ]
    for call, message in cases:
        with pytest.raises(GraphError) as caught:
            call()
        assert message in str(caught.value)
    # A key that only another setting of a choice shows is a key of the node.
    graph.add("p", "PeakSearchNode", op="Moving average", threshold=500)
    graph.add("m", "MathBinaryNode")
    with pytest.raises(GraphError, match="has 2 inputs .*: name the one to connect"):
        graph.connect("p", "m")
    graph.connect("in", "p").connect("p", "m", slot="inputLeft")
    with pytest.raises(GraphError, match="is fed by 'p' already"):
        graph.connect("in", "m", slot="1inputLeft(Matrix)")
    assert graph.to_dict()["connections"][1] == {"source": "p", "signal": "2output(Matrix)",
                                                 "sink": "m", "slot": "1inputLeft(Matrix)"}


def test_a_graph_built_in_python_runs_and_its_result_opens(sgraph, tmp_path):
    axis = np.linspace(250.0, 260.0, 400)
    lines = [252.0, 255.5, 258.2]
    spectra = np.array([100 + 0.01 * np.arange(400) + sum(
        (1000 + 200 * k) * np.exp(-0.5 * ((axis - c) / 0.03) ** 2) for c in lines)
        for k in range(5)])
    Dataset.create(tmp_path / "raw" / "synthetic", axis, spectra,
                   [{"shot": k} for k in range(5)])
    graph = (Graph()
             .add("in", "InputMatrixNode", filename="raw/synthetic.qvi")
             .add("background", "SubtractBackgroundNode", op="Moving minimum", window=40,
                  smooth=10)
             .add("peaks", "PeakSearchNode", op="Alder", leftWindowSize=5, rightWindowSize=5,
                  slope=10)
             .add("save", "OutputDatasetNode", data="results/peaks.qvi")
             .connect("in", "background").connect("background", "peaks")
             .connect("peaks", "save"))
    graph.save(tmp_path / "peaks.json")
    first = libsgraph.run(tmp_path / "peaks.json", cache=tmp_path / "cache")
    peaks = Dataset.open(tmp_path / "results" / "peaks.qvi", pandas=False)
    assert peaks.shape == (5, 400) and [row["shot"] for row in peaks.rows] == list(range(5))
    assert np.array_equal(peaks.wavelengths, axis.astype(np.float32))
    for row in peaks.spectra:
        found = axis[np.flatnonzero(row)]
        assert len(found) == 3 and np.allclose(found, lines, atol=0.03), found
    # The same graph again is served from the cache.
    second = graph.run(project=tmp_path, cache=tmp_path / "cache")
    caches = [(node["id"], node["cache"]) for node in first.nodes + second.nodes]
    assert caches == [("in", "-"), ("background", "computed"), ("peaks", "computed"),
                      ("save", "-"), ("in", "-"), ("background", "cached"), ("peaks", "cached"),
                      ("save", "-")], first.stderr + second.stderr


def test_python_and_cpp_writers_of_one_target_take_turns(sgraph, tmp_path):
    """sgraph runs and Python processes replace one dataset at once while it is read: every
    read sees one writer's data and metadata, never a mix, and nothing is left over."""
    import multiprocessing
    import threading

    for k in range(2):  # sources of the C++ writers: value 1000 + k in data and metadata
        Dataset.create(tmp_path / ("source%d" % k), [1.0, 2.0], np.full((k + 2, 2), 1000 + k),
                       [{"value": 1000 + k}] * (k + 2))
        save_graph("source%d.qvi" % k, "t.qvi").save(tmp_path / ("save%d.json" % k))
    Dataset.create(tmp_path / "t", [1.0, 2.0], np.zeros((1, 2)), [{"value": 0}])

    def python_writer(k):
        for round_ in range(12):
            value = k * 100 + round_
            Dataset.create(tmp_path / "t", [1.0, 2.0], np.full((k + 1, 2), value),
                           [{"value": value}] * (k + 1), overwrite=True)

    failures = []

    def cpp_writer(k):
        for _ in range(6):
            try:
                libsgraph.run(tmp_path / ("save%d.json" % k), cache=tmp_path / "cache")
            except SgraphError as error:
                failures.append(str(error))

    context = multiprocessing.get_context("fork")
    processes = [context.Process(target=python_writer, args=(k,)) for k in range(2)]
    threads = [threading.Thread(target=cpp_writer, args=(k,)) for k in range(2)]
    for worker in processes + threads:
        worker.start()
    seen = set()
    while any(w.is_alive() for w in processes + threads):
        ds = Dataset.open(tmp_path / "t", pandas=False)
        values = {row["value"] for row in ds.rows}
        assert len(values) == 1 and np.all(ds.spectra == next(iter(values))), values
        seen |= values
    for worker in processes + threads:
        worker.join()
    assert not failures and all(p.exitcode == 0 for p in processes), failures
    assert seen & {1000, 1001} and seen - {0, 1000, 1001}, seen  # both kinds were read
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".")]
