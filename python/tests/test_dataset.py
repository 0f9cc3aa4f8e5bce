"""Datasets read and written in Python alone (the C++ side's view is in test_sgraph.py)."""
import fcntl
import math
import os
import struct

import numpy as np
import pytest

from libsgraph import Dataset, DatasetError
from libsgraph import _qtjson


def write_pair(folder, meta, data_bytes, name="d"):
    (folder / (name + ".qvi")).write_bytes(meta)
    if data_bytes is not None:
        (folder / (name + ".qvd")).write_bytes(data_bytes)
    return folder / (name + ".qvi")


def snapshot(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}


def open_error(path):
    with pytest.raises(DatasetError) as caught:
        Dataset.open(path)
    return str(caught.value)


def test_create_and_open_give_back_the_arrays_and_metadata_unchanged(tmp_path):
    axis = np.linspace(200.0, 300.0, 7)
    spectra = np.random.default_rng(1).normal(size=(4, 7)) * 1e3
    spectra[1, 2] = np.nan
    spectra[2, 3] = -np.inf
    rows = [{"shot": i, "file": "a;b.txt" if i else "a.txt", "time": 0.1 * i,
             "ok": i % 2 == 0, "tags": ["x", i], "fit": {"r": 0.5}, "none": None}
            for i in range(4)]
    rows[3]["only"] = "last"
    Dataset.create(tmp_path / "sub" / "x", axis, spectra, rows,
                   {"origin": "test", "nested": {"b": [1, 2.5]}}, medium="vacuum")
    ds = Dataset.open(tmp_path / "sub" / "x.qvi", pandas=False)
    assert ds.shape == (4, 7) and len(ds) == 4
    assert ds.wavelengths.tobytes() == axis.astype(np.float32).tobytes()
    assert ds.spectra.tobytes() == spectra.astype(np.float32).tobytes()
    # The table holds every column in every row, None where a spectrum has no value.
    assert ds.columns == ["file", "fit", "none", "ok", "only", "shot", "tags", "time"]
    for written, read in zip(rows, ds.rows):
        assert read == dict({c: None for c in ds.columns}, **written)
    assert ds.global_metadata == {"origin": "test", "nested": {"b": [1, 2.5]},
                                  "wavelengthMedium": "vacuum"}
    assert ds.medium == "vacuum"
    assert sorted(os.listdir(tmp_path / "sub")) == ["x.qvd", "x.qvi"]


def test_spectra_are_a_read_only_mapping_of_the_file(tmp_path):
    ds = Dataset.create(tmp_path / "m", np.arange(3.0), np.ones((2, 3)))
    assert isinstance(ds.spectra, np.memmap)
    assert not ds.spectra.flags.writeable and not ds.spectra.flags.owndata
    with pytest.raises(ValueError):
        ds.spectra[0, 0] = 5
    # A change of the file shows through the mapping: it is the file, not a copy.
    with open(tmp_path / "m.qvd", "r+b") as data:
        data.seek(4 * 3 + 4)
        data.write(np.float32(42.0).tobytes())
    assert ds.spectra[0, 1] == 42.0


def test_the_writer_lays_out_the_metadata_as_the_cpp_writer():
    text = _qtjson.dataset_text({"z": [], "a": {"k": "\u00e9\n\x01\ud800"}, "n": 1e21}, 2, 3,
                                ["b", "a"], [{"a": 0.1, "b": -0.0}, {"a": None}])
    assert text.decode() == (
        '{\n    "a": {\n        "k": "\u00e9\\n\\u0001\\ud800"\n    },\n'
        '    "data": [\n        {\n            "a": 0.1,\n            "b": 0\n        },\n'
        '        {\n            "a": null,\n            "b": null\n        }\n    ],\n'
        '    "n": 1e+21,\n    "samples": 2,\n    "wavelengths": 3,\n    "z": [\n    ]\n}\n')
    # Qt's number forms: whole numbers to 2^53 as integers, beyond without an exponent
    # below 2^64, else the shortest digits.
    cases = [(2.0**53, "9007199254740992"), (2.0**60, "1152921504606847000"),
             (1e17, "100000000000000000"), (1e-5, "1e-05"), (1e-4, "0.0001"),
             (123456.5, "123456.5"), (1.5e300, "1.5e+300"), (math.nan, "null"),
             (-math.inf, "null")]
    assert [_qtjson.number(v) for v, _ in cases] == [text for _, text in cases]


