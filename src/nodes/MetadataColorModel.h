#pragma once

#include <QColor>
#include <QString>
#include <QVector>

#include "data/Matrix.h"

// Colours of scatter points from the "Color" choice: a palette name colours every point
// alike; a metadata column colours by value, each distinct value (by its text) taking
// the next palette colour in order of first appearance, except that when every value
// converts to a number and they are not all equal, the colour follows the blue-green-red
// scale from the smallest to the largest value.
class MetadataColorModel {
public:
    enum class Kind { Constant, Categories, Scale };

    void configure(const QString& choice, const Matrix& data);

    Kind kind() const { return modelKind; }
    QColor color(int row) const;
    // Categories: the distinct values in order of first appearance (the k-th has
    // palette colour k). Scale: the column's smallest and largest value.
    const QStringList& categories() const { return values; }
    double minimum() const { return low; }
    double maximum() const { return high; }
    QString column() const { return columnName; }

private:
    Kind modelKind = Kind::Constant;
    QColor constant{Qt::black};
    QString columnName;
    QVector<QColor> rowColors;
    QStringList values;
    double low = 0, high = 0;
};
