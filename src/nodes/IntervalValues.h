#pragma once

#include <QVariant>
#include <cmath>

// A statistic as a metadata cell. The metadata file is JSON, which has no numbers for
// NaN and infinities (they would be written as null and read back empty), so those are
// stored as the texts "NaN", "inf" and "-inf", which read back as numbers.
inline QVariant metadataNumber(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return value;
}
