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
  concurrent-save  6 `sgraph run` at once saving different results (two graphs differing in the
              background window) to one target: every run succeeds or fails with a message,
              and the target is always one run's pair (its data with its metadata)
  shard-tamper  3 shards of a graph, then a change before the gather (one flipped bit in a
              shard's .qvd, an edited value in its .qvi, another shard's results in its place,
              the input changed in place with the same size): the gather refuses, naming the
              shard and the file, and `sgraph status` tells; unchanged, the gather gives the
              plain run's result
  hostile-import   generated spectrometer texts in random dialects, some with a bad field:
              each is read right or refused; no crash, hang, wrong success or changed input
  hostile-dataset  mutated metadata files and truncated data files through `sgraph info` and a
              graph reading every row: no crash, hang or changed input
  hostile-graph    mutated example graphs on the example data: every mistake refused before
              anything runs, a graph written differently runs as the clean one; no crash,
              hang, changed input or incomplete dataset
  degenerate-data  every node on degenerate data (no spectra, 1x1, all NaN, +-inf, zeros, 3e38,
              a decreasing axis, duplicated wavelengths, 200,000 samples): no crash or hang,
              no NaN or infinity made from finite input without the node's warning, a node
              that maps wavelengths to samples refuses a decreasing axis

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


def background_graph(project, name, source, target, window):
    return graph(os.path.join(project, name), [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": source}},
        {"id": "background", "class": "SubtractBackgroundNode",
         "config": {"op": "Moving minimum", "window": window, "smooth": 10}},
        {"id": "save", "class": "OutputDatasetNode", "config": {"data": target}}],
        [("in", "background"), ("background", "save")])


def concurrent_save(sgraph, work, rounds, rng):
    project = os.path.join(work, "project")
    os.makedirs(project)
    # Small enough that the runs reach their moves within moments of each other.
    write_dataset(os.path.join(project, "spectra.qvi"), 40, 3000, 11)
    target = os.path.join(project, "results", "bg.qvi")
    runs = 6
    windows = [30, 60]
    clean = {}
    for window in windows:
        alone = os.path.join(project, "alone%d.qvi" % window)
        status, _, err = sgraph.run([
            "run", background_graph(project, "alone%d.json" % window, "spectra.qvi", alone,
                                    window), "--cache", os.path.join(work, "clean"), "--quiet"])
        check(status == 0, "concurrent-save: the clean run with window %d: %s" % (window, err))
        clean[window] = read_pair(alone)
    graphs = [background_graph(project, "bg%d.json" % window, "spectra.qvi", target, window)
              for window in windows]
    for r in range(rounds):
        # Separate caches: every run computes and saves at about the same moment.
        order = [graphs[i % 2] for i in range(runs)]
        rng.shuffle(order)
        processes = [sgraph.start(["run", g, "--cache", os.path.join(work, "cache%d-%d" % (r, i)),
                                   "--quiet"]) for i, g in enumerate(order)]
        results = [(p.wait(timeout=300), p.communicate()) for p in processes]
        for i, (status, (_, err)) in enumerate(results):
            message = err.decode().strip()
            check(status == 0 or (status == 1 and message),
                  "concurrent-save round %d run %d: status %d without a message: %s"
                  % (r, i, status, message))
        after = read_pair(target)
        state = [w for w in windows if after == clean[w]]
        check(len(state) == 1, "concurrent-save round %d: the target is no run's pair" % r)
        check(not hidden_leftovers(os.path.dirname(target)),
              "concurrent-save round %d: temporaries remain: %s"
              % (r, hidden_leftovers(os.path.dirname(target))))
        for i in range(runs):
            shutil.rmtree(os.path.join(work, "cache%d-%d" % (r, i)), ignore_errors=True)
        print("concurrent-save round %d: %s, the pair of the window %s run"
              % (r, ", ".join(str(status) for status, _ in results), state), flush=True)


