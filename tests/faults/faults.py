#!/usr/bin/python3
"""Fault tests of the sgraph binary: full disks, kill -9 at random moments, concurrent runs.

  faults.py SGRAPH CASE [--rounds N] [--seed S]

CASE is one of:
  full-disk   saving over a dataset, fresh saves, imports and exports on a full disk (a small
              tmpfs when we may mount one, else the file size limit): each fails with exit 1,
              leaves the previous files exactly as they were and no partial files
  kill-save   kill -9 during a save over an existing dataset: the target is the old or the
              new dataset, never a mix; a rerun gives exactly the clean run's result
  kill-import kill -9 during `sgraph import --force` over an existing dataset: likewise
  kill-cache  kill -9 during cached producers (background, then peaks): a rerun gives the
              clean run's results, and the next scan removes what the killed run left
  concurrent  4 `sgraph run` at once on one cache, on inputs that change between rounds: every
              run succeeds with the clean run's results
  hostile-import   generated spectrometer texts in random dialects, some with a bad field:
              each is read right or refused; no crash, hang, wrong success or changed input
  hostile-dataset  mutated metadata files and truncated data files through `sgraph info` and a
              graph reading every row: no crash, hang or changed input

Prints one line per round and a closing 'N passed, N failed' line; exits 1 on any failure.
"""
import argparse
import array
import json
import math
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

FAILURES = []
PASSED = [0]


def check(condition, message):
    if condition:
        PASSED[0] += 1
    else:
        FAILURES.append(message)
        print("FAIL: " + message, flush=True)


def write_dataset(path, spectra, width, seed, meta_text=0):
    """A dataset pair with a smooth continuum and a few lines per spectrum."""
    rng = random.Random(seed)
    axis = array.array("f", (250.0 + 0.01 * c for c in range(width)))
    rows = []
    with open(path[:-4] + ".qvd", "wb") as data:
        axis.tofile(data)
        for s in range(spectra):
            row = array.array("f", (100.0 + 0.002 * c for c in range(width)))
            for _ in range(5):
                centre = rng.randrange(10, width - 10)
                height = rng.uniform(200, 2000)
                for d in range(-3, 4):
                    row[centre + d] += height / (1 + d * d)
            row.tofile(data)
            cell = {"shot": s}
            if meta_text:
                cell["note"] = "x" * meta_text
            rows.append(cell)
    meta = {"samples": spectra, "wavelengths": width, "data": rows, "origin": "faults"}
    with open(path, "w") as f:
        json.dump(meta, f, indent=4)


def committed_metadata(path):
    """The metadata file a reader of the dataset must read: a save moves its data file into
    place before its metadata file, so a kill between the two renames leaves the new data
    file under the target's name and its metadata under the temporary name
    ".<name>.<six letters>.part.qvi" without a data file beside it. Every reader of the
    format (DataFile) reads that one, and the next writer into the folder moves it."""
    folder, name = os.path.split(path)
    base = name[:-4]
    pattern = re.compile(r"^\.%s\.[A-Za-z]{6}\.part\.qvi$" % re.escape(base))
    for entry in os.listdir(folder or "."):
        candidate = os.path.join(folder, entry)
        if pattern.match(entry) and not os.path.exists(candidate[:-4] + ".qvd"):
            return candidate
    return path


def read_pair(path):
    """(metadata without the cache record, data bytes) of a dataset, or None when absent."""
    if not os.path.exists(path):
        return None
    with open(committed_metadata(path), "rb") as f:
        text = f.read()
    try:
        meta = json.loads(text)
    except ValueError:
        return ("unparsable", text[:100])
    meta.pop("cached", None)
    with open(path[:-4] + ".qvd", "rb") as f:
        data = f.read()
    return (json.dumps(meta, sort_keys=True), data)


def snapshot(folder):
    """Every file of a folder (hidden ones too) with its bytes."""
    result = {}
    for name in sorted(os.listdir(folder)):
        full = os.path.join(folder, name)
        if os.path.isfile(full):
            with open(full, "rb") as f:
                result[name] = f.read()
    return result


