#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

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
