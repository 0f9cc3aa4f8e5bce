"""Datasets: a ".qvi" JSON metadata file and a ".qvd" file of 32-bit floats, (spectra + 1)
rows of `wavelengths` values, row 0 the wavelength axis in nm.

The checks of a dataset are the C++ reader's (DataFile): a data file shorter than the
declared size, dimensions that are not whole numbers, a key given twice, a "data" member
that is not an array of objects... are refused with the file named. Nothing is written or
created by reading.
"""
import functools
import math
import numbers
import os
import struct

import numpy as np

from . import _files, _qtjson

MAX_METADATA_BYTES = 1 << 30  # as the C++ reader: beyond what its JSON reader takes
_MEDIUM_KEY = "wavelengthMedium"
_COMPACT_KEY = "compactTable"  # a large table stored in binary after the JSON text
_COMPACT_VERSION = 1  # the newest layout this reader knows; newer ones are refused
_RESERVED = ("samples", "wavelengths", "data", _COMPACT_KEY)
_EXACT_INTEGER = 2**53
_WRITE_BLOCK_BYTES = 8 << 20


class DatasetError(ValueError):
    """A dataset that can not be read or written; the message names the file."""

    def __init__(self, message, path=None):
        super().__init__(message)
        self.path = path


@functools.lru_cache(maxsize=None)
def _pandas():
    try:
        import pandas
    except ImportError:
        return None
    return pandas


def _paths(path):
    """(metadata file, data file) as the C++ side derives them from a user's path."""
    meta = os.fspath(path)
    if isinstance(meta, bytes):
        meta = os.fsdecode(meta)
    meta = meta.replace("\\", "/")
    if not meta.endswith(".qvi"):
        meta += ".qvi"
    folder, name = os.path.split(meta)
    data = os.path.join(os.path.abspath(folder or "."), name[:-4] + ".qvd")
    return meta, data