def shard_tamper(sgraph, work, rounds, rng):
    project = os.path.join(work, "project")
    os.makedirs(project)
    write_dataset(os.path.join(project, "spectra.qvi"), 30, 2000, 12)
    sharded = background_graph(project, "bg.json", "spectra.qvi", "results/sharded.qvi", 30)
    plain = background_graph(project, "plain.json", "spectra.qvi", "results/plain.qvi", 30)
    cache = ["--cache", os.path.join(work, "cache")]
    status, _, err = sgraph.run(["run", plain] + cache)
    check(status == 0, "shard-tamper: the plain run: " + err)
    expected = read_pair(os.path.join(project, "results", "plain.qvi"))
    for i in (1, 2, 3):
        status, _, err = sgraph.run(["run", sharded, "--shard", "%d/3" % i] + cache)
        check(status == 0, "shard-tamper: shard %d: %s" % (i, err))
    root = os.path.join(project, ".sgraph-shards", "bg")

    def result(shard, extension):
        return os.path.join(root, "shard-%d-of-3" % shard, "results", "background.output" +
                            extension)

    source = os.path.join(project, "spectra.qvd")
    spectra, width = 30, 2000
    for r in range(rounds):
        kind = ["none", "bit", "value", "swap", "input"][r % 5]
        shard = rng.randint(1, 3)
        if kind == "input":
            # A value of one spectrum of the shard (10 spectra each), same size.
            path = source
            row = (shard - 1) * 10 + rng.randrange(10)
            offset = (1 + row) * width * 4 + rng.randrange(width) * 4
            what = "its input 'in' (%s" % os.path.join(project, "spectra.qvi")
        else:
            path = result(shard, ".qvi" if kind == "value" else ".qvd")
            what = "its result " + path
        with open(path, "rb") as f:
            before = f.read()
        after = bytearray(before)
        if kind == "bit" or kind == "input":
            at = offset if kind == "input" else rng.randrange(len(after))
            after[at + (rng.randrange(4) if kind == "input" else 0)] ^= 1 << rng.randrange(8)
        elif kind == "value":
            digits = [m.start() for m in re.finditer(rb"[0-9]", before)]
            at = rng.choice(digits)
            after[at] = ord("1") if after[at] != ord("1") else ord("2")
        elif kind == "swap":
            with open(result(shard % 3 + 1, ".qvd"), "rb") as f:
                after = bytearray(f.read())
        with open(path, "wb") as f:
            f.write(after)
        status, _, err = sgraph.run(["gather", sharded, "--shards", "3"] + cache)
        _, out, _ = sgraph.run(["status", sharded])
        if kind == "none" or bytes(after) == before:
            check(status == 0 and read_pair(os.path.join(project, "results", "sharded.qvi")) ==
                  expected, "shard-tamper round %d: the untouched gather: %d %s" % (r, status, err))
            check(out.count("inputs and results verified") == 3,
                  "shard-tamper round %d: status of untouched shards: %s" % (r, out))
        else:
            named = "shard %d/3: %s" % (shard, what)
            check(status == 1 and named in err,
                  "shard-tamper round %d (%s): the gather ends %d: %s" % (r, kind, status, err))
            check(what in out, "shard-tamper round %d (%s): status does not tell: %s"
                  % (r, kind, out))
        with open(path, "wb") as f:
            f.write(before)
        print("shard-tamper round %d: %s of shard %d: gather %d" % (r, kind, shard, status),
              flush=True)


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


def mutate(data, rng, most=8):
    data = bytearray(data)
    for _ in range(rng.randint(1, most)):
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


# ---------------------------------------------------------------------------------------
# degenerate data

def write_raw_dataset(path, axis, rows, columns=None):
    """A dataset pair from an axis and rows of floats as given (NaN and infinities too)."""
    with open(path[:-4] + ".qvd", "wb") as data:
        array.array("f", axis).tofile(data)
        for row in rows:
            array.array("f", row).tofile(data)
    cells = columns or [{"shot": s, "group": s % 2} for s in range(len(rows))]
    with open(path, "w") as f:
        json.dump({"samples": len(rows), "wavelengths": len(axis), "data": cells}, f)


def degenerate_datasets(project):
    """name -> (finite input, decreasing axis) of the degenerate datasets written."""
    up = [500.0 + k for k in range(28)]
    shape = [1.0 + (k % 5) + (40.0 if k in (7, 8, 20) else 0.0) for k in range(28)]
    long_axis = [200.0 + 0.003 * k for k in range(200000)]
    long_row = [0.0] * 200000
    for k in (1000, 50000, 120000, 199000):
        long_row[k] = 500.0
    duplicated = list(up)
    duplicated[10] = duplicated[9]
    sets = {
        "empty": (up, [], True, False),
        "one": ([500.0], [[3.0]], True, False),
        "nan": (up, [[math.nan] * 28] * 3, False, False),
        "inf": (up, [[math.inf if k % 2 else -math.inf for k in range(28)]] * 3, False, False),
        "zeros": (up, [[0.0] * 28] * 3, True, False),
        "big": (up, [[3e38] * 28, [3.2e38 - 1e37 * (k % 3) for k in range(28)]], True, False),
        "decreasing": (list(reversed(up)), [shape, shape], True, True),
        "duplicated": (duplicated, [shape, shape], True, False),
        "long": (long_axis, [long_row, long_row], True, False),
    }
    result = {}
    for name, (axis, rows, finite, decreasing) in sets.items():
        write_raw_dataset(os.path.join(project, name + ".qvi"), axis, rows)
        result[name] = (finite, decreasing)
    return result