def hidden_leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".") and ".part" in n)


class Sgraph:
    def __init__(self, binary, home):
        self.binary = binary
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                        QT_QPA_PLATFORM="offscreen")

    def start(self, args, limit=None):
        def prepare():
            if limit is not None:
                # A full disk for this process alone: writes beyond `limit` bytes fail.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        return subprocess.Popen([self.binary] + args, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=prepare)

    def run(self, args, limit=None, timeout=300):
        process = self.start(args, limit)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            return -999, out.decode(), "hang: " + err.decode()
        return process.returncode, out.decode(), err.decode()


def graph(path, nodes, connections):
    with open(path, "w") as f:
        json.dump({"version": 1, "nodes": nodes, "connections": [
            {"source": s, "signal": "2output(Matrix)", "sink": t, "slot": "1input(Matrix)"}
            for s, t in connections]}, f, indent=1)
    return path


def save_graph(project, name, source, target):
    return graph(os.path.join(project, name), [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": source}},
        {"id": "save", "class": "OutputDatasetNode", "config": {"data": target}}],
        [("in", "save")])


def processing_graph(project, name, source, target):
    return graph(os.path.join(project, name), [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": source}},
        {"id": "background", "class": "SubtractBackgroundNode",
         "config": {"op": "Moving minimum", "window": 40, "smooth": 10}},
        {"id": "peaks", "class": "PeakSearchNode",
         "config": {"op": "Alder", "leftWindowSize": 5, "rightWindowSize": 5, "slope": 10}},
        {"id": "save", "class": "OutputDatasetNode", "config": {"data": target}}],
        [("in", "background"), ("background", "peaks"), ("peaks", "save")])


def write_text_spectra(path, spectra, width, seed):
    rng = random.Random(seed)
    with open(path, "w") as f:
        f.write("Integration Time (sec): 1.0\nwavelength" +
                "".join("\ts%d" % s for s in range(spectra)) + "\n")
        for c in range(width):
            f.write("%.3f" % (250 + 0.01 * c) +
                    "".join("\t%.2f" % rng.uniform(0, 1000) for _ in range(spectra)) + "\n")


# ---------------------------------------------------------------------------------------
# full disk

def mount_tmpfs(folder, megabytes):
    # SGRAPH_FAULTS_NO_MOUNT=1 tries the file size limit as a non-root user would.
    if os.geteuid() != 0 or os.environ.get("SGRAPH_FAULTS_NO_MOUNT") == "1":
        return False
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % megabytes, "tmpfs",
                             folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