# What the C++ reader (DataFile) refuses, with its words; the files stay as they were.
REFUSED = [
    ("not json", b"{samples: 1", 8, "Document is not valid: line 1, column 2"),
    ("key twice", b'{"samples": 1, "wavelengths": 2, "samples": 1}', 8,
     'Document is not valid: line 1, column 34: key "samples" given twice in one object'),
    ("key twice, deeper", b'{"samples": 1, "wavelengths": 1, "data": [{"a": 1, "\\u0061": 2}]}',
     8, 'key "a" given twice in one object'),
    ("not UTF-8", b'{"samples": 1,\n "wavelengths": 2, "x": "\xff"}', 8,
     "Document is not valid: line 2, column 26: the text is not UTF-8"),
    ("NaN literal", b'{"samples": 1, "wavelengths": 2, "x": NaN}', 8, "Document is not valid"),
    ("bad escape", b'{"samples": 1, "wavelengths": 2, "x": "a\\kb"}', 8, "Document is not valid"),
    ("empty", b"", 8, "Document does not contain valid Object"),
    ("array", b"[1, 2]", 8, "Document does not contain valid Object"),
    ("no dimensions", b'{"x": 1}', 8, "Can not read number of samples and wavelengths"),
    ("null dimension", b'{"samples": null, "wavelengths": 1}', 8,
     "Can not read number of samples and wavelengths"),
    ("negative", b'{"samples": -1, "wavelengths": 2}', 8, "Invalid number of samples or "
     "wavelengths in {meta}: -1 x 2"),
    ("fractional", b'{"samples": 1.5, "wavelengths": 2}', 8, "Invalid number of samples"),
    ("string", b'{"samples": "2", "wavelengths": 2}', 8, "Invalid number of samples"),
    ("boolean", b'{"samples": true, "wavelengths": 2}', 8, "Invalid number of samples"),
    ("huge", b'{"samples": 4e15, "wavelengths": 4e15}', 8, "Invalid number of samples"),
    ("overflowing", b'{"samples": 9007199254740992, "wavelengths": 2048}', 8,
     "Invalid number of samples"),
    ("no data file", b'{"samples": 1, "wavelengths": 1}', None,
     "Cannot open data file {data}: No such file or directory"),
    ("short data file", b'{"samples": 4, "wavelengths": 2}', 24,
     "Data file {data} holds 24 bytes, but {meta} declares 4 spectra of 2 wavelengths "
     "(40 bytes)"),
    ("data a string", b'{"samples": 2, "wavelengths": 1, "data": "x"}', 12,
     '{meta}: "data" must be an array of objects, not a string'),
    ("data an object", b'{"samples": 2, "wavelengths": 1, "data": {"a": 1}}', 12,
     '"data" must be an array of objects, not an object'),
    ("row a number", b'{"samples": 2, "wavelengths": 1, "data": [{"a": 1}, 7]}', 12,
     'element 1 of "data" must be an object, not a number'),
    ("zero width, no rows", b'{"samples": 10000000, "wavelengths": 0}', 4096,
     "declares 10000000 spectra of 0 wavelengths but holds metadata for 0"),
]


@pytest.mark.parametrize("label,meta,data_bytes,message", REFUSED, ids=[c[0] for c in REFUSED])
def test_malformed_pairs_are_refused_naming_the_file(tmp_path, label, meta, data_bytes, message):
    path = write_pair(tmp_path, meta, None if data_bytes is None else b"x" * data_bytes)
    before = snapshot(tmp_path)
    text = open_error(path)
    expected = message.format(meta=path, data=tmp_path / "d.qvd")
    assert expected in text, text
    assert str(path) in text or str(tmp_path / "d.qvd") in text, text
    assert snapshot(tmp_path) == before


def test_missing_files_and_files_that_are_not_regular(tmp_path):
    assert "does not exist" in open_error(tmp_path / "x" / "y.qvi")
    assert not (tmp_path / "x").exists()  # reading creates nothing
    (tmp_path / "folder.qvi").mkdir()
    assert "Can not open meta file %s/folder.qvi: not a regular file" % tmp_path \
        in open_error(tmp_path / "folder.qvi")
    # FIFOs would block an open or a read for ever.
    os.mkfifo(tmp_path / "fifo.qvi")
    assert "Can not open meta file %s/fifo.qvi: not a regular file" % tmp_path \
        in open_error(tmp_path / "fifo.qvi")
    write_pair(tmp_path, b'{"samples": 1, "wavelengths": 1}', None, "pipe")
    os.mkfifo(tmp_path / "pipe.qvd")
    assert "Cannot open data file %s/pipe.qvd: not a regular file" % tmp_path \
        in open_error(tmp_path / "pipe.qvi")