# Node settings run on every degenerate dataset: (class, config, the node maps wavelengths to
# samples, extra inputs fed with the same dataset).
PEAK_BACKGROUND = "505:510:peak;512:525:background;"


def degenerate_settings():
    settings = [("SubtractBackgroundNode", {"op": "Minimum", "window": 10}, False, []),
                ("SubtractBackgroundNode", {"op": "Moving minimum"}, False, [])]
    for method in ("Moving average", "Alder", "Birch"):
        settings.append(("PeakSearchNode", {"op": method}, False, []))
    for method in ("None", "SNV", "Total emissivity"):
        settings.append(("NormNode", {"op": method}, False, []))
    settings.append(("NormNode", {"op": "Peak intensity", "lengths": PEAK_BACKGROUND}, True, []))
    settings.append(("NormNode", {"op": "Metadata value", "meta": "group"}, False, []))
    settings.append(("SelectNode", {"lengths": "503:520:a;"}, True, []))
    for method in ("SNR", "SBR"):
        settings.append(("SNRNode", {"op": method, "range": PEAK_BACKGROUND}, True, []))
    for operation in ("Sum", "Max", "Int", "Mean", "SD"):
        settings.append(("SelectiveMathNode", {"operation": operation}, True, ["ranges"]))
    for operation in ("Null operation", "Sum", "Mean", "Standard deviation", "Maximum"):
        settings.append(("SpectraOperationNode", {"op": operation}, False, []))
        settings.append(("SpectraOperationNode", {"op": operation, "column": "group"}, False, []))
    for operation in ("None (returns left)", "Absolute value (left)", "Square root \u221a(left)",
                      "Square (left)\u00b2"):
        settings.append(("MathBinaryNode", {"op": operation}, False, []))
    for operation in ("Add value (to left)", "Subtract value (from left)",
                      "Multiply by value (left)", "Divide by value (left)"):
        for value in (0, 2):
            settings.append(("MathBinaryNode", {"op": operation, "numberInput": value}, False, []))
    for operation in ("Addition", "Subtraction", "Multiplication", "Division"):
        settings.append(("MathBinaryNode", {"op": operation}, False, ["1inputRight(Matrix)"]))
    settings += [
        ("IdentifyPeaks", {}, False, []),
        ("ShowEmmisionLinesNode", {"db": "Quorlin optimized", "searches": [
            {"customName": "Iron", "atomicNumber": 26, "clauses": []}]}, True, []),
        ("EditMetadataNode", {}, False, []),
        ("SplitNode", {}, False, []),
        ("MathMetadata", {"formula": "spectra.twice = 2 * spectra.shot;"}, False, []),
        ("MergeNode", {}, False, ["1input2(Matrix)"]),
        ("WavelengthScaleNode", {"correction": "None", "medium": "vacuum"}, False, []),
        ("WavelengthScaleNode", {}, False, []),
        ("JoinSpectrometersNode", {}, False, ["1inputSecond(Matrix)"]),
        ("PeakTableNode", {}, False, []),
        ("IdentifyElementsNode", {}, False, []),
        ("OutputNode", {"data": "export.asc", "meta": "export.csv"}, False, []),
        ("ExportTableNode", {"file": "table.csv"}, False, []),
    ]
    return settings


def first_input(cls):
    return {"MathBinaryNode": "1inputLeft(Matrix)", "MergeNode": "1input1(Matrix)",
            "SelectiveMathNode": "1inputData(Matrix)",
            "JoinSpectrometersNode": "1inputFirst(Matrix)"}.get(cls, "1input(Matrix)")


def first_output(cls):
    if cls in ("OutputNode", "ExportTableNode"):
        return None
    return "2outputPassed(Matrix)" if cls == "SplitNode" else "2output(Matrix)"


