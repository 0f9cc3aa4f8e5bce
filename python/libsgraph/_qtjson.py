"""JSON as the C++ side (Qt 5.15 and its duplicate-key check) reads and writes it.

Reading takes what Qt takes, which is not quite JSON: a key given twice in one object is
refused (Qt would keep one of the values without a word), and so are NaN and Infinity,
numbers that overflow or underflow a double, text that is not UTF-8 and nesting beyond
1024 levels; numbers such as "1." and ".5" and raw control characters in texts are taken.

Writing gives the bytes of QJsonDocument::toJson(Indented): keys sorted by UTF-16 code
units, four spaces per level, whole numbers up to 2^53 without a fraction, others in the
shortest form that reads back as the same double, non-finite numbers as null. A dataset
written here is byte for byte what the C++ writer writes for the same values.
"""
import decimal
import itertools
import json
import math
import re
import sys

_INT64_MAX = 2**63 - 1
_EXACT_INTEGER = 2.0**53
_MAX_NESTING = 1024  # Qt's limit
_CONTAINERS = (dict, list)


class JsonError(ValueError):
    """A fault of the text at 1-based `line` and `column` (characters)."""

    def __init__(self, message, line, column):
        super().__init__("line %d, column %d: %s" % (line, column, message))
        self.reason = message
        self.line = line
        self.column = column


def _position(text, index):
    """Line and column (1-based, in characters) of character `index` of `text`."""
    line = text.count("\n", 0, index) + 1
    start = text.rfind("\n", 0, index) + 1
    return line, index - start + 1


class _DuplicateKey(Exception):
    def __init__(self, key):
        super().__init__(key)
        self.key = key


def _object(pairs):
    result = dict(pairs)
    if len(result) != len(pairs):
        seen = set()
        for key, _ in pairs:
            if key in seen:
                raise _DuplicateKey(key)
            seen.add(key)
    return result


def _object_nul(pairs):
    # Qt takes keys that agree up to a NUL for one key: refused alike.
    result = _object(pairs)
    shortened = {key.split("\0", 1)[0] for key in result}
    if len(shortened) != len(result):
        seen = set()
        for key, _ in pairs:
            short = key.split("\0", 1)[0]
            if short in seen:
                raise _DuplicateKey(short)
            seen.add(short)
    return result


def _constant(name):
    raise ValueError("illegal number %s" % name)


_NONZERO_DIGIT = re.compile(r"[1-9]")


def _float(text):
    value = float(text)
    # Qt refuses a number that overflows to infinity or underflows to zero.
    if math.isinf(value) or (value == 0.0 and _NONZERO_DIGIT.search(text.split("e")[0]
                                                                      .split("E")[0])):
        raise ValueError("illegal number %s" % text)
    return value


def _int(text):
    value = int(text)
    # Beyond 64 bits Qt reads a double.
    if -_INT64_MAX - 1 <= value <= _INT64_MAX:
        return value
    return _float(text)


# Qt's number grammar is wider than JSON's: "1.", ".5", "-.5", "1.e5" are numbers to it.
_STRING_OR_NUMBER = re.compile(
    r'"(?:[^"\\]|\\.)*"|(?=[-.0-9])(-?)(0|[1-9][0-9]*)?(?:\.([0-9]*))?([eE][-+]?[0-9]*)?',
    re.DOTALL)


def _strict_number(match):
    text = match.group(0)
    if text.startswith('"') or not text:
        return text
    sign, whole, fraction, exponent = match.groups()
    if not (whole or fraction) or exponent in ("e", "E", "e+", "e-", "E+", "E-"):
        return text  # not a number to Qt either
    if fraction is None:
        return text
    return sign + (whole or "0") + "." + (fraction or "0") + (exponent or "")


def _frame_depth():
    frame, depth = sys._getframe(), 0
    while frame is not None:
        frame, depth = frame.f_back, depth + 1
    return depth


def _children(item):
    return item.values() if isinstance(item, dict) else item


def _too_deep(document, limit):
    """Whether containers nest deeper than `limit` (the document itself is level 1)."""
    level, depth = [document], 1
    while level:
        if depth > limit:
            return True
        # Whole levels at C speed: a table's rows are one level.
        values = list(itertools.chain.from_iterable(map(_children, level)))
        level = list(itertools.compress(values, map(isinstance, values,
                                                    itertools.repeat(_CONTAINERS))))
        depth += 1
    return False