def test_what_the_cpp_reader_accepts_opens(tmp_path):
    # A longer data file (files never shrink), null rows, fewer and more rows than spectra,
    # a byte order mark, column names with ':' and ';' (the table drops those characters).
    meta = ('\ufeff{"samples": 3, "wavelengths": 2, "data": [null, {"a:b": 1, "c;": "x"}], '
            '"note": "kept"}').encode()
    path = write_pair(tmp_path, meta, np.arange(10, dtype=np.float32).tobytes())
    ds = Dataset.open(path, pandas=False)
    assert ds.shape == (3, 2)
    assert ds.wavelengths.tolist() == [0.0, 1.0]
    assert ds.spectra.tolist() == [[2, 3], [4, 5], [6, 7]]
    assert ds.columns == ["ab", "c"]
    assert ds.rows == [{"ab": None, "c": None}, {"ab": 1, "c": "x"}, {"ab": None, "c": None}]
    assert ds.global_metadata == {"note": "kept"} and ds.medium is None
    path = write_pair(tmp_path, b'{"samples": 1, "wavelengths": 1, "data": [{"a": 1}, '
                      b'{"b": 2}]}', b"\0" * 8, "long")
    assert Dataset.open(path, pandas=False).rows == [{"a": 1, "b": None}]
    # Sparse outputs (peak spectra) are files with holes where nothing was written: zeros.
    path = write_pair(tmp_path, b'{"samples": 1000, "wavelengths": 4096}', b"", "sparse")
    with open(tmp_path / "sparse.qvd", "r+b") as data:
        data.truncate(1001 * 4096 * 4)
        data.seek((1 + 500) * 4096 * 4 + 8)
        data.write(np.float32(7.5).tobytes())
    sparse = Dataset.open(path, pandas=False)
    assert os.stat(tmp_path / "sparse.qvd").st_blocks * 512 < 1001 * 4096 * 4 // 100
    assert np.flatnonzero(sparse.spectra).tolist() == [500 * 4096 + 2]
    assert sparse.spectra[500, 2] == 7.5
    path = write_pair(tmp_path, b'{"samples": 2, "wavelengths": 0, "data": [{"a": 1}, null]}',
                      b"", "flat")
    flat = Dataset.open(path, pandas=False)
    assert flat.spectra.shape == (2, 0) and flat.wavelengths.shape == (0,)


@pytest.mark.parametrize("value,shown", [("Vacuum", '"Vacuum"'), (1, "1"), (None, "null")])
def test_a_medium_other_than_air_or_vacuum_is_an_error_naming_the_dataset(tmp_path, value,
                                                                           shown):
    path = write_pair(tmp_path, ('{"samples": 0, "wavelengths": 1, "wavelengthMedium": %s}'
                                 % shown).encode(), b"\0" * 4)
    ds = Dataset.open(path)
    with pytest.raises(DatasetError) as caught:
        ds.medium
    assert str(caught.value) == ('Dataset %s: "wavelengthMedium" is %s; it must be "air" or '
                                 '"vacuum".' % (path, shown))


def test_a_lone_temporary_metadata_file_is_the_committed_metadata(tmp_path):
    """A writer killed between its two moves left the new data file in place and its
    metadata under the temporary name: that metadata belongs to the data file."""
    Dataset.create(tmp_path / "t", np.arange(2.0), np.zeros((1, 2)), [{"run": "old"}])
    Dataset.create(tmp_path / "new", np.arange(2.0), np.ones((3, 2)), [{"run": "new"}] * 3)
    os.replace(tmp_path / "new.qvd", tmp_path / "t.qvd")
    os.replace(tmp_path / "new.qvi", tmp_path / ".t.abcdef.part.qvi")
    ds = Dataset.open(tmp_path / "t.qvi", pandas=False)
    assert ds.shape == (3, 2) and ds.rows[0] == {"run": "new"}
    # The next writer into the folder completes the move, then writes its own pair.
    Dataset.create(tmp_path / "other", np.arange(2.0), np.ones((1, 2)))
    assert sorted(os.listdir(tmp_path)) == ["other.qvd", "other.qvi", "t.qvd", "t.qvi"]
    assert Dataset.open(tmp_path / "t.qvi", pandas=False).rows[2] == {"run": "new"}


