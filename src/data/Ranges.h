#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>
#include <cstddef>
#include <vector>

#include "kernels/Selection.h"

// A named wavelength interval, start and end in calibration units (nm).
struct Range {
    double start = 0.0;
    double end = 0.0;
    QString name;

    Range() = default;
    Range(double s, double e, const QString& n = QString()) : start(s), end(e), name(n) {}
    bool operator==(const Range& o) const {
        return start == o.start && end == o.end && name == o.name;
    }
    bool operator!=(const Range& o) const { return !(*this == o); }
};

// Copy-on-write list of ranges; empty means no ranges.
class Ranges : public QVector<Range> {
public:
    using QVector<Range>::QVector;
    Ranges() = default;
    Ranges(const QVector<Range>& other) : QVector<Range>(other) {}
};

Q_DECLARE_METATYPE(Range)
Q_DECLARE_METATYPE(Ranges)

// Operations on ranges shared by every node that uses wavelength intervals.

// Text form: "start:end:name;" for every interval in order, start and end in fixed-point
// notation with `decimals` decimals (infinite bounds as "inf" and "-inf"). A name that is
// empty or holds a double quote, white space or ";" is quoted (backslashes doubled, quotes
// escaped, enclosed in double quotes); nothing else is escaped. Nodes store and key
// intervals with 2 decimals: 656.20:656.45:peak;
QString rangesToText(const Ranges& ranges, int decimals = 2);

// Reads the text form: records separated by ";", fields by ":", empty records and fields
// dropped (only empty ones: blanks are kept, so " b " is a name with its blanks); the
// first field is the start, the second the end (doubles: "inf" and "-inf" included), the
// rest (when present) the name. Separators inside a quoted name do not split it, and a
// quoted name is unquoted, so every name written by rangesToText reads back unchanged;
// further fields of an unquoted name are joined again with ":". Throws
// std::invalid_argument naming the record when it has fewer than two fields or a bound is
// not a number (NaN included).
Ranges rangesFromText(const QString& text);

// Orients every interval (start <= end), sorts by start then end (stable: equal intervals
// keep their order) and joins overlapping ones, keeping the first one's name. Touching
// intervals (an end equal to the next start) stay separate. Empty stays empty.
Ranges mergeRanges(const Ranges& ranges);

// Index of the first wavelength greater than `start` (compared as 32-bit floats); n - 1
// when there is none. `n` must be at least 1.
std::size_t wavelengthStartIndex(const float* wavelengths, std::size_t n, double start);

// Index before the first wavelength greater than `end` (0 when that is the first one);
// n - 1 when there is none. `n` must be at least 1.
std::size_t wavelengthEndIndex(const float* wavelengths, std::size_t n, double end);

// Inclusive sample indexes of an interval: a sample equal to the start is not part of it,
// one equal to the end is. An interval above the axis gives the last sample, one below it
// the first; one between two adjacent wavelengths gives no sample (size() == 0).
// `n` must be at least 1.
kernels::SampleInterval rangeIndexes(const Range& range, const float* wavelengths, std::size_t n);
std::vector<kernels::SampleInterval> rangeIndexes(const Ranges& ranges, const float* wavelengths,
                                                  std::size_t n);

// Whether the interval lies wholly beyond one end of the axis, bounds compared as above:
// no wavelength lies above its lower bound, or none at or below its upper bound.
// rangeIndexes then gives the last or the first sample, which the interval does not
// hold. `n` must be at least 1.
bool rangeOutsideAxis(const Range& range, const float* wavelengths, std::size_t n);

// Name for a new interval of a peak-and-background selection: "peak" while no interval
// is named "peak", then "background" while none is named "background", then "invalid".
QString peakBackgroundName(const Ranges& chosen);