def non_finite_output(path):
    """Where a saved dataset holds NaN or infinities: (samples, metadata cells)."""
    with open(path) as f:
        meta = json.load(f)
    width, rows = int(meta.get("wavelengths", 0)), int(meta.get("samples", 0))
    samples = 0
    if width * rows:
        values = array.array("f")
        with open(path[:-4] + ".qvd", "rb") as f:
            f.seek(4 * width)
            values.frombytes(f.read(4 * width * rows))
        samples = sum(1 for v in values if not math.isfinite(v))
    cells = sum(1 for row in meta.get("data", []) if isinstance(row, dict)
                for v in row.values() if v in ("NaN", "inf", "-inf"))
    return samples, cells


def degenerate_data(sgraph, work, rounds, rng):
    """Every node on degenerate data (no spectra, 1x1, all NaN, +-inf, zeros, 3e38, a
    decreasing axis, duplicated wavelengths, 200,000 samples): no crash or hang; no NaN or
    infinity made from finite input without a warning of the node; a node that maps
    wavelengths to samples refuses a decreasing axis. `rounds` bounds the cases run (all of
    them when larger), taken in a random order."""
    counts = {"cases": 0, "succeeded": 0, "refused": 0, "warned": 0, "crashes": 0, "hangs": 0,
              "wrong successes": 0}
    project = os.path.join(work, "project")
    os.makedirs(project)
    datasets = degenerate_datasets(project)
    cases = [(s, d) for s in degenerate_settings() for d in sorted(datasets)]
    rng.shuffle(cases)
    for index, ((cls, config, maps, extra), name) in enumerate(cases[:rounds]):
        counts["cases"] += 1
        finite, decreasing = datasets[name]
        nodes = [{"id": "in", "class": "InputMatrixNode", "config": {"filename": name + ".qvi"}},
                 {"id": "node", "class": cls, "config": config}]
        wires = [("in", "2output(Matrix)", "node", first_input(cls))]
        for slot in extra:
            if slot == "ranges":
                nodes.append({"id": "sel", "class": "SelectNode",
                              "config": {"lengths": "503:510:a;512:520:b;"}})
                wires += [("in", "2output(Matrix)", "sel", "1input(Matrix)"),
                          ("sel", "2outputRanges(Ranges)", "node", "1inputRanges(Ranges)")]
            else:
                wires.append(("in", "2output(Matrix)", "node", slot))
        target = os.path.join(work, "out%d.qvi" % index)
        if first_output(cls):
            nodes.append({"id": "save", "class": "OutputDatasetNode", "config": {"data": target}})
            wires.append(("node", first_output(cls), "save", "1input(Matrix)"))
        path = os.path.join(project, "case.json")
        with open(path, "w") as f:
            json.dump({"version": 1, "nodes": nodes, "connections": [
                {"source": a, "signal": b, "sink": c, "slot": d} for a, b, c, d in wires]}, f)
        label = "%s %s on %s" % (cls, json.dumps(config, ensure_ascii=False), name)
        status, out, err = sgraph.run(["run", path, "--cache", os.path.join(work, "cache%d" % index)],
                                      timeout=120)
        warned = "node: warning:" in err
        if status == -999:
            counts["hangs"] += 1
            print("degenerate-data: hang: " + label, flush=True)
            continue
        if status not in (0, 1, 2):
            counts["crashes"] += 1
            print("degenerate-data: status %d: %s: %s" % (status, label, err[-300:]), flush=True)
            continue
        if status != 0:
            counts["refused"] += 1
            continue
        counts["succeeded"] += 1
        counts["warned"] += warned
        wrong = None
        if maps and decreasing:
            wrong = "ran on a decreasing axis"
        elif finite and not warned and os.path.exists(target):
            samples, cells = non_finite_output(target)
            if samples or cells:
                wrong = "%d non-finite samples, %d cells without a warning" % (samples, cells)
        if wrong:
            counts["wrong successes"] += 1
            print("degenerate-data: wrong success: %s: %s" % (label, wrong), flush=True)
        for leftover in (target, target[:-4] + ".qvd"):
            if os.path.exists(leftover):
                os.remove(leftover)
        shutil.rmtree(os.path.join(work, "cache%d" % index), ignore_errors=True)
    print("degenerate-data: " + ", ".join("%s %d" % item for item in counts.items()), flush=True)
    for key in ("crashes", "hangs", "wrong successes"):
        check(counts[key] == 0, "degenerate-data: %d %s" % (counts[key], key))