def test_leftovers_of_dead_writers_are_swept_but_not_those_of_live_ones(tmp_path):
    for name in (".a.qwerty.part.qvd", ".a.qwerty.part.qvi", ".b.csv.asdfgh.part"):
        (tmp_path / name).write_bytes(b"x")
    live = tmp_path / ".c.zxcvbn.part.qvd"
    live.write_bytes(b"x")
    (tmp_path / ".c.zxcvbn.part.qvi").write_bytes(b"x")
    with open(live, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        Dataset.create(tmp_path / "d", np.arange(2.0), np.ones((1, 2)))
    assert sorted(os.listdir(tmp_path)) == [".c.zxcvbn.part.qvd", ".c.zxcvbn.part.qvi",
                                            "d.qvd", "d.qvi"]


def test_overwrite_replaces_the_pair_and_a_refused_write_leaves_everything(tmp_path):
    first = Dataset.create(tmp_path / "d", np.arange(3.0), np.ones((2, 3)), [{"v": 1}] * 2)
    before = snapshot(tmp_path)
    with pytest.raises(DatasetError, match="the dataset exists"):
        Dataset.create(tmp_path / "d", np.arange(3.0), np.zeros((1, 3)))
    with pytest.raises(DatasetError, match=r"spectra\[1, 2\] = 1e\+39 is beyond the range"):
        Dataset.create(tmp_path / "d", np.arange(3.0), [[0, 0, 0], [0, 0, 1e39]],
                       overwrite=True)
    assert snapshot(tmp_path) == before
    second = Dataset.create(tmp_path / "d", np.arange(3.0), np.zeros((1, 3)), overwrite=True)
    assert second.shape == (1, 3) and second.rows == [{}]
    assert first.spectra.tolist() == [[1, 1, 1], [1, 1, 1]]  # the old mapping stays valid
    assert sorted(os.listdir(tmp_path)) == ["d.qvd", "d.qvi"]


@pytest.mark.parametrize("arguments,message", [
    (dict(spectra=np.ones((2, 4))), "one value per wavelength (3), not of shape (2, 4)"),
    (dict(spectra=np.ones(3)), "spectra must be 2-D"),
    (dict(spectra=[["a", "b", "c"]]), "spectra must be an array of numbers"),
    (dict(wavelengths=[[1, 2, 3]]), "wavelengths must be a 1-D array"),
    (dict(metadata=[{}]), "1 metadata rows for 2 spectra"),
    (dict(metadata=[{"a:b": 1}, {}]), "the column name 'a:b' must be a non-empty text"),
    (dict(metadata=[{"a": 2**53 + 1}, {}]), "row 0, column 'a' is 9007199254740993, beyond"),
    (dict(metadata=[{"a": object}, {}]), "row 0, column 'a' is <class 'object'>"),
    (dict(global_metadata={"samples": 3}), '"samples" is given by the arrays'),
    (dict(medium="water"), '"wavelengthMedium" is "water"'),
    (dict(path="folder/.qvi"), "names no dataset file"),
])
def test_mistakes_in_create_are_errors_that_write_nothing(tmp_path, arguments, message):
    call = dict(path=tmp_path / "x", wavelengths=[1.0, 2.0, 3.0], spectra=np.zeros((2, 3)))
    call.update(arguments)
    if isinstance(call["path"], str):
        call["path"] = tmp_path / call["path"]
    with pytest.raises(DatasetError) as caught:
        Dataset.create(**call)
    assert message in str(caught.value)
    assert str(tmp_path) in str(caught.value)
    assert [p for p in tmp_path.rglob("*") if p.is_file()] == []


def test_metadata_nan_is_written_as_null_and_numpy_values_as_numbers(tmp_path):
    rows = [{"a": np.float64("nan"), "b": np.int32(7), "c": np.arange(2)}]
    ds = Dataset.create(tmp_path / "n", [1.0], [[1.0]], rows)
    assert Dataset.open(ds.path, pandas=False).rows == [{"a": None, "b": 7, "c": [0, 1]}]


def test_the_table_as_a_dataframe_when_pandas_is_there(tmp_path):
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"shot": [1, 2], "x": [0.5, float("nan")]})
    ds = Dataset.create(tmp_path / "p", [1.0], [[1.0], [2.0]], frame)
    table = Dataset.open(ds.path).table
    assert isinstance(table, pandas.DataFrame)
    assert table["shot"].tolist() == [1, 2] and table["x"].isna().tolist() == [False, True]