def full_disk(sgraph, work):
    project = os.path.join(work, "project")
    disk = os.path.join(work, "disk")
    os.makedirs(project)
    os.makedirs(disk)
    mounted = mount_tmpfs(disk, 20)
    print("full disk: " + ("a 20 MB tmpfs" if mounted else "RLIMIT_FSIZE of 20 MB"), flush=True)
    limit = None if mounted else 20 << 20
    try:
        write_dataset(os.path.join(project, "small.qvi"), 200, 5000, 1, meta_text=2000)
        write_dataset(os.path.join(project, "large.qvi"), 750, 10000, 2)
        target = os.path.join(disk, "prev.qvi")

        status, _, err = sgraph.run(["run", save_graph(project, "small.json", "small.qvi", target),
                                     "--quiet", "--cache", os.path.join(work, "cache")], limit)
        check(status == 0, "full disk: the first save fails: " + err)
        before = snapshot(disk)

        # Saving a larger dataset over it: no room for its data.
        status, _, err = sgraph.run(["run", save_graph(project, "large.json", "large.qvi", target),
                                     "--quiet", "--cache", os.path.join(work, "cache")], limit)
        check(status == 1, "full disk: saving 30 MB over the dataset ends with %d" % status)
        check(snapshot(disk) == before, "full disk: the previous dataset changed or files remain")

        # Room for the data but not for the metadata.
        filler = os.path.join(disk, "filler")
        if mounted:
            stat = os.statvfs(disk)
            free = stat.f_bavail * stat.f_frsize
            room = 200 * 5000 * 4 + 5000 * 4 + 100 * 1024  # data + half the metadata
            with open(filler, "wb") as f:
                f.write(b"\0" * max(0, free - room))
            before = snapshot(disk)
            status, _, err = sgraph.run(
                ["run", save_graph(project, "again.json", "small.qvi",
                                   os.path.join(disk, "second.qvi")),
                 "--quiet", "--cache", os.path.join(work, "cache")], limit)
            check(status == 1, "full disk: a save without room for its metadata ends with %d"
                  % status)
            check(snapshot(disk) == before, "full disk: a failed save left files")
            os.remove(filler)

        # A fresh save that does not fit leaves nothing.
        before = snapshot(disk)
        status, _, _ = sgraph.run(
            ["run", save_graph(project, "fresh.json", "large.qvi", os.path.join(disk, "new.qvi")),
             "--quiet", "--cache", os.path.join(work, "cache")], limit)
        check(status == 1, "full disk: a fresh save that does not fit ends with %d" % status)
        check(snapshot(disk) == before, "full disk: a fresh save left files")

        # An import and an export that do not fit in the 2 MB left.
        small_limit = limit
        if mounted:
            stat = os.statvfs(disk)
            with open(filler, "wb") as f:
                f.write(b"\0" * max(0, stat.f_bavail * stat.f_frsize - (2 << 20)))
        else:
            small_limit = 2 << 20
        before = snapshot(disk)
        text = os.path.join(work, "large.txt")
        write_text_spectra(text, 100, 12000, 3)
        status, _, _ = sgraph.run(["import", text, "-o", target, "--force"], small_limit)
        check(status == 1, "full disk: an import that does not fit ends with %d" % status)
        check(snapshot(disk) == before, "full disk: a failed import changed the folder")
        export = graph(os.path.join(project, "export.json"), [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "large.qvi"}},
            {"id": "export", "class": "OutputNode",
             "config": {"data": os.path.join(disk, "prev.asc"),
                        "meta": os.path.join(disk, "prev.csv")}}], [("in", "export")])
        with open(os.path.join(disk, "prev.asc"), "w") as f:
            f.write("previous export\n")
        before = snapshot(disk)
        status, _, _ = sgraph.run(["run", export, "--quiet"], small_limit)
        check(status == 1, "full disk: an export that does not fit ends with %d" % status)
        check(snapshot(disk) == before, "full disk: a failed export changed the folder")

        # Reading on the full disk changes nothing either.
        status, out, _ = sgraph.run(["info", target], limit)
        check(status == 0 and "spectra:      200" in out, "full disk: info of the kept dataset")
    finally:
        if mounted:
            subprocess.run(["umount", disk])


# ---------------------------------------------------------------------------------------
# kill -9 at random moments

def timed(sgraph, args):
    start = time.monotonic()
    status, _, err = sgraph.run(args)
    return status, time.monotonic() - start, err


def kill_at_random(sgraph, args, duration, rng):
    process = sgraph.start(args)
    time.sleep(rng.uniform(0.0, duration))
    process.kill()
    process.communicate()


