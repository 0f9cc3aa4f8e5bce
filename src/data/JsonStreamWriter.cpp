/*
 * Writes JSON text straight into a byte array, in the layout of QJsonDocument's indented output,
 * without building QJson objects. JsonRowWriter prepares each column's key line once, sorted by
 * name, and writes one object per row through a JsonStreamWriter on the same buffer. For each
 * cell, plain writes the common types directly. On any other type, value cuts the partial output,
 * and converted passes the cell to QJsonValue::fromVariant and re-indents Qt's text. Doubles are
 * written by formatShortest in the digit forms that the comments below give as Qt's.
 */
#include "data/JsonStreamWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

char* escapeUnit(char* cursor, ushort unit) {
    *cursor++ = '\\';
    *cursor++ = 'u';
    *cursor++ = kHexDigits[(unit >> 12) & 0xf];
    *cursor++ = kHexDigits[(unit >> 8) & 0xf];
    *cursor++ = kHexDigits[(unit >> 4) & 0xf];
    *cursor++ = kHexDigits[unit & 0xf];
    return cursor;
}

}  // namespace

int formatShortest(double value, char format, char* out) {
    // The shortest round-trip digits in the form "-d.ddde+xx", which is already Qt's
    // exponent form (at least two exponent digits).
    char scientific[32];
    char* const end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific)
                          .ptr;
    char* const e = std::find(scientific, end, 'e');
    int exponent = 0;
    // from_chars does not accept a leading '+', so that sign of a positive exponent is skipped.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    char digits[24];
    // Only the significant digits are kept: "-1.2345e+02" gives digits 12345, n 5, exponent 2 and
    // point 3.
    char* const digitsEnd =
        std::remove_copy_if(scientific, e, digits, [](char c) { return c == '-' || c == '.'; });
    const int n = int(digitsEnd - digits);
    const int point = exponent + 1;  // digits before the decimal point

    // Qt's choice for 'g': the exponent form below 1e-4, and where it is shorter than the
    // plain one (on a tie the plain one), as Qt counts their lengths.
    if (format == 'g') {
        // Example: 1.5e+20 has n 2 and point 21, past the cutoff of 7, so it stays in exponent
        // form. So does 1.2e-05, whose point is -4. 0.00012, with point -3, is written plainly.
        const int cutoff = point > 0 ? n + (point > 100 ? 6 : 5) + (n > point ? 1 : 0) : 6;
        if (point < -3 || point > cutoff)
            return int(std::copy(scientific, end, out) - out);
    }
    char* o = out;
    if (scientific[0] == '-')
        *o++ = '-';
    // 0.00012 gives "0.", three zeros for -point, then 12; 123.45 takes the middle case; 1e+18
    // with 'f' gives 1 and eighteen zeros.
    if (point <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -point, '0');
        o = std::copy(digits, digitsEnd, o);
    } else if (point < n) {
        o = std::copy(digits, digits + point, o);
        *o++ = '.';
        o = std::copy(digits + point, digitsEnd, o);
    } else {
        o = std::copy(digits, digitsEnd, o);
        o = std::fill_n(o, point - n, '0');
    }
    return int(o - out);
}