# ---------------------------------------------------------------------------------------
# hostile graphs

def describe_nodes(sgraph):
    """From `sgraph describe --all`: {class: {key: descriptor}} of the named, settable
    parameters and {class: {"inputs": [...], "outputs": [...]}} of the ports."""
    status, out, err = sgraph.run(["describe", "--all"])
    check(status == 0, "hostile-graph: sgraph describe --all: " + err)
    kinds, ports = {}, {}
    for node in json.loads(out):
        keys = kinds.setdefault(node["class"], {})
        entry = ports.setdefault(node["class"], {"inputs": [], "outputs": []})
        for block in node["configuration"]:
            entry["inputs"] += block.get("inputs", [])
            entry["outputs"] += block.get("outputs", [])
            for parameter in block.get("parameters", []):
                if parameter.get("name") and not parameter.get("button"):
                    keys.setdefault(parameter["name"], parameter)
    return kinds, ports


def kind_of(descriptor):
    if "enum" in descriptor:
        return "choice"
    if "min" in descriptor or isinstance(descriptor.get("value"), (int, float)):
        return "number"
    if isinstance(descriptor.get("value"), list):
        return "array"
    return "text"


def wrong_values(descriptor):
    """Values the check must refuse for a parameter: other JSON kinds, numbers outside the
    limits or with a fraction where a whole number is wanted, choices that are not options."""
    kind = kind_of(descriptor)
    others = {"number": 7, "text": "x", "array": [1], "object": {"a": 1}, "null": None,
              "bool": True}
    same_kind = {"choice": "text", "number": "number", "array": "array", "text": "text"}[kind]
    values = [v for k, v in others.items() if k != same_kind]
    if kind == "number" and "min" in descriptor:
        low, high = descriptor["min"], descriptor["max"]
        # Beyond the limits also for large ones, where high + 1 rounds back to high.
        values += [low - 1 if low >= 1 else -1, high + max(1, abs(high))]
        if "decimals" not in descriptor:
            values.append(low + 0.5)
    if kind == "choice":
        options = descriptor["enum"].split(";")
        values += ["Nonsense", options[-1].swapcase()]
    return values


def refused_mutation(base, kinds, ports, rng):
    """A copy of the graph `base` with one mistake the check must refuse (status 2)."""
    g = json.loads(json.dumps(base))
    nodes, connections = g["nodes"], g.setdefault("connections", [])
    node = rng.choice(nodes)
    config = node.setdefault("config", {})
    settable = [k for k in kinds.get(node["class"], {}) if k in config]
    choice = rng.randrange(12)
    if choice <= 3 and settable:
        key = rng.choice(settable)
        config[key] = rng.choice(wrong_values(kinds[node["class"]][key]))
    elif choice == 4 and settable:
        key = rng.choice(settable)
        config[key[0].swapcase() + key[1:]] = config.pop(key)
    elif choice == 5:
        config[rng.choice(["windowSize", "Op", "threshold2", "file"])] = 1
    elif choice == 6:
        mistake = rng.randrange(8)
        if mistake == 0:
            node["class"] = rng.choice(["Nonexistent", node["class"].lower(), 5, None])
        elif mistake == 1:
            del node["class"]
        elif mistake == 2:
            node["id"] = rng.choice(["", 5, None, [n for n in nodes if n is not node][0]["id"]])
        elif mistake == 3:
            node[rng.choice(["disable", "Disabled", "conf", "exports"])] = True
        elif mistake == 4:
            node["disabled"] = rng.choice(["yes", 1, None])
        elif mistake == 5:
            node["config"] = rng.choice([[], "x", 3])
        elif mistake == 6:
            nodes[nodes.index(node)] = rng.choice([5, "node", [], None])
        else:
            node["position"] = rng.choice([[1], "x", [1, "2"]])
    elif choice == 7 and connections:
        connection = rng.choice(connections)
        mistake = rng.randrange(7)
        if mistake == 0:
            connection[rng.choice(["source", "sink"])] = rng.choice(["nowhere", 5, None])
        elif mistake == 1:
            connection["signal"] = connection["signal"].lstrip("2")
        elif mistake == 2:
            connection["slot"] = "1input9(Matrix)"
        elif mistake == 3:
            connections.append(dict(connection))  # an input fed twice
        elif mistake == 4:
            connection["sink"] = connection["source"]
        elif mistake == 5:
            del connection[rng.choice(["source", "signal", "sink", "slot"])]
        else:
            connection[rng.choice(["Slot", "to", "from"])] = "x"
    elif choice == 8 and connections:
        # A way back from a node's consumer into the node: a cycle (or an input fed twice).
        connection = rng.choice(connections)
        sink_class = next(n["class"] for n in nodes if n["id"] == connection["sink"])
        source_class = next(n["class"] for n in nodes if n["id"] == connection["source"])
        outputs = ports.get(sink_class, {}).get("outputs")
        inputs = ports.get(source_class, {}).get("inputs") or ["1input(Matrix)"]
        signal = rng.choice(outputs) if outputs else "2output(Matrix)"
        connections.append({"source": connection["sink"], "signal": signal,
                            "sink": connection["source"], "slot": rng.choice(inputs)})
    elif choice == 9:
        mistake = rng.randrange(6)
        if mistake == 0:
            g["nodes"] = rng.choice([{}, "x", None, 3])
        elif mistake == 1:
            g["connections"] = rng.choice([{}, "x", 3])
        elif mistake == 2:
            g[rng.choice(["conections", "Nodes", "graph"])] = []
        elif mistake == 3:
            g["version"] = rng.choice([2, "1", None])
        elif mistake == 4:
            return [g]
        else:
            return json.dumps(g)  # the graph as a JSON string
    elif choice == 10:
        inputs = [n for n in nodes if n["class"] == "InputMatrixNode"]
        if inputs:
            rng.choice(inputs)["config"]["filename"] = rng.choice(
                ["raw/missing.qvi", "raw/Steel_uv.qvi", "../outside.qvi", "", None, 3])
        else:
            g["version"] = 0
    else:
        saves = [n for n in nodes if n["class"] in ("OutputDatasetNode", "OutputNode")]
        if saves:
            rng.choice(saves)["config"]["data"] = rng.choice(["", None, 5, "results/", "raw/"])
        else:
            g["nodes"] = None
    return g