def kill_save(sgraph, work, rounds, rng):
    project = os.path.join(work, "project")
    os.makedirs(project)
    write_dataset(os.path.join(project, "old.qvi"), 300, 8000, 4)
    write_dataset(os.path.join(project, "new.qvi"), 200, 12000, 5)
    target = os.path.join(project, "results", "target.qvi")
    cache = ["--cache", os.path.join(work, "cache"), "--quiet"]
    old_graph = save_graph(project, "old.json", "old.qvi", target)
    new_graph = save_graph(project, "new.json", "new.qvi", target)
    status, _, err = sgraph.run(["run", old_graph] + cache)
    check(status == 0, "kill-save: saving the old dataset: " + err)
    old = read_pair(target)
    status, duration, err = timed(sgraph, ["run", new_graph] + cache)
    check(status == 0, "kill-save: the clean save: " + err)
    new = read_pair(target)
    for r in range(rounds):
        sgraph.run(["run", old_graph] + cache)
        kill_at_random(sgraph, ["run", new_graph] + cache, duration * 1.2, rng)
        after = read_pair(target)
        state = "old" if after == old else "new" if after == new else "MIXED"
        check(state != "MIXED", "kill-save round %d: the target is neither old nor new" % r)
        if committed_metadata(target) != target:
            # Killed between the two renames: sgraph itself must read the new dataset.
            status, out, err = sgraph.run(["info", target])
            check(status == 0 and re.search(r"spectra: +200\n", out) is not None
                  and re.search(r"wavelengths: +12000\n", out) is not None,
                  "kill-save round %d: sgraph info after a kill between the renames: %s%s"
                  % (r, out, err))
            state = "new (metadata not yet moved)"
        status, _, err = sgraph.run(["run", new_graph] + cache)
        check(status == 0 and read_pair(target) == new,
              "kill-save round %d: the rerun differs from the clean run %s" % (r, err))
        check(not hidden_leftovers(os.path.dirname(target)),
              "kill-save round %d: leftovers after the rerun" % r)
        print("kill-save round %d: %s after the kill, rerun equal" % (r, state), flush=True)


def kill_import(sgraph, work, rounds, rng):
    text_old = os.path.join(work, "old.txt")
    text_new = os.path.join(work, "new.txt")
    write_text_spectra(text_old, 40, 4000, 6)
    write_text_spectra(text_new, 60, 6000, 7)
    target = os.path.join(work, "out", "imported.qvi")
    os.makedirs(os.path.dirname(target))
    status, _, err = sgraph.run(["import", text_old, "-o", target])
    check(status == 0, "kill-import: the old import: " + err)
    old = read_pair(target)
    status, duration, err = timed(sgraph, ["import", text_new, "-o", target, "--force"])
    check(status == 0, "kill-import: the clean import: " + err)
    new = read_pair(target)
    for r in range(rounds):
        sgraph.run(["import", text_old, "-o", target, "--force"])
        kill_at_random(sgraph, ["import", text_new, "-o", target, "--force"], duration * 1.2,
                       rng)
        after = read_pair(target)
        state = "old" if after == old else "new" if after == new else "MIXED"
        check(state != "MIXED", "kill-import round %d: the target is neither old nor new" % r)
        status, _, err = sgraph.run(["import", text_new, "-o", target, "--force"])
        check(status == 0 and read_pair(target) == new,
              "kill-import round %d: the rerun differs from the clean run %s" % (r, err))
        check(not hidden_leftovers(os.path.dirname(target)),
              "kill-import round %d: leftovers after the rerun" % r)
        print("kill-import round %d: %s after the kill, rerun equal" % (r, state), flush=True)


def cache_files(cache):
    return sorted(n for n in os.listdir(cache) if n.endswith(".qvi") or n.endswith(".qvd"))