void JsonStreamWriter::string(const QString& text) {
    // Room for the worst case (six bytes per UTF-16 unit); the unused end is cut off.
    const int start = out.size();
    // A UTF-16 unit becomes at most six bytes, as an escape, and a surrogate pair gives four bytes
    // for two units.
    out.resize(start + 2 + 6 * text.size());
    // The cursor is taken after the resize, because resizing can move the data.
    char* cursor = out.data() + start;
    *cursor++ = '"';
    const ushort* source = text.utf16();
    const ushort* const end = source + text.size();
    while (source != end) {
        const ushort unit = *source++;
        if (unit < 0x80) {
            if (unit >= 0x20 && unit != '"' && unit != '\\') {
                *cursor++ = char(unit);
                continue;
            }
            switch (unit) {
                case '"':
                    *cursor++ = '\\';
                    *cursor++ = '"';
                    break;
                case '\\':
                    *cursor++ = '\\';
                    *cursor++ = '\\';
                    break;
                case '\b':
                    *cursor++ = '\\';
                    *cursor++ = 'b';
                    break;
                case '\f':
                    *cursor++ = '\\';
                    *cursor++ = 'f';
                    break;
                case '\n':
                    *cursor++ = '\\';
                    *cursor++ = 'n';
                    break;
                case '\r':
                    *cursor++ = '\\';
                    *cursor++ = 'r';
                    break;
                case '\t':
                    *cursor++ = '\\';
                    *cursor++ = 't';
                    break;
                default:
                    cursor = escapeUnit(cursor, unit);
            }
        } else if (unit < 0x800) {
            *cursor++ = char(0xc0 | (unit >> 6));
            *cursor++ = char(0x80 | (unit & 0x3f));
        } else if (!QChar::isSurrogate(unit)) {
            *cursor++ = char(0xe0 | (unit >> 12));
            *cursor++ = char(0x80 | ((unit >> 6) & 0x3f));
            *cursor++ = char(0x80 | (unit & 0x3f));
        } else if (QChar::isHighSurrogate(unit) && source != end &&
                   QChar::isLowSurrogate(*source)) {
            // A high surrogate followed by a low one is one code point above U+FFFF, which is
            // written as four bytes.
            const uint code = QChar::surrogateToUcs4(unit, *source++);
            *cursor++ = char(0xf0 | (code >> 18));
            *cursor++ = char(0x80 | ((code >> 12) & 0x3f));
            *cursor++ = char(0x80 | ((code >> 6) & 0x3f));
            *cursor++ = char(0x80 | (code & 0x3f));
        } else {
            // Not valid UTF-16: Qt writes the unit as an escape instead of invalid UTF-8.
            cursor = escapeUnit(cursor, unit);
        }
    }
    *cursor++ = '"';
    // Cuts the buffer back from the worst-case size to what was written.
    out.resize(int(cursor - out.constData()));
}

void JsonStreamWriter::number(double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Whole numbers up to 2^53 are exact integers in QJsonValue (-0.0 becomes 0).
    const double magnitude = std::fabs(value);
    // -0.0 counts as whole, and qint64 turns it into 0; 3.0 is written as "3".
    const bool whole = std::trunc(value) == value;
    if (whole && magnitude <= 9007199254740992.0) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, qint64(value));
        out.append(digits, int(result.ptr - digits));
        return;
    }
    // Beyond, Qt writes the shortest digits: without an exponent while the magnitude is a
    // whole number below 2^64, with one otherwise.
    char text[32];
    // Example: 1e18 is whole and below 2^64, so 'f' writes 1 and 18 zeros; 2.5 takes 'g' and is
    // written as 2.5.
    out.append(
        text, formatShortest(value, whole && magnitude < 18446744073709551616.0 ? 'f' : 'g', text));
}

bool JsonStreamWriter::value(const QVariant& value, int depth) {
    // plain may have written part of a list or map before meeting a type it does not handle.
    // Truncating to the mark removes that part before the whole value is written again.
    const int mark = out.size();
    if (plain(value, depth))
        return true;
    out.truncate(mark);
    return converted(value, depth);
}