def test_the_committed_pair_is_one_writers_pair_under_concurrent_writers(tmp_path):
    """Writers in several processes replace one target while it is read: every read sees
    one writer's data and metadata, never a mix."""
    import multiprocessing
    context = multiprocessing.get_context("fork")

    def writer(k):
        for round_ in range(15):
            value = float(k * 100 + round_)
            Dataset.create(tmp_path / "t", [1.0, 2.0], np.full((k + 1, 2), value),
                           [{"value": value}] * (k + 1), overwrite=True)

    Dataset.create(tmp_path / "t", [1.0, 2.0], np.zeros((1, 2)), [{"value": 0.0}])
    processes = [context.Process(target=writer, args=(k,)) for k in range(3)]
    for p in processes:
        p.start()
    reads = 0
    while any(p.is_alive() for p in processes) or reads == 0:
        ds = Dataset.open(tmp_path / "t", pandas=False)
        values = {row["value"] for row in ds.rows}
        assert len(values) == 1 and np.all(ds.spectra == values.pop())
        reads += 1
    for p in processes:
        p.join()
        assert p.exitcode == 0
    assert sorted(os.listdir(tmp_path)) == ["t.qvd", "t.qvi"]


def compact_pair(folder, rows, columns, version=1, name="c", samples=None):
    """A dataset of 0 wavelengths whose table is stored in binary after the JSON text, laid
    out by hand from the documented layout. `columns`: (name, [(tag, value), ...])."""
    table = b"SGTABLE1" + struct.pack("<QII", rows, len(columns), 0)
    for column, cells in columns:
        texts, tags, values = b"", b"", b""
        for tag, value in cells:
            if tag in (5, 6):
                encoded = value.encode("utf-8")
                value, texts = len(texts), texts + struct.pack("<I", len(encoded)) + encoded
            tags += bytes([tag])
            values += struct.pack("<d" if tag == 4 else "<q", value or 0)
        encoded = column.encode("utf-8")
        table += struct.pack("<I", len(encoded)) + encoded + tags + values
        table += struct.pack("<Q", len(texts)) + texts
    text = ('{\n    "compactTable": {\n        "bytes": %d,\n        "version": %d\n    },\n'
            '    "samples": %d,\n    "wavelengths": 0\n}\n'
            % (len(table), version, rows if samples is None else samples))
    return write_pair(folder, text.encode() + b"\0" + table, b"", name)


COMPACT_COLUMNS = [
    ("a", [(3, -7), (4, 2.5), (0, None)]),
    ("b", [(5, "Fe II – x"), (5, "Fe II – x"), (6, '[{"k": [1, "x"]}]')]),
    ("c", [(2, None), (1, None), (5, "")]),
]


def test_a_table_stored_in_binary_reads_as_its_json_form(tmp_path):
    with Dataset.open(compact_pair(tmp_path, 3, COMPACT_COLUMNS), pandas=False) as dataset:
        assert dataset.columns == ["a", "b", "c"]
        assert dataset.rows == [{"a": -7, "b": "Fe II – x", "c": True},
                                {"a": 2.5, "b": "Fe II – x", "c": False},
                                {"a": None, "b": {"k": [1, "x"]}, "c": ""}]
        assert "compactTable" not in dataset.global_metadata


def test_damaged_or_newer_binary_tables_are_refused(tmp_path):
    path = compact_pair(tmp_path, 3, COMPACT_COLUMNS)
    good = path.read_bytes()
    split = good.index(b"\0")
    text, table = good[:split], good[split + 1:]
    retagged = bytearray(table)
    retagged[24 + 4 + 1] = 9
    cases = [
        (good[:-5], "truncated or damaged"),
        (text, "come together"),
        (text.replace(b'"version": 1', b'"version": 2') + b"\0" + table, "layout 2"),
        (text + b"\0" + b"X" + table[1:], "signature"),
        (text + b"\0" + bytes(retagged), "unknown cell type 9"),
    ]
    for contents, message in cases:
        path.write_bytes(contents)
        error = open_error(path)
        assert message in error and str(path) in error, error
    # Fewer rows than spectra.
    short = compact_pair(tmp_path, 2, [("a", [(3, 1)] * 2)], name="short", samples=3)
    assert "holds 2 rows, but the file declares 3" in open_error(short)