def shuffled(value, rng):
    if isinstance(value, dict):
        items = list(value.items())
        rng.shuffle(items)
        return {k: shuffled(v, rng) for k, v in items}
    if isinstance(value, list):
        return [shuffled(v, rng) for v in value]
    return value


def escaped(text, rng):
    """JSON text of a string with some plain letters written as \\u escapes."""
    return "".join("\\u%04x" % ord(c) if c.isascii() and c.isalpha() and rng.random() < 0.3
                   else json.dumps(c)[1:-1] for c in text)


def to_json(value, rng, indent):
    """JSON text of `value`, strings partly \\u-escaped; the meaning is unchanged."""
    pad = "" if indent is None else "\n" + " " * indent
    if isinstance(value, dict):
        inner = ("," + pad).join('"%s": %s' % (escaped(k, rng), to_json(v, rng, indent))
                                 for k, v in value.items())
        return "{" + pad + inner + pad + "}"
    if isinstance(value, list):
        return "[" + ", ".join(to_json(v, rng, indent) for v in value) + "]"
    if isinstance(value, str):
        return '"' + escaped(value, rng) + '"'
    return json.dumps(value)


def same_mutation(base, rng):
    """The graph written differently with the same meaning: the run must give the clean
    run's results."""
    g = json.loads(json.dumps(base))
    if rng.random() < 0.5:
        rng.shuffle(g["nodes"])
    if rng.random() < 0.5:
        rng.shuffle(g.get("connections", []))
    if rng.random() < 0.3:
        rng.choice(g["nodes"])["disabled"] = False
    if rng.random() < 0.3:
        rng.choice(g["nodes"])["position"] = [rng.uniform(-500, 500), 12]
    if rng.random() < 0.2:
        g["graphicsNodes"] = [{"x": 1}]
    return to_json(shuffled(g, rng), rng, rng.choice([None, 0, 1, 4]))


def strict_json(text):
    """What the graph reader must make of a text: ("invalid",), ("value", parsed) or
    ("unknown",) where JSON readers differ (numbers beyond a double, number forms Qt reads
    and JSON does not have)."""
    def pairs(items):
        keys = [k for k, _ in items]
        if len(set(keys)) != len(keys):
            raise ValueError("key given twice")
        return dict(items)

    def constant(name):
        raise ValueError(name)

    try:
        value = json.loads(text.decode("utf-8"), object_pairs_hook=pairs, strict=False,
                           parse_constant=constant)
    except (UnicodeDecodeError, ValueError, RecursionError):
        return ("unknown",) if lenient_numbers(text) else ("invalid",)
    if re.search(rb"[0-9][eE][+-]?[0-9]{3}", text):
        return ("unknown",)
    return ("value", value)