def kill_cache(sgraph, work, rounds, rng):
    project = os.path.join(work, "project")
    os.makedirs(project)
    write_dataset(os.path.join(project, "spectra.qvi"), 300, 8000, 8)
    clean_cache = os.path.join(work, "clean-cache")
    cache = os.path.join(work, "cache")
    reference = os.path.join(project, "reference.qvi")
    status, duration, err = timed(sgraph, [
        "run", processing_graph(project, "clean.json", "spectra.qvi", reference),
        "--cache", clean_cache, "--quiet"])
    check(status == 0, "kill-cache: the clean run: " + err)
    clean = read_pair(reference)
    target = os.path.join(project, "result.qvi")
    run = ["run", processing_graph(project, "run.json", "spectra.qvi", target), "--cache", cache,
           "--quiet"]
    for r in range(rounds):
        # A fresh input time now and then, so that the producers run again.
        if r % 2 == 0:
            os.utime(os.path.join(project, "spectra.qvd"))
        kill_at_random(sgraph, run, duration * 1.2, rng)
        status, _, err = sgraph.run(run)
        check(status == 0 and read_pair(target) == clean,
              "kill-cache round %d: the rerun differs from the clean run %s" % (r, err))
        # Every dataset left in the cache is a finished entry: the rerun's scan removed the
        # killed producers' files.
        unfinished = []
        for name in cache_files(cache):
            if name.endswith(".qvi"):
                try:
                    with open(os.path.join(cache, name)) as f:
                        record = json.load(f).get("cached")
                except ValueError:
                    record = None
                if not isinstance(record, dict):
                    unfinished.append(name)
        check(not unfinished, "kill-cache round %d: unfinished cache files remain: %s"
              % (r, unfinished))
        # Reading results never dirties them: the next run is served from the cache.
        status, out, err = sgraph.run(run[:-1])
        served = [line.split()[0] for line in (out + err).splitlines()
                  if line.endswith(" cached")]
        check(status == 0 and served == ["background", "peaks"],
              "kill-cache round %d: a third run was not served from the cache: %s"
              % (r, out + err))
        print("kill-cache round %d: rerun equal, then served from the cache, %d cache files"
              % (r, len(cache_files(cache))), flush=True)


def concurrent(sgraph, work, rounds, rng):
    project = os.path.join(work, "project")
    os.makedirs(project)
    write_dataset(os.path.join(project, "spectra.qvi"), 200, 6000, 9)
    clean_cache = os.path.join(work, "clean-cache")
    reference = os.path.join(project, "reference.qvi")
    status, _, err = sgraph.run([
        "run", processing_graph(project, "clean.json", "spectra.qvi", reference),
        "--cache", clean_cache, "--quiet"])
    check(status == 0, "concurrent: the clean run: " + err)
    clean = read_pair(reference)
    cache = os.path.join(work, "cache")
    graphs = [processing_graph(project, "run%d.json" % i, "spectra.qvi",
                               os.path.join(project, "result%d.qvi" % i)) for i in range(4)]
    for r in range(rounds):
        if r % 2 == 0:
            os.utime(os.path.join(project, "spectra.qvd"))
        processes = [sgraph.start(["run", g, "--cache", cache, "--quiet"]) for g in graphs]
        results = [(p.wait(timeout=300), p.communicate()) for p in processes]
        for i, (status, (_, err)) in enumerate(results):
            check(status == 0, "concurrent round %d run %d: status %d %s"
                  % (r, i, status, err.decode()))
            check(read_pair(os.path.join(project, "result%d.qvi" % i)) == clean,
                  "concurrent round %d run %d: the result differs from the clean run" % (r, i))
        print("concurrent round %d: 4 runs equal to the clean run" % r, flush=True)


# ---------------------------------------------------------------------------------------
# hostile inputs

def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def format_number(value, decimal, grouping):
    text = "%.2f" % value
    if grouping and abs(value) >= 1000:
        whole, fraction = text.split(".")
        sign = "-" if whole.startswith("-") else ""
        digits = whole.lstrip("-")
        groups = []
        while len(digits) > 3:
            groups.insert(0, digits[-3:])
            digits = digits[:-3]
        groups.insert(0, digits)
        # Built in the decimal point form; swapped below for a decimal comma.
        text = sign + ",".join(groups) + "." + fraction
    if decimal == ",":
        text = text.replace(",", "\x00").replace(".", ",").replace("\x00", ".")
    return text