# Digits as "0", points as "d", exponent letters as "e", all else blank: which numbers the
# text can hold is then found by plain substring searches.
_NUMBER_SHAPES = bytearray(b" " * 256)
_NUMBER_SHAPES[ord("0"):ord("9") + 1] = b"0" * 10
_NUMBER_SHAPES[ord(".")] = ord("d")
_NUMBER_SHAPES[ord("e")] = _NUMBER_SHAPES[ord("E")] = ord("e")
_NUMBER_SHAPES = bytes(_NUMBER_SHAPES)


def _loads(text, data):
    """json.loads with the checks Qt makes; the number hooks (a Python call per number)
    only where the text may hold a number they change: an exponent (overflow, underflow),
    hundreds of digits, or an integer beyond 64 bits."""
    pairs = _object_nul if "\0" in text or "\\u0000" in text else _object
    hooks = {}
    shapes = data.translate(_NUMBER_SHAPES)
    if b"0e" in shapes or b"de" in shapes or b"0" * 300 in shapes:
        hooks["parse_float"] = _float
    if b"0" * 19 in shapes:
        hooks["parse_int"] = _int
    return json.loads(text, object_pairs_hook=pairs, parse_constant=_constant, strict=False,
                      **hooks)


def _duplicate_offset(text):
    """Index of the second opening quote of the first key given twice in one object, or
    -1 (the position for the message; only called once a duplicate is known)."""
    stack = []  # per open bracket: None for an array, else [expect_key, keys]
    i = 0
    size = len(text)
    while i < size:
        c = text[i]
        if c == '"':
            start = i
            i += 1
            while i < size and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
            if stack and stack[-1] is not None and stack[-1][0]:
                frame = stack[-1]
                frame[0] = False
                key = json.loads(text[start:i + 1], strict=False).split("\0", 1)[0]
                if key in frame[1]:
                    return start
                frame[1].add(key)
        elif c in "{[":
            stack.append([True, set()] if c == "{" else None)
        elif c in "}]":
            if stack:
                stack.pop()
        elif c == "," and stack and stack[-1] is not None:
            stack[-1][0] = True
        i += 1
    return -1


def parse(data):
    """The value of JSON `data` (bytes) as Qt 5.15 reads it (numbers such as "1." and raw
    control characters in texts are accepted, containers nest at most 1024 deep); raises
    JsonError where the C++ reader refuses the text."""
    # Qt skips a UTF-8 byte order mark.
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        good = data[:error.start].decode("utf-8")
        line, column = _position(good, len(good))
        raise JsonError("the text is not UTF-8", line, column) from None
    # Python's parser counts nesting against the recursion limit: leave room for Qt's.
    limit = sys.getrecursionlimit()
    needed = _frame_depth() + _MAX_NESTING + 100
    if limit < needed:
        sys.setrecursionlimit(needed)
    try:
        try:
            document = _loads(text, data)
        except json.JSONDecodeError as first:
            strict = _STRING_OR_NUMBER.sub(_strict_number, text)
            if strict == text:
                raise
            try:
                document = _loads(strict, strict.encode("utf-8", "surrogatepass"))
            except json.JSONDecodeError:
                raise first from None
    except _DuplicateKey as duplicate:
        line, column = _position(text, max(0, _duplicate_offset(text)))
        raise JsonError('key "%s" given twice in one object' % duplicate.key, line,
                        column) from None
    except json.JSONDecodeError as error:
        raise JsonError(error.msg, error.lineno, error.colno) from None
    except ValueError as error:
        # From the number and constant hooks, which know no position.
        raise JsonError(str(error), 1, 1) from None
    except RecursionError:
        raise JsonError("too deeply nested document", 1, 1) from None
    finally:
        if limit < needed:
            sys.setrecursionlimit(limit)
    if text.count("[") + text.count("{") > _MAX_NESTING and _too_deep(document, _MAX_NESTING):
        raise JsonError("too deeply nested document", 1, 1)
    return document


# ---------------------------------------------------------------------------------------
# writing

_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
            "\t": "\\t"}
_NEEDS_ESCAPE = re.compile('["\\\\\x00-\x1f\ud800-\udfff]')