def lenient_numbers(text):
    """Whether text has number forms that Qt reads and JSON does not have ("40.", ".5")."""
    outside = re.sub(rb'"(?:[^"\\]|\\.)*"', b'""', text)
    return re.search(rb"(?<![0-9A-Za-z_])\.[0-9]|[0-9]\.(?![0-9])", outside) is not None


def free_strings(value):
    if isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from free_strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from free_strings(v)
    elif isinstance(value, str):
        yield value


def signature(folder):
    """path -> (size, mtime, inode) of every file below a folder."""
    result = {}
    for root, _, files in os.walk(folder):
        for name in files:
            full = os.path.join(root, name)
            st = os.stat(full)
            result[full] = (st.st_size, st.st_mtime_ns, st.st_ino)
    return result


def dataset_content(path):
    """A saved dataset without its cache record, or a text file's bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".qvi"):
        meta = json.loads(data)
        meta.pop("cached", None)
        return json.dumps(meta, sort_keys=True).encode()
    if path.endswith(".pdf"):
        # A PDF records when it was written, and Qt's PDF writer orders some objects by hash
        # order, which differs between processes: a complete PDF is what must be written.
        return b"complete PDF" if data.startswith(b"%PDF-") and b"%%EOF" in data[-32:] else data
    return data


def incomplete_datasets(folder, known):
    """Datasets below `folder` whose data file does not hold what the metadata declares;
    `known` remembers the signatures already checked."""
    bad = []
    for path, sig in signature(folder).items():
        if not path.endswith(".qvi") or known.get(path) == sig:
            continue
        try:
            with open(path, "rb") as f:
                meta = json.loads(f.read())
            size = os.path.getsize(path[:-4] + ".qvd")
            if size != 4 * (meta["samples"] + 1) * meta["wavelengths"]:
                bad.append(path)
        except (OSError, ValueError, KeyError, TypeError):
            bad.append(path)
        known[path] = sig
    return bad


def hostile_graph(sgraph, work, rounds, rng, examples):
    """Mutated copies of the example graphs, run on the example data: each mistake is
    refused before anything runs (status 2) and a graph written differently runs as the
    clean one; random byte changes never crash or hang, and nothing lost or changed."""
    counts = {"refused right": 0, "ran right": 0, "other": 0, "crashes": 0, "hangs": 0,
              "wrong successes": 0, "wrong results": 0, "ran after refusal": 0,
              "inputs changed": 0, "datasets lost": 0}
    project = os.path.join(work, "project")
    shutil.copytree(os.path.join(examples, "project"), project,
                    ignore=shutil.ignore_patterns("raw", "results"))
    shutil.copytree(os.path.join(examples, "data"), os.path.join(work, "data"))
    subprocess.run(["bash", os.path.join(project, "import.sh"), sgraph.binary], env=sgraph.env,
                   check=True, stdout=subprocess.DEVNULL)
    results = os.path.join(project, "results")
    cache = os.path.join(work, "cache")
    kinds, ports = describe_nodes(sgraph)
    bases = {}  # graph name -> (text, parsed, its strings)
    clean = {}  # graph name -> {output path: content}
    for name in sorted(os.listdir(project)):
        if not name.endswith(".json"):
            continue
        path = os.path.join(project, name)
        with open(path, "rb") as f:
            text = f.read()
        before = signature(results) if os.path.isdir(results) else {}
        status, _, err = sgraph.run(["run", path, "--quiet", "--cache", cache])
        check(status == 0, "hostile-graph: clean run of %s: %s" % (name, err))
        written = {p for p, s in signature(results).items() if before.get(p) != s}
        base = json.loads(text)
        bases[name] = (text, base, set(free_strings(base)))
        clean[name] = {p: dataset_content(p) for p in written}
    raw = os.path.join(project, "raw")
    raw_before = signature(raw)
    known = {}
    check(not incomplete_datasets(project, known), "hostile-graph: clean results incomplete")
    target = os.path.join(project, "mutated.json")
    made = {"structured refused": 0, "structured same": 0, "refused": 0, "same": 0, "free": 0}
    for r in range(rounds):
        name = rng.choice(sorted(bases))
        text, base, known_strings = bases[name]
        kind = rng.random()
        if kind < 0.45:
            g = refused_mutation(base, kinds, ports, rng)
            data, expect = json.dumps(g, indent=1).encode(), "refused"
        elif kind < 0.6:
            data, expect = same_mutation(base, rng).encode(), "same"
        else:
            data = mutate(text, rng, most=2)
            parsed = strict_json(data)
            if parsed[0] == "invalid":
                expect = "refused"
            elif parsed[0] == "value" and parsed[1] == base:
                expect = "same"
            else:
                expect = "free"
                if parsed[0] != "value" or any(
                        s.startswith("/") or ".." in s or "raw" in s
                        for s in free_strings(parsed[1]) if s not in known_strings):
                    # New names that may reach outside the project or into its inputs: a
                    # user may ask for that, so it is not run here.
                    data, expect = text, "same"
        made[expect if kind >= 0.6 else ("structured " + expect)] += 1
        with open(target, "wb") as f:
            f.write(data)
        results_before = signature(results)
        cache_before = signature(cache)
        status, out, err = sgraph.run(["run", target, "--quiet", "--cache", cache],
                                      timeout=120)
        with open(target, "rb") as f:
            changed = f.read() != data
        if changed or signature(raw) != raw_before:
            counts["inputs changed"] += 1
            print("hostile-graph %d: an input changed" % r)
        lost = incomplete_datasets(project, known)
        if lost:
            counts["datasets lost"] += 1
            print("hostile-graph %d: incomplete datasets %s" % (r, lost))
        if status == -999:
            counts["hangs"] += 1
            print("hostile-graph %d: hang (%s, %s)" % (r, name, expect))
            continue
        if status not in (0, 1, 2):
            counts["crashes"] += 1
            print("hostile-graph %d: status %d (%s, %s): %s\n%s"
                  % (r, status, name, expect, err[-500:], data[:2000]))
            continue
        if status == 2:
            if signature(results) != results_before or signature(cache) != cache_before:
                counts["ran after refusal"] += 1
                print("hostile-graph %d: refused, but wrote results or cache" % r)
            if target not in err:
                counts["other"] += 1
                print("hostile-graph %d: the refusal does not name the graph file: %s"
                      % (r, err[:300]))
        if expect == "refused":
            if status == 2:
                counts["refused right"] += 1
            else:
                counts["wrong successes"] += 1
                print("hostile-graph %d: status %d for a graph with a mistake (%s):\n%s\n%s"
                      % (r, status, name, err[:500], data[:3000].decode("utf-8", "replace")))
        elif expect == "same":
            wrong = [p for p, content in clean[name].items()
                     if not os.path.exists(p) or dataset_content(p) != content]
            if status == 0 and not wrong:
                counts["ran right"] += 1
            else:
                counts["wrong results"] += 1
                print("hostile-graph %d: status %d, differing %s (%s):\n%s\n%s"
                      % (r, status, wrong, name, err[:500], data[:3000].decode("utf-8",
                                                                                "replace")))
        else:
            counts["other"] += 1
    print("hostile-graph: mutations: " + ", ".join("%s %d" % item for item in made.items()))
    print("hostile-graph: " + ", ".join("%s %d" % item for item in counts.items()), flush=True)
    for key in ("crashes", "hangs", "wrong successes", "wrong results", "ran after refusal",
                "inputs changed", "datasets lost"):
        check(counts[key] == 0, "hostile-graph: %d %s" % (counts[key], key))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sgraph")
    parser.add_argument("case", choices=["full-disk", "kill-save", "kill-import", "kill-cache",
                                         "concurrent", "concurrent-save", "shard-tamper", "hostile-import", "hostile-dataset",
                                         "hostile-graph", "degenerate-data"])
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--examples", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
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
        elif args.case == "concurrent-save":
            concurrent_save(sgraph, work, args.rounds, rng)
        elif args.case == "shard-tamper":
            shard_tamper(sgraph, work, args.rounds, rng)
        elif args.case == "hostile-import":
            hostile_import(sgraph, work, args.rounds, rng)
        elif args.case == "hostile-dataset":
            hostile_dataset(sgraph, work, args.rounds, rng)
        elif args.case == "hostile-graph":
            hostile_graph(sgraph, work, args.rounds, rng, args.examples)
        elif args.case == "degenerate-data":
            degenerate_data(sgraph, work, args.rounds, rng)
        else:
            concurrent(sgraph, work, args.rounds, rng)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (PASSED[0], len(FAILURES)), flush=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