def _dimension(value):
    """A dimension read from the file: a whole JSON number >= 0 up to 2^53, else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    number = float(value)
    if not number >= 0.0 or math.floor(number) != number or number > 2.0**53:
        return None
    return int(number)


def _type_name(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, list):
        return "an array"
    return "an object"


def _compact(value):
    """A value as compact JSON, for messages."""
    import json
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _medium_of(global_metadata, name):
    if _MEDIUM_KEY not in global_metadata:
        return None
    value = global_metadata[_MEDIUM_KEY]
    if value in ("air", "vacuum") and isinstance(value, str):
        return value
    raise DatasetError('Dataset %s: "%s" is %s; it must be "air" or "vacuum".'
                       % (name, _MEDIUM_KEY, _compact(value)), name)


def _table(data, samples, path):
    """(columns, rows) of the per-spectrum metadata: the columns in the order the C++ table
    has them (first seen, each row's keys in sorted order, ':' and ';' removed from the
    names), one dict per spectrum with every column (None where a row has none)."""
    columns = {}
    plans = {}  # per set of keys: (the keys sorted, their column names)
    last_keys, plan = None, None
    kept = []
    for index, row in enumerate(data):
        if row is None:
            row = {}
        elif not isinstance(row, dict):
            raise DatasetError('%s: element %d of "data" must be an object, not %s'
                               % (path, index, _type_name(row)), path)
        # Rows of one table have one set of keys: compared at C speed.
        if last_keys is None or row.keys() != last_keys:
            last_keys = row.keys()
            plan = plans.get(frozenset(last_keys))
            if plan is None:
                ordered = sorted(row, key=_qtjson.sort_key)
                plan = (ordered, [key.replace(":", "").replace(";", "") for key in ordered])
                plans[frozenset(last_keys)] = plan
                columns.update(dict.fromkeys(plan[1]))
        if index < samples:
            kept.append((row, plan))
    names = list(columns)
    rows = []
    for row, (keys, cleaned) in kept:
        if cleaned == names:  # every column, no name cleaned: the row as it is, if in order
            rows.append(row if list(row) == names
                        else {name: row[key] for key, name in zip(keys, cleaned)})
            continue
        cells = dict.fromkeys(names)
        for key, name in zip(keys, cleaned):
            cells[name] = row[key]
        rows.append(cells)
    rows.extend(dict.fromkeys(names) for _ in range(samples - len(rows)))
    return names, rows


def _stored_table(document, contents, split, samples, path):
    """(columns, rows) of a metadata file whose table is stored in binary after its JSON
    text; the checks of the C++ reader."""
    about = document.get(_COMPACT_KEY)
    if split < 0 or not isinstance(about, dict):
        raise DatasetError('%s: "%s" and the binary table after the text come together; the '
                           'file has only one of them' % (path, _COMPACT_KEY), path)
    version = about.get("version")
    if isinstance(version, bool) or version != _COMPACT_VERSION:
        raise DatasetError("%s: its metadata table is stored in layout %s; this program reads "
                           "layout %d (a newer program wrote it?)"
                           % (path, _compact(version), _COMPACT_VERSION), path)
    stored = len(contents) - split - 1
    declared = about.get("bytes")
    if isinstance(declared, bool) or declared != stored:
        raise DatasetError("%s: the binary metadata table holds %d bytes, but the file declares "
                           "%s: it is truncated or damaged" % (path, stored, _compact(declared)),
                           path)
    if "data" in document:
        raise DatasetError('%s: the metadata table is stored twice ("data" and a binary table)'
                           % path, path)
    return _compact_table(memoryview(contents)[split + 1:].tobytes(), samples, path)


def _compact_table(blob, samples, path):
    """(columns, rows) of a table stored in binary (the layout of the C++ CompactTable):
    per column its name, a type byte and an 8-byte value per row, and its texts."""
    def fail(reason):
        raise DatasetError("%s: %s" % (path, reason), path)

    truncated = "the compact table is truncated"
    if blob[:8] != b"SGTABLE1":
        fail("the compact table does not start with its signature")
    if len(blob) < 24:
        fail(truncated)
    rows, count = struct.unpack_from("<QI", blob, 8)
    if rows != samples:
        fail("the compact table holds %d rows, but the file declares %d" % (rows, samples))
    if count and rows > (len(blob) - 24) // 9:
        fail(truncated)
    position = 24
    names, columns = [], []
    for _ in range(count):
        if len(blob) - position < 4:
            fail(truncated)
        (name_bytes,) = struct.unpack_from("<I", blob, position)
        position += 4
        if len(blob) - position < name_bytes + rows * 9 + 8:
            fail(truncated)
        name = blob[position:position + name_bytes].decode("utf-8", "replace")
        position += name_bytes
        tags = np.frombuffer(blob, np.uint8, rows, position)
        position += rows
        values = np.frombuffer(blob, np.uint8, rows * 8, position)
        position += rows * 8
        (text_bytes,) = struct.unpack_from("<Q", blob, position)
        position += 8
        if len(blob) - position < text_bytes:
            fail(truncated)
        texts = blob[position:position + text_bytes]
        position += text_bytes
        if rows and int(tags.max()) > 6:
            row = int(np.argmax(tags > 6))
            fail('column "%s", row %d: unknown cell type %d' % (name, row + 1, tags[row]))
        cells = [None] * rows
        integers = values.view("<i8")
        for tag, kind in ((3, integers), (4, values.view("<f8"))):
            where = np.flatnonzero(tags == tag)
            for row, value in zip(where.tolist(), kind[where].tolist()):
                cells[row] = value
        for row in np.flatnonzero((tags == 1) | (tags == 2)).tolist():
            cells[row] = bool(tags[row] == 2)
        last_offset, last_text = None, None
        for row in np.flatnonzero((tags == 5) | (tags == 6)).tolist():
            offset = int(integers[row])
            length = -1
            if 0 <= offset <= len(texts) - 4:
                (length,) = struct.unpack_from("<I", texts, offset)
            if length < 0 or offset + 4 + length > len(texts):
                fail("column \"%s\", row %d: a text beyond the column's texts" % (name, row + 1))
            if tags[row] == 6:
                try:
                    value = _qtjson.parse(texts[offset + 4:offset + 4 + length])
                except _qtjson.JsonError:
                    value = None
                if not isinstance(value, list) or len(value) != 1:
                    fail('column "%s", row %d: unreadable JSON value' % (name, row + 1))
                cells[row] = value[0]
                continue
            if offset != last_offset:
                last_offset = offset
                last_text = texts[offset + 4:offset + 4 + length].decode("utf-8", "replace")
            cells[row] = last_text
        names.append(name.replace(":", "").replace(";", ""))
        columns.append(cells)
    if position != len(blob):
        fail("%d bytes follow the compact table's last column" % (len(blob) - position))
    unique = list(dict.fromkeys(names))
    table = [dict.fromkeys(unique) for _ in range(rows)]
    for name, cells in zip(names, columns):
        for row, value in enumerate(cells):
            table[row][name] = value
    return unique, table


def _read_all(fd):
    chunks = []
    while True:
        chunk = os.read(fd, 1 << 24)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def _mapped(data_fd, samples, wavelengths):
    """Rows 0 .. samples of the data file, memory-mapped read-only (no copy)."""
    if samples + 1 == 0 or wavelengths == 0:
        empty = np.zeros((samples + 1, wavelengths), dtype=np.float32)
        empty.flags.writeable = False
        return empty
    with os.fdopen(os.dup(data_fd), "rb") as handle:
        return np.memmap(handle, dtype=np.float32, mode="r", shape=(samples + 1, wavelengths))


class Dataset:
    """A dataset opened for reading (see Dataset.open) or just written (Dataset.create).

    Attributes:
        path: the metadata file (.qvi); data_path: the data file (.qvd).
        spectra: (spectra x wavelengths) float32, a read-only memory mapping of the data
            file: nothing is read before it is used, so datasets larger than memory work.
        wavelengths: the wavelength axis in nm (float32, read-only, mapped as well).
        columns: the names of the per-spectrum metadata columns.
        rows: the per-spectrum metadata, one dict per spectrum with every column (None
            where a spectrum has no value).
        table: the same as a pandas DataFrame when pandas is installed, else `rows`.
        global_metadata: the dataset's other values (without "samples", "wavelengths" and
            "data", which the files' shape gives).
        medium: "air" or "vacuum" as the dataset states it ("wavelengthMedium"), None when
            it does not (such datasets are on the air scale).
    """

    def __init__(self, path, data_path, matrix, columns, rows, global_metadata, use_pandas):
        self.path = path
        self.data_path = data_path
        self._matrix = matrix
        self.columns = columns
        self.rows = rows
        self.global_metadata = global_metadata
        self._use_pandas = use_pandas
        self._frame = None

    # -- reading ---------------------------------------------------------------------
    @classmethod
    def open(cls, path, pandas=None):
        """Opens the dataset at `path` (".qvi" is added when missing) for reading.
        `pandas`: give the table as a DataFrame (default: when pandas is installed).
        Raises DatasetError naming the file when the pair is missing or malformed."""
        meta_path, data_path = _paths(path)
        if not os.path.exists(meta_path):
            raise DatasetError("%s: the dataset does not exist" % meta_path, meta_path)
        meta_fd, data_fd = _files.open_committed_pair(meta_path, data_path)
        try:
            if isinstance(meta_fd, OSError):
                raise DatasetError("Can not open meta file %s: %s"
                                   % (meta_path, _files.reason(meta_fd)), meta_path)
            size = os.fstat(meta_fd).st_size
            if size > MAX_METADATA_BYTES:
                raise DatasetError("Metadata file %s is too large: %d bytes" % (meta_path, size),
                                   meta_path)
            contents = _read_all(meta_fd)
            # A large table follows the JSON text in binary, after a NUL byte.
            split = contents.find(b"\0")
            text = contents if split < 0 else contents[:split]
            if contents:
                try:
                    document = _qtjson.parse(text)
                except _qtjson.JsonError as error:
                    raise DatasetError("%s: Document is not valid: %s" % (meta_path, error),
                                       meta_path) from None
            else:
                document = None
            if not isinstance(document, dict):
                raise DatasetError("%s: Document does not contain valid Object" % meta_path,
                                   meta_path)
            if isinstance(data_fd, OSError):
                raise DatasetError("Cannot open data file %s: %s"
                                   % (data_path, _files.reason(data_fd)), meta_path)
            samples, wavelengths = cls._dimensions(document, meta_path, data_fd, data_path)
            if _COMPACT_KEY in document or split >= 0:
                # The binary table holds a row for every spectrum (checked there).
                columns, rows = _stored_table(document, contents, split, samples, meta_path)
            else:
                data = document.get("data")
                if data is not None and not isinstance(data, list):
                    raise DatasetError('%s: "data" must be an array of objects, not %s'
                                       % (meta_path, _type_name(data)), meta_path)
                data = data or []
                # Zero-width spectra need no data bytes: only their metadata rows back them.
                if wavelengths == 0 and samples > len(data):
                    raise DatasetError("%s declares %d spectra of 0 wavelengths but holds "
                                       "metadata for %d" % (meta_path, samples, len(data)),
                                       meta_path)
                columns, rows = _table(data, samples, meta_path)
            matrix = _mapped(data_fd, samples, wavelengths)
        finally:
            for fd in (meta_fd, data_fd):
                if isinstance(fd, int):
                    os.close(fd)
        global_metadata = {k: v for k, v in document.items() if k not in _RESERVED}
        use_pandas = (_pandas() is not None) if pandas is None else bool(pandas)
        if use_pandas and _pandas() is None:
            raise ImportError("pandas is not installed")
        return cls(meta_path, data_path, matrix, columns, rows, global_metadata, use_pandas)

    @staticmethod
    def _dimensions(document, meta_path, data_fd, data_path):
        samples_value = document.get("samples")
        wavelengths_value = document.get("wavelengths")
        if samples_value is None or wavelengths_value is None:
            raise DatasetError("%s: Can not read number of samples and wavelengths" % meta_path,
                               meta_path)
        samples = _dimension(samples_value)
        wavelengths = _dimension(wavelengths_value)
        if samples is None or wavelengths is None or (
                wavelengths and samples + 1 > (2**63 - 1) // 4 // wavelengths):
            raise DatasetError("Invalid number of samples or wavelengths in %s: %s x %s"
                               % (meta_path, _compact(samples_value),
                                  _compact(wavelengths_value)), meta_path)
        needed = (samples + 1) * wavelengths * 4
        held = os.fstat(data_fd).st_size
        # Shorter than declared: truncated, or another dataset's data file.
        if held < needed:
            raise DatasetError("Data file %s holds %d bytes, but %s declares %d spectra of %d "
                               "wavelengths (%d bytes)" % (data_path, held, meta_path, samples,
                                                           wavelengths, needed), meta_path)
        return samples, wavelengths

    # -- access ----------------------------------------------------------------------
    @property
    def spectra(self):
        return self._matrix[1:]

    @property
    def wavelengths(self):
        return self._matrix[0]

    @property
    def shape(self):
        """(spectra, wavelengths)."""
        return (self._matrix.shape[0] - 1, self._matrix.shape[1])

    def __len__(self):
        return self.shape[0]

    @property
    def table(self):
        if not self._use_pandas:
            return self.rows
        if self._frame is None:
            self._frame = _pandas().DataFrame(self.rows, columns=self.columns)
        return self._frame

    @property
    def medium(self):
        return _medium_of(self.global_metadata, self.path)

    def close(self):
        """Drops this object's mapping (views taken from it stay valid)."""
        self._matrix = np.zeros((1, 0), dtype=np.float32)
        self._frame = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return "<Dataset %s: %d spectra of %d wavelengths>" % ((self.path,) + self.shape)

    # -- writing ---------------------------------------------------------------------
    @classmethod
    def create(cls, path, wavelengths, spectra, metadata=None, global_metadata=None,
               medium=None, overwrite=False):
        """Writes a new dataset at `path` (".qvi" added when missing) and opens it.

        wavelengths: 1-D, the axis in nm; spectra: 2-D, one row per spectrum (converted to
        float32; a finite value beyond float32's range is an error); metadata: one dict per
        spectrum, or a pandas DataFrame (missing values and NaN are written as null);
        global_metadata: a dict of the dataset's own values; medium: "air" or "vacuum".
        Values are None, booleans, numbers (integers up to 2^53), texts, lists and dicts of
        those. An existing dataset is replaced only with overwrite=True; the new files are
        written beside it and moved into place when complete, as the C++ writer does.
        """
        meta_path, data_path = _paths(path)
        if "\0" in meta_path:
            raise DatasetError("Can not save to %r: the name contains a NUL character"
                               % meta_path, meta_path)
        if os.path.basename(meta_path) == ".qvi":
            raise DatasetError("%s names no dataset file" % meta_path, meta_path)
        axis = _float32(wavelengths, "wavelengths", 1, meta_path)
        matrix = np.asanyarray(spectra)
        if not (np.issubdtype(matrix.dtype, np.number) or matrix.dtype == np.bool_):
            raise DatasetError("Can not save %s: spectra must be an array of numbers, not %s"
                               % (meta_path, matrix.dtype), meta_path)
        if matrix.ndim != 2 or matrix.shape[1] != axis.shape[0]:
            raise DatasetError("Can not save %s: spectra must be 2-D with one value per "
                               "wavelength (%d), not of shape %s"
                               % (meta_path, axis.shape[0], matrix.shape), meta_path)
        columns, rows = _metadata_rows(metadata, matrix.shape[0], meta_path)
        top = _global_values(global_metadata, medium, meta_path)
        text = _qtjson.dataset_text(top, matrix.shape[0], axis.shape[0], columns, rows)
        _write_pair(meta_path, data_path, axis, matrix, text, overwrite)
        return cls.open(meta_path)