// The types of a metadata table written here; every number type goes through double as in
// QJsonValue::fromVariant, also inside lists and maps. Anything else (at any depth) makes
// the caller hand the whole value to Qt.
bool JsonStreamWriter::plain(const QVariant& value, int depth) {
    switch (value.userType()) {
        case QMetaType::UnknownType:
            out += "null";
            return true;
        case QMetaType::Bool:
            out += value.toBool() ? "true" : "false";
            return true;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Float:
        case QMetaType::Double:
            number(value.toDouble());
            return true;
        case QMetaType::QString:
            // The type id was checked just above, so the cast matches the stored type.
            string(*static_cast<const QString*>(value.constData()));
            return true;
        case QMetaType::QStringList: {
            const QStringList& list = *static_cast<const QStringList*>(value.constData());
            out += "[\n";
            for (int i = 0; i < list.size(); ++i) {
                if (i > 0)
                    out += ",\n";
                indent(depth + 1);
                string(list[i]);
            }
            if (!list.isEmpty())
                out += '\n';
            indent(depth);
            out += ']';
            return true;
        }
        case QMetaType::QVariantList: {
            const QVariantList& list = *static_cast<const QVariantList*>(value.constData());
            out += "[\n";
            for (int i = 0; i < list.size(); ++i) {
                if (i > 0)
                    out += ",\n";
                indent(depth + 1);
                // One unsupported element fails the whole list, and value then writes the list
                // again through Qt.
                if (!plain(list[i], depth + 1))
                    return false;
            }
            if (!list.isEmpty())
                out += '\n';
            indent(depth);
            out += ']';
            return true;
        }
        case QMetaType::QVariantMap: {
            // A map's order (QString's, by UTF-16 units) is the order of QJsonObject's keys.
            const QVariantMap& map = *static_cast<const QVariantMap*>(value.constData());
            out += "{\n";
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (it != map.cbegin())
                    out += ",\n";
                indent(depth + 1);
                string(it.key());
                out += ": ";
                if (!plain(it.value(), depth + 1))
                    return false;
            }
            if (!map.isEmpty())
                out += '\n';
            indent(depth);
            out += '}';
            return true;
        }
        default:
            return false;
    }
}

bool JsonStreamWriter::converted(const QVariant& value, int depth) {
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isUndefined())
        return false;
    // A QJsonDocument holds only an array or object, so a scalar is wrapped in a one-element
    // compact array and the brackets are cut off: ["abc"] gives "abc".
    if (!json.isArray() && !json.isObject()) {
        const QByteArray text = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
        out.append(text.constData() + 1, text.size() - 2);  // without the array's brackets
        return true;
    }
    const QByteArray text = json.isArray() ? QJsonDocument(json.toArray()).toJson()
                                           : QJsonDocument(json.toObject()).toJson();
    // Qt wrote it at depth 0 with a final line break; every line after the first moves in.
    const QByteArray shift(4 * depth, ' ');
    int from = 0;
    for (;;) {
        const int lineEnd = text.indexOf('\n', from);
        if (lineEnd < 0 || lineEnd == text.size() - 1) {
            out.append(text.constData() + from, text.size() - 1 - from);
            return true;
        }
        out.append(text.constData() + from, lineEnd + 1 - from);
        out += shift;
        from = lineEnd + 1;
    }
}

JsonRowWriter::JsonRowWriter(const QStringList& columns, int depth) : depth(depth) {
    std::vector<int> order(std::size_t(columns.size()));
    for (int i = 0; i < columns.size(); ++i)
        order[std::size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&columns](int a, int b) { return columns[a] < columns[b]; });
    // Stable sorting keeps insertion order among equal names. Example: columns b, a, b give order
    // 1, 0, 2; column 0 gives way to column 2, which leaves keys a (1) and b (2).
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Of columns with one name, the last inserted decides.
        if (i + 1 < order.size() && columns[order[i]] == columns[order[i + 1]])
            continue;
        // Each key line holds the indent, the quoted name and ": ", built once so that rows only
        // copy it.
        QByteArray line(4 * (depth + 1), ' ');
        JsonStreamWriter(line).string(columns[order[i]]);
        line += ": ";
        keys.push_back(Key{order[i], line});
    }
}

void JsonRowWriter::append(QByteArray& out, const QVector<QVariant>& cells) const {
    static const QVariant missing;
    JsonStreamWriter writer(out);
    out += "{\n";
    bool any = false;
    for (const Key& key : keys) {
        // The mark comes before the comma, so a cell that cannot be written is removed together
        // with its comma and key.
        const int mark = out.size();
        if (any)
            out += ",\n";
        out += key.line;
        // A row shorter than the column list writes null for the cells it lacks.
        if (!writer.value(key.column < cells.size() ? cells[key.column] : missing, depth + 1)) {
            out.truncate(mark);
            continue;
        }
        any = true;
    }
    if (any)
        out += '\n';
    out.append(4 * depth, ' ');
    out += '}';
}