def hostile_text(rng):
    """A spectrometer text in a random dialect, perhaps with one hostile field, and what a
    correct reader makes of it: ("values", wavelengths, spectra), ("error",) or
    ("nonfinite", wavelengths, spectra)."""
    separator = rng.choice(["\t", ";", ",", " "])
    decimal = "." if separator == "," else rng.choice([".", ","])
    grouping = None
    if separator != "," and rng.random() < 0.3:
        grouping = "," if decimal == "." else "."
    end = rng.choice(["\n", "\r\n", "\r"])
    columns = rng.random() < 0.7
    spectra = rng.randint(1, 6)
    width = rng.randint(3, 40)
    axis = [f32(900.0 + 1.25 * i) for i in range(width)]
    values = [[f32(round(rng.uniform(-50, 5000), 2)) for _ in range(width)]
              for _ in range(spectra)]
    lines = []
    if rng.random() < 0.5:
        lines.append("Integration Time (sec): 1.5")
    kind = "values"
    if columns:
        if rng.random() < 0.8:
            names = ["wavelength"] + ["s%d" % i for i in range(spectra)]
            lines.append(separator.join(names))
        cells = [[format_number(axis[w], decimal, grouping)] +
                 [format_number(values[s][w], decimal, grouping) for s in range(spectra)]
                 for w in range(width)]
        data_row, data_column = len(lines), 0
    else:
        if separator == " ":
            separator = "\t"
            if decimal == "," and grouping == ".":
                grouping = None
        cells = [["", ""] + [format_number(a, decimal, grouping) for a in axis]]
        cells += [["12:00:%02d" % s, str(1000 + s)] +
                  [format_number(v, decimal, grouping) for v in values[s]]
                  for s in range(spectra)]
        data_row, data_column = len(lines), 2
    if rng.random() < 0.4:
        poison = rng.choice(["", "abc", "1e400", "1e39", "nan", "inf", "1,5,5", "--"])
        r = rng.randrange(0 if columns else 1, len(cells))
        c = rng.randrange(1 if columns else data_column, len(cells[r]))
        if columns or r > 0:
            if separator == " " and poison == "":
                poison = "x"
            cells[r][c] = poison
            if poison in ("nan", "inf"):
                kind = "nonfinite"
            else:
                kind = "error"
    text = end.join(lines + [separator.join(row) for row in cells]) + end
    wavelengths, spectra_values = axis, values
    return text, (kind, wavelengths, spectra_values, columns)


def read_floats(path, count, offset):
    with open(path, "rb") as f:
        f.seek(offset * 4)
        return list(array.array("f", f.read(count * 4)))


def hostile_import(sgraph, work, rounds, rng):
    counts = {"read right": 0, "refused": 0, "crashes": 0, "hangs": 0, "wrong successes": 0,
              "inputs changed": 0}
    for r in range(rounds):
        text, (kind, axis, values, columns) = hostile_text(rng)
        source = os.path.join(work, "hostile%d.txt" % r)
        with open(source, "w", newline="") as f:
            f.write(text)
        with open(source, "rb") as f:
            before = f.read()
        target = os.path.join(work, "hostile%d.qvi" % r)
        status, out, err = sgraph.run(["import", source, "-o", target], timeout=20)
        with open(source, "rb") as f:
            if f.read() != before:
                counts["inputs changed"] += 1
        if status == -999:
            counts["hangs"] += 1
        elif status not in (0, 1):
            counts["crashes"] += 1
        elif status == 1:
            counts["refused"] += 1
            if kind != "error":
                print("hostile-import %d: refused a readable file: %s" % (r, err.strip()))
        else:
            with open(target) as f:
                meta = json.load(f)
            width, spectra = meta["wavelengths"], meta["samples"]
            got_axis = read_floats(target[:-4] + ".qvd", width, 0)
            got = [read_floats(target[:-4] + ".qvd", width, (s + 1) * width)
                   for s in range(spectra)]
            same = kind != "error" and width == len(axis) and spectra == len(values)
            same = same and got_axis == axis
            for s in range(min(spectra, len(values))):
                for a, b in zip(got[s], values[s]):
                    if not (a == b or (kind == "nonfinite" and (math.isnan(a) or
                                                                math.isinf(a)))):
                        same = False
            if kind == "nonfinite" and "non-finite values" not in err:
                same = False
            if same:
                counts["read right"] += 1
            else:
                counts["wrong successes"] += 1
                print("hostile-import %d: WRONG SUCCESS (%s):\n%s" % (r, kind, text[:300]))
        for path in (source, target, target[:-4] + ".qvd"):
            if os.path.exists(path):
                os.remove(path)
    print("hostile-import: " + ", ".join("%s %d" % item for item in counts.items()), flush=True)
    for key in ("crashes", "hangs", "wrong successes", "inputs changed"):
        check(counts[key] == 0, "hostile-import: %d %s" % (counts[key], key))


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        choice = rng.random()
        position = rng.randrange(len(data) + 1)
        if choice < 0.3 and data:
            data[min(position, len(data) - 1)] = rng.randrange(256)
        elif choice < 0.5:
            data[position:position] = rng.choice([b"9999999999", b"-1", b"1e308", b"null",
                                                  b"\"x\"", b"[", b"{", b"0", b"\x00"])
        elif choice < 0.7:
            del data[position:position + rng.randint(1, 40)]
        else:
            data = data[:position]
    return bytes(data)