def _float32(values, what, ndim, path):
    array = np.asanyarray(values)
    if array.ndim != ndim or not (np.issubdtype(array.dtype, np.number)
                                  or array.dtype == np.bool_):
        raise DatasetError("Can not save %s: %s must be a %d-D array of numbers"
                           % (path, what, ndim), path)
    with np.errstate(over="ignore"):
        converted = array.astype(np.float32)
    _check_range(array, converted, what, path)
    return converted


def _check_range(array, converted, what, path, first_row=0):
    """A finite value that float32 can not hold is an error, not an infinity."""
    if array.dtype == np.float32 or not np.issubdtype(array.dtype, np.floating):
        return
    bad = np.isinf(converted) & np.isfinite(array)
    if bad.any():
        where = tuple(int(i) for i in np.argwhere(bad)[0])
        shown = (where[0] + first_row,) + where[1:]
        raise DatasetError("Can not save %s: %s%s = %r is beyond the range of 32-bit floats"
                           % (path, what, list(shown), float(array[where])), path)


def _cell(value, where, path):
    """`value` as a JSON-able cell, or DatasetError naming `where`."""
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, np.generic):
        return _cell(value.item(), where, path)
    if isinstance(value, numbers.Integral):
        if abs(int(value)) > _EXACT_INTEGER:
            raise DatasetError("Can not save %s: %s is %d, beyond 2^53 (numbers are stored as "
                               "doubles)" % (path, where, value), path)
        return int(value)
    if isinstance(value, numbers.Real):
        value = float(value)
        return value if math.isfinite(value) else None
    if isinstance(value, np.ndarray):
        return _cell(value.tolist(), where, path)
    if isinstance(value, (list, tuple)):
        return [_cell(v, where, path) for v in value]
    if isinstance(value, dict):
        result = {}
        for key, item in value.items():
            if not isinstance(key, str):
                raise DatasetError("Can not save %s: %s has the key %r, which is not a text"
                                   % (path, where, key), path)
            result[key] = _cell(item, where, path)
        return result
    raise DatasetError("Can not save %s: %s is %r, which is not a metadata value (None, "
                       "bool, number, text, list or dict)" % (path, where, value), path)