def _escape(match):
    c = match.group(0)
    return _ESCAPES.get(c) or "\\u%04x" % ord(c)


def string(text):
    """A quoted string with Qt's escapes (lone surrogates as \\uXXXX escapes)."""
    return '"' + _NEEDS_ESCAPE.sub(_escape, text) + '"'


def sort_key(key):
    """QJsonObject's key order: UTF-16 code units."""
    return key.encode("utf-16-be", "surrogatepass")


def _shortest(value, fmt):
    """`value` (finite) as Qt's QByteArray::number(value, fmt, FloatingPointShortest)
    writes it for fmt 'g', or 'f' for whole numbers."""
    sign = "-" if math.copysign(1.0, value) < 0 else ""
    # repr gives the shortest digits that read back as the same double, as Qt's writer.
    _, places, scale = decimal.Decimal(repr(abs(value))).as_tuple()
    digits = "".join(map(str, places))
    trimmed = digits.rstrip("0")
    if trimmed:
        exponent = scale + len(digits) - 1  # of the first digit, as in "d.ddde+xx"
        digits = trimmed
    else:
        digits, exponent = "0", 0
    n = len(digits)
    point = exponent + 1  # digits before the decimal point
    if fmt == "g":
        cutoff = n + (6 if point > 100 else 5) + (1 if n > point else 0) if point > 0 else 6
        if point < -3 or point > cutoff:
            mantissa = digits[0] + ("." + digits[1:] if n > 1 else "")
            return "%s%se%s%02d" % (sign, mantissa, "+" if exponent >= 0 else "-", abs(exponent))
    if point <= 0:
        return sign + "0." + "0" * -point + digits
    if point < n:
        return sign + digits[:point] + "." + digits[point:]
    return sign + digits + "0" * (point - n)


def number(value):
    """A number as Qt writes a double: whole ones up to 2^53 as integers, non-finite as
    null."""
    value = float(value)
    if not math.isfinite(value):
        return "null"
    magnitude = abs(value)
    whole = math.trunc(value) == value
    if whole and magnitude <= _EXACT_INTEGER:
        return str(int(value))
    return _shortest(value, "f" if whole and magnitude < 2.0**64 else "g")


def value(item, depth):
    """`item` (None, bool, int, float, str, list, tuple, dict) at nesting `depth`."""
    if item is None:
        return "null"
    if item is True:
        return "true"
    if item is False:
        return "false"
    if isinstance(item, (int, float)):
        return number(item)
    if isinstance(item, str):
        return string(item)
    inner = " " * (4 * (depth + 1))
    if isinstance(item, (list, tuple)):
        parts = [inner + value(element, depth + 1) for element in item]
        body = ",\n".join(parts) + "\n" if parts else ""
        return "[\n" + body + " " * (4 * depth) + "]"
    if isinstance(item, dict):
        parts = [inner + string(key) + ": " + value(item[key], depth + 1)
                 for key in sorted(item, key=sort_key)]
        body = ",\n".join(parts) + "\n" if parts else ""
        return "{\n" + body + " " * (4 * depth) + "}"
    raise TypeError("%r can not be written as JSON" % (item,))


def dataset_text(global_metadata, samples, wavelengths, columns, rows):
    """The metadata file of a dataset: the global values, the dimensions and one object
    per spectrum with every column (null where a row has no value), as the C++ writer
    lays it out. `rows` holds `samples` dicts."""
    top = dict(global_metadata)
    top["samples"] = samples
    top["wavelengths"] = wavelengths
    top["data"] = []
    parts = []
    for key in sorted(top, key=sort_key):
        if key != "data":
            parts.append("    " + string(key) + ": " + value(top[key], 1))
            continue
        if not rows:
            parts.append('    "data": [\n    ]')
            continue
        keys = [("            " + string(column) + ": ", column)
                for column in sorted(columns, key=sort_key)]
        objects = []
        for row in rows:
            cells = [line + value(row.get(column), 3) for line, column in keys]
            body = ",\n".join(cells) + "\n" if cells else ""
            objects.append("        {\n" + body + "        }")
        parts.append('    "data": [\n' + ",\n".join(objects) + "\n    ]")
    return ("{\n" + ",\n".join(parts) + "\n}\n").encode("utf-8", "surrogatepass")