def hostile_dataset(sgraph, work, rounds, rng):
    """Mutated metadata and truncated data files through `sgraph info` and a graph that
    reads every row (background subtraction)."""
    counts = {"opened": 0, "refused": 0, "crashes": 0, "hangs": 0, "inputs changed": 0}
    project = os.path.join(work, "project")
    os.makedirs(project)
    write_dataset(os.path.join(project, "good.qvi"), 20, 500, 10)
    with open(os.path.join(project, "good.qvi"), "rb") as f:
        good_meta = f.read()
    with open(os.path.join(project, "good.qvd"), "rb") as f:
        good_data = f.read()
    run = processing_graph(project, "read.json", "bad.qvi", os.path.join(work, "out.qvi"))
    for r in range(rounds):
        meta = mutate(good_meta, rng) if rng.random() < 0.8 else good_meta
        data = good_data[:rng.randrange(len(good_data) + 1)] if rng.random() < 0.4 else good_data
        with open(os.path.join(project, "bad.qvi"), "wb") as f:
            f.write(meta)
        with open(os.path.join(project, "bad.qvd"), "wb") as f:
            f.write(data)
        before = snapshot(project)
        for args in (["info", os.path.join(project, "bad.qvi")],
                     ["run", run, "--quiet", "--cache", os.path.join(work, "cache")]):
            status, out, err = sgraph.run(args, timeout=30)
            if status == -999:
                counts["hangs"] += 1
            elif status not in (0, 1, 2):
                counts["crashes"] += 1
                print("hostile-dataset %d: %s ended with %d: %s" % (r, args[0], status, err[-300:]))
            elif status == 0:
                counts["opened"] += 1
            else:
                counts["refused"] += 1
        if snapshot(project) != before:
            counts["inputs changed"] += 1
    print("hostile-dataset: " + ", ".join("%s %d" % item for item in counts.items()), flush=True)
    for key in ("crashes", "hangs", "inputs changed"):
        check(counts[key] == 0, "hostile-dataset: %d %s" % (counts[key], key))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sgraph")
    parser.add_argument("case", choices=["full-disk", "kill-save", "kill-import", "kill-cache",
                                         "concurrent", "hostile-import", "hostile-dataset"])
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print("seed %d" % args.seed, flush=True)
    work = tempfile.mkdtemp(prefix="sgraph-faults-")
    try:
        sgraph = Sgraph(os.path.abspath(args.sgraph), work)
        if args.case == "full-disk":
            full_disk(sgraph, work)
        elif args.case == "kill-save":
            kill_save(sgraph, work, args.rounds, rng)
        elif args.case == "kill-import":
            kill_import(sgraph, work, args.rounds, rng)
        elif args.case == "kill-cache":
            kill_cache(sgraph, work, args.rounds, rng)
        elif args.case == "hostile-import":
            hostile_import(sgraph, work, args.rounds, rng)
        elif args.case == "hostile-dataset":
            hostile_dataset(sgraph, work, args.rounds, rng)
        else:
            concurrent(sgraph, work, args.rounds, rng)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (PASSED[0], len(FAILURES)), flush=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
