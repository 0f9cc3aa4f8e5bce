#pragma once

#include <QString>

#include "data/Ranges.h"

// A number for a cache key in the node's usual short form ('g' with 6 digits, or 'f'
// with 2 decimals), unless that form reads back as another number: then all 17
// digits. Two runs whose parameters differ only beyond the short form would otherwise
// share a cache entry, and the second would be served the first one's result.
inline QString keyNumber(double value, char format, int precision) {
    const QString shortForm = QString::number(value, format, precision);
    bool ok = false;
    if (shortForm.toDouble(&ok) == value && ok)
        return shortForm;
    return QString::number(value, 'g', 17);
}

// The ranges in their 2-decimal text form, followed by "exact:" and every bound in full
// when that form rounds one of them (see keyNumber): the key of a node that computes
// with the bounds as given. Where nothing rounds it is the text form alone, the key such
// results were stored under before.
inline QString rangesKey(const Ranges& ranges) {
    QString exact;
    bool rounded = false;
    for (const Range& range : ranges) {
        rounded = rounded ||
                  keyNumber(range.start, 'f', 2) != QString::number(range.start, 'f', 2) ||
                  keyNumber(range.end, 'f', 2) != QString::number(range.end, 'f', 2);
        exact += QString::number(range.start, 'g', 17) + QLatin1Char(':') +
                 QString::number(range.end, 'g', 17) + QLatin1Char(';');
    }
    const QString key = rangesToText(ranges, 2);
    return rounded ? key + QStringLiteral("exact:") + exact : key;
}
