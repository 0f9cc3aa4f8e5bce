/*
 * Reads and writes the text form of wavelength intervals, merges overlapping ones and maps them
 * onto the sample indexes of a wavelength axis. rangesFromText scans the characters into fields
 * and records while tracking quotes, then readRecord turns each record into a Range through
 * readBound and decodeQuoted. The index functions all go through firstGreater, which compares
 * bounds as floats via asFloatBound, and rangeOutsideAxis converts its bounds the same way, so
 * both work on the same float values.
 */
#include "data/Ranges.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "data/TextQuoting.h"

namespace {

// quoted is set when the field began with a double quote; readBound then refuses the field as a
// number and readRecord unquotes it as a name.
struct Field {
    QString text;
    bool quoted = false;
};

// Undoes the quoting of rangesToText in one left-to-right pass. Backslash-n and
// backslash-t, which texts written before kept tabs and line feeds as, become them again;
// rangesToText itself never writes a lone backslash (it doubles every one).
QString decodeQuoted(const QString& token) {
    QString result;
    result.reserve(token.size());
    // The closing quote is dropped only when one is present; starting at 1 always skips the
    // opening quote.
    const int end =
        token.endsWith(QLatin1Char('"')) && token.size() >= 2 ? token.size() - 1 : token.size();
    for (int i = 1; i < end; ++i) {
        const QChar c = token[i];
        // A backslash just before the closing quote has nothing left to escape and is kept as it
        // is.
        if (c != QLatin1Char('\\') || i + 1 >= end) {
            result += c;
            continue;
        }
        const QChar next = token[++i];
        if (next == QLatin1Char('n'))
            result += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            result += QLatin1Char('\t');
        else if (next == QLatin1Char('\\') || next == QLatin1Char('"'))
            result += next;
        else
            result += QLatin1Char('\\') + QString(next);
    }
    return result;
}

QString describe(const QString& record) {
    return QStringLiteral("Invalid range \"%1\"").arg(record);
}

// A bound is read as a double: "inf" and "-inf" are bounds (beyond every wavelength), NaN
// is none.
double readBound(const Field& field, const QString& record, const char* which) {
    bool ok = false;
    // A quoted field leaves ok false, so it is refused as a bound even when its text would parse
    // as a number.
    const double value = field.quoted ? 0.0 : field.text.toDouble(&ok);
    if (!ok || std::isnan(value))
        throw std::invalid_argument(QStringLiteral("%1: the %2 \"%3\" is not a number")
                                        .arg(describe(record), QLatin1String(which), field.text)
                                        .toStdString());
    return value;
}

Range readRecord(const QString& record, const QVector<Field>& fields) {
    if (fields.size() < 2)
        throw std::invalid_argument(
            QStringLiteral("%1: a range needs a start and an end separated by \":\"")
                .arg(describe(record))
                .toStdString());
    // The bounds keep the order they were given in; only mergeRanges orients them.
    Range range(readBound(fields[0], record, "start"), readBound(fields[1], record, "end"));
    QStringList nameParts;
    for (int f = 2; f < fields.size(); ++f)
        nameParts << (fields[f].quoted ? decodeQuoted(fields[f].text) : fields[f].text);
    // Unquoted name fields were split at every ":", so joining restores them: "1:2:a:b" gives the
    // name "a:b", and so does "1:2:a::b", since its empty field was dropped.
    range.name = nameParts.join(QLatin1Char(':'));
    return range;
}

// Interval bounds compared as 32-bit floats, as the wavelengths are stored; bounds beyond
// the float range become infinite rather than undefined.
float asFloatBound(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

std::size_t firstGreater(const float* wavelengths, std::size_t n, double bound) {
    const float limit = asFloatBound(bound);
    // A plain scan: the first greater wavelength also on an axis that is not monotonic.
    return std::size_t(
        std::find_if(wavelengths, wavelengths + n, [limit](float w) { return w > limit; }) -
        wavelengths);
}

}  // namespace

QString rangesToText(const Ranges& ranges, int decimals) {
    QString text;
    for (const Range& range : ranges) {
        text += QString::number(range.start, 'f', decimals);
        text += QLatin1Char(':');
        text += QString::number(range.end, 'f', decimals);
        text += QLatin1Char(':');
        text += quoteName(range.name);
        text += QLatin1Char(';');
    }
    return text;
}

Ranges rangesFromText(const QString& text) {
    Ranges ranges;
    QVector<Field> fields;
    Field field;
    QString record;
    bool inQuotes = false;
    // Only empty fields and records are dropped: blanks belong to the field (a name
    // keeps them; a bound is read as a number around them).
    const auto endField = [&] {
        // Empty fields vanish, so "1::2:x" reads as three fields. A quoted empty name still holds
        // its two quote characters, so it is kept and decodes to an empty name.
        if (!field.text.isEmpty())
            fields.append(field);
        field = Field();
    };
    const auto endRecord = [&] {
        endField();
        // A record made only of separators, such as the empty one in ";;", has no fields and adds
        // no range.
        if (!fields.isEmpty())
            ranges.append(readRecord(record, fields));
        fields.clear();
        record.clear();
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            field.text += c;
            record += c;
            // Inside quotes a backslash carries the next character with it unexamined, so an
            // escaped quote does not close the name; both characters stay for decodeQuoted.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                field.text += text[i + 1];
                record += text[++i];
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            }
            continue;
        }
        // Outside quotes the ";" ends the record and, unlike other characters, is not kept in the
        // record text used in error messages.
        if (c == QLatin1Char(';')) {
            endRecord();
            continue;
        }
        record += c;
        if (c == QLatin1Char(':')) {
            endField();
        } else {
            // A quote opens a quoted name only at the start of a field.
            if (c == QLatin1Char('"') && field.text.isEmpty()) {
                inQuotes = true;
                field.quoted = true;
            }
            field.text += c;
        }
    }
    // An unclosed quote has swallowed the rest of the text into one field, so it is reported
    // instead of read.
    if (inQuotes)
        throw std::invalid_argument(QStringLiteral("%1: the quoted name is not closed")
                                        .arg(describe(record))
                                        .toStdString());
    // Flushes the last record, so the text needs no trailing ";".
    endRecord();
    return ranges;
}