def _metadata_rows(metadata, samples, path):
    if metadata is None:
        return [], [{} for _ in range(samples)]
    pandas = _pandas()
    if pandas is not None and isinstance(metadata, pandas.DataFrame):
        frame = metadata.astype(object).where(metadata.notna(), None)
        metadata = frame.to_dict("records")
    metadata = list(metadata)
    if len(metadata) != samples:
        raise DatasetError("Can not save %s: %d metadata rows for %d spectra"
                           % (path, len(metadata), samples), path)
    columns = {}
    rows = []
    for index, row in enumerate(metadata):
        if not isinstance(row, dict):
            raise DatasetError("Can not save %s: metadata row %d is not a dict" % (path, index),
                               path)
        cells = {}
        for name, value in row.items():
            if not isinstance(name, str) or not name or ":" in name or ";" in name:
                raise DatasetError("Can not save %s: the column name %r must be a non-empty "
                                   "text without ':' or ';'" % (path, name), path)
            columns.setdefault(name, None)
            cells[name] = _cell(value, "row %d, column %r" % (index, name), path)
        rows.append(cells)
    return list(columns), rows


def _global_values(global_metadata, medium, path):
    top = {}
    for key, value in (global_metadata or {}).items():
        if not isinstance(key, str):
            raise DatasetError("Can not save %s: the global key %r is not a text" % (path, key),
                               path)
        if key in _RESERVED:
            raise DatasetError('Can not save %s: "%s" is given by the arrays, not a global value'
                               % (path, key), path)
        top[key] = _cell(value, "the global value %r" % key, path)
    if medium is not None:
        top[_MEDIUM_KEY] = medium
    _medium_of(top, path)
    return top


