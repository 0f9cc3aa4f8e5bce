#pragma once

#include <QString>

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
