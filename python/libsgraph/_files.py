"""Opening and replacing dataset files the way the C++ side does, so that Python and C++
readers and writers of one folder never see each other's half-written files.

A writer puts a new pair beside its target under the hidden temporary names
".NAME.xxxxxx.part.qvd" and ".NAME.xxxxxx.part.qvi", holding an exclusive flock on the
temporary data file while it writes, and moves them into place data first, metadata last,
while it holds the flock on ".NAME.qvi.lock". A writer killed between the two moves leaves
the new data file in place and its metadata as a lone ".NAME.xxxxxx.part.qvi": readers take
that file as the metadata, and the next writer into the folder moves it into place.
Leftovers whose lock nobody holds belong to dead writers and are removed by the next writer.
"""
import errno
import fcntl
import os
import random
import re
import stat
import string
import time

_TEMPORARY = re.compile(r"^\.(.+)\.[A-Za-z]{6}\.part(\.qv[id])?$")


def open_regular(path, flags):
    """A descriptor of `path` opened with `flags`, only when it is a regular file (a FIFO
    would block the open or the read for ever); raises OSError with the reason."""
    fd = os.open(path, flags | os.O_NONBLOCK | os.O_CLOEXEC, 0o666)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
        current = fcntl.fcntl(fd, fcntl.F_GETFL)
        fcntl.fcntl(fd, fcntl.F_SETFL, current & ~os.O_NONBLOCK)
    except BaseException:
        os.close(fd)
        raise
    return fd


def reason(error):
    """The system's text of an OSError, as the C++ side words it."""
    if error.errno == errno.EINVAL and error.strerror == "not a regular file":
        return "not a regular file"
    return os.strerror(error.errno) if error.errno else str(error)


def _same_file(fd, path):
    try:
        held = os.fstat(fd)
        named = os.stat(path)
    except OSError:
        return False
    return (held.st_dev, held.st_ino) == (named.st_dev, named.st_ino)


def interrupted_commits(meta_path):
    """The lone temporary metadata files of the dataset whose metadata file is
    `meta_path`: left by writers that moved their data file into place but not yet the
    metadata file."""
    folder, name = os.path.split(os.path.abspath(meta_path))
    if not name.endswith(".qvi"):
        return []
    base = name[:-4]
    found = []
    try:
        entries = os.listdir(folder)
    except OSError:
        return []
    for entry in entries:
        if not entry.startswith("." + base + ".") or not entry.endswith(".part.qvi"):
            continue
        match = _TEMPORARY.match(entry)
        if not match or match.group(1) != base:
            continue
        path = os.path.join(folder, entry)
        if os.path.isfile(path) and not os.path.exists(path[:-4] + ".qvd"):
            found.append(path)
    return found


def _newest(paths):
    return max(paths, key=lambda p: os.stat(p).st_mtime_ns) if paths else None


def committed_metadata(meta_path):
    """The metadata file a reader of `meta_path`'s dataset reads: the temporary metadata
    of an interrupted commit when there is one, else `meta_path`."""
    try:
        return _newest(interrupted_commits(meta_path)) or meta_path
    except OSError:  # removed while looking: the commit was just completed
        return meta_path


def open_committed_pair(meta_path, data_path):
    """(meta fd or OSError, data fd or OSError) of one dataset as one pair: the data file
    is checked to be still the one at its name after the metadata was found, so that a
    writer's moves in between never pair old data with new metadata."""
    for attempt in range(9):
        try:
            data = open_regular(data_path, os.O_RDONLY)
        except OSError as error:
            data = error
        source = committed_metadata(meta_path)
        try:
            meta = open_regular(source, os.O_RDONLY)
        except OSError as error:
            meta = error
        stayed = not isinstance(data, int) or _same_file(data, data_path)
        settled = isinstance(meta, int) or source == meta_path
        if (stayed and settled) or attempt == 8:
            return meta, data
        for fd in (meta, data):
            if isinstance(fd, int):
                os.close(fd)


class TargetLock:
    """The turn of one writer at moving files over `target`: an flock on the hidden
    ".NAME.lock" beside it, removed on release while still held."""

    def __init__(self, target):
        folder, name = os.path.split(target)
        self.path = os.path.join(folder, "." + name + ".lock")
        self.fd = -1

    def _attempt(self):
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            return False
        except BaseException:
            os.close(fd)
            raise
        # The holder before us may have removed the name after we opened it.
        if _same_file(fd, self.path):
            self.fd = fd
            return True
        os.close(fd)
        return False

    def try_acquire(self):
        try:
            return self.fd >= 0 or self._attempt()
        except OSError:
            return False

    def acquire(self, seconds=120):
        deadline = time.monotonic() + seconds
        while self.fd < 0:
            try:
                if self._attempt():
                    return
            except OSError as error:
                raise OSError(error.errno, "Can not lock %s: %s" % (self.path, reason(error)))
            if time.monotonic() > deadline:
                raise OSError(errno.EWOULDBLOCK, "Can not lock %s: another writer has held it "
                              "for %d s" % (self.path, seconds))
            time.sleep(0.005)

    def release(self):
        if self.fd < 0:
            return
        try:
            os.unlink(self.path)
        except OSError:
            pass
        os.close(self.fd)
        self.fd = -1


def _lock_existing(path):
    """An fd holding the flock of existing regular file `path`, or -1 when another process
    holds it (or it is gone)."""
    try:
        fd = open_regular(path, os.O_RDONLY)
    except OSError:
        return -1
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return -1
    return fd


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def sweep_temporaries(folder):
    """Removes the temporary files of dead writers in `folder` (those whose lock can be
    taken) and completes the moves of writers killed between their two moves."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        match = _TEMPORARY.match(name)
        path = os.path.join(folder, name)
        if not match or not os.path.isfile(path):
            continue
        if match.group(2) == ".qvi":
            if os.path.exists(path[:-4] + ".qvd"):
                continue  # handled with its data file
            target = os.path.join(folder, match.group(1) + ".qvi")
            turn = TargetLock(target)
            if not turn.try_acquire():
                continue
            try:
                lone = interrupted_commits(target)
                newest = _newest(lone)
                for candidate in lone:
                    if candidate != newest:
                        _remove(candidate)
                if newest:
                    os.replace(newest, target)
            except OSError:
                pass
            finally:
                turn.release()
            continue
        fd = _lock_existing(path)
        if fd < 0:
            continue
        try:
            if not _same_file(fd, path):
                continue
            if match.group(2) == ".qvd":
                _remove(path[:-4] + ".qvi")
            _remove(path)
        finally:
            os.close(fd)


def create_locked(path):
    """A new file at `path` (O_EXCL), open for writing and flocked, or -1 when the name is
    taken or a sweeper locked it first."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    except FileExistsError:
        return -1
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return -1
    if not _same_file(fd, path):
        os.close(fd)
        return -1
    return fd


def temporary_base(target_base):
    """".NAME.xxxxxx.part" beside `target_base` (a path without extension)."""
    folder, name = os.path.split(target_base)
    letters = "".join(random.choice(string.ascii_lowercase) for _ in range(6))
    return os.path.join(folder, "." + name + "." + letters + ".part")


def write_all(fd, data):
    view = memoryview(data).cast("B")
    while view:
        written = os.write(fd, view)
        if written == 0:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        view = view[written:]


def sync_folder(folder):
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