def _write_pair(meta_path, data_path, axis, matrix, text, overwrite):
    target_meta = os.path.abspath(meta_path)
    folder = os.path.dirname(target_meta)
    for existing in (target_meta, data_path):
        if os.path.lexists(existing) and not os.path.isfile(existing):
            raise DatasetError("Can not save to %s: it is not a regular file" % existing,
                               meta_path)
    if not overwrite and (os.path.exists(target_meta) or os.path.exists(data_path)):
        raise DatasetError("Can not save to %s: the dataset exists (overwrite=True replaces "
                           "it)" % target_meta, meta_path)
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise DatasetError("Can not save to %s: can not create the folder %s: %s"
                           % (target_meta, folder, _files.reason(error)), meta_path) from None
    _files.sweep_temporaries(folder)
    # The data file first, locked, so that a sweeper never takes a pair being written.
    fd = -1
    for _ in range(16):
        base = _files.temporary_base(target_meta[:-4])
        fd = _files.create_locked(base + ".qvd")
        if fd >= 0:
            break
    if fd < 0:
        raise DatasetError("Can not create a temporary data file in %s" % folder, meta_path)
    temporary_meta, temporary_data = base + ".qvi", base + ".qvd"
    moved_data = False
    turn = _files.TargetLock(target_meta)
    try:
        _write_spectra(fd, axis, matrix, meta_path)
        os.fsync(fd)
        meta_fd = os.open(temporary_meta, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC,
                          0o666)
        try:
            _files.write_all(meta_fd, text)
            os.fsync(meta_fd)
        finally:
            os.close(meta_fd)
        # Writers of one target take turns from the first move to the last, so the target
        # is always one writer's pair.
        turn.acquire()
        for stale in _files.interrupted_commits(target_meta):
            os.remove(stale)
        os.replace(temporary_data, data_path)
        moved_data = True
        # From here the target's data file is the new one: the metadata must follow.
        os.replace(temporary_meta, target_meta)
        _files.sync_folder(folder)
    except BaseException as error:
        if not moved_data:
            _files._remove(temporary_meta)  # metadata first: a lone one means a commit
            _files._remove(temporary_data)
        if isinstance(error, OSError):
            raise DatasetError("Can not write dataset %s: %s"
                               % (target_meta, _files.reason(error)), meta_path) from None
        raise
    finally:
        turn.release()
        os.close(fd)


def _write_spectra(fd, axis, matrix, path):
    _files.write_all(fd, np.ascontiguousarray(axis, dtype=np.float32))
    rows = max(1, _WRITE_BLOCK_BYTES // max(1, 4 * matrix.shape[1]))
    for first in range(0, matrix.shape[0], rows):
        block = np.asanyarray(matrix[first:first + rows])
        with np.errstate(over="ignore"):
            converted = np.ascontiguousarray(block, dtype=np.float32)
        _check_range(block, converted, "spectra", path, first)
        _files.write_all(fd, converted)