Ranges mergeRanges(const Ranges& ranges) {
    if (ranges.isEmpty())
        return Ranges();
    // The copy is what gets oriented and sorted, so the caller's list is left as it was.
    std::vector<Range> sorted(ranges.begin(), ranges.end());
    for (Range& range : sorted)
        if (range.start > range.end)
            std::swap(range.start, range.end);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) {
        return a.start < b.start || (a.start == b.start && a.end < b.end);
    });
    Ranges merged;
    // current grows while the next interval starts before its end. For 1:3, 2:5, 5:6 the result is
    // 1:5 with the first name, then 5:6, because 5 <= 5 ends the first.
    Range current = sorted.front();
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const Range& next = sorted[i];
        if (current.end <= next.start) {
            merged.append(current);
            current = next;
        } else {
            // max keeps a contained interval from shrinking the merge: 1:10 followed by 2:4 stays
            // 1:10.
            current.end = std::max(current.end, next.end);
        }
    }
    merged.append(current);
    return merged;
}

std::size_t wavelengthStartIndex(const float* wavelengths, std::size_t n, double start) {
    const std::size_t index = firstGreater(wavelengths, n, start);
    // With no greater wavelength the last sample is used. For wavelengths {1, 2, 3}, start 2 gives
    // index 2, and start 5 gives 2 as well.
    return index == n ? n - 1 : index;
}

std::size_t wavelengthEndIndex(const float* wavelengths, std::size_t n, double end) {
    const std::size_t index = firstGreater(wavelengths, n, end);
    // For {1, 2, 3}, end 2 gives 1 and end 0.5 gives 0. Start 1.5 with end 1.7 gives first 1 and
    // last 0, which is an empty interval.
    return index == 0 ? 0 : index - 1;
}

kernels::SampleInterval rangeIndexes(const Range& range, const float* wavelengths, std::size_t n) {
    kernels::SampleInterval interval;
    interval.first = wavelengthStartIndex(wavelengths, n, range.start);
    interval.last = wavelengthEndIndex(wavelengths, n, range.end);
    return interval;
}

std::vector<kernels::SampleInterval> rangeIndexes(const Ranges& ranges, const float* wavelengths,
                                                  std::size_t n) {
    std::vector<kernels::SampleInterval> intervals;
    intervals.reserve(std::size_t(ranges.size()));
    for (const Range& range : ranges)
        intervals.push_back(rangeIndexes(range, wavelengths, n));
    return intervals;
}

bool rangeOutsideAxis(const Range& range, const float* wavelengths, std::size_t n) {
    // minmax looks at the whole axis rather than its two ends, so an axis in either order is
    // handled.
    const auto [lowest, highest] = std::minmax_element(wavelengths, wavelengths + n);
    const float low = asFloatBound(std::min(range.start, range.end));
    const float high = asFloatBound(std::max(range.start, range.end));
    // The bounds are ordered here, so an interval that is not oriented is judged like its oriented
    // form.
    return low >= *highest || high < *lowest;
}

QString peakBackgroundName(const Ranges& chosen) {
    const auto named = [&chosen](const QString& name) {
        return std::any_of(chosen.begin(), chosen.end(),
                           [&name](const Range& range) { return range.name == name; });
    };
    // The names are checked in this fixed order, so once both exist every further interval is
    // named "invalid".
    if (!named(QStringLiteral("peak")))
        return QStringLiteral("peak");
    if (!named(QStringLiteral("background")))
        return QStringLiteral("background");
    return QStringLiteral("invalid");
}
