#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "data/Matrix.h"

// Marker shapes of scatter points from the "Shape" choice: a shape name gives every point
// that shape; a metadata column gives each distinct value (by its text) the next of the
// eight shapes in order of first appearance, cycling after the eighth.
class MetadataShapeModel {
public:
    void configure(const QString& choice, const Matrix& data);

    bool byColumn() const { return !columnName.isEmpty(); }
    int shape(int row) const;
    const QStringList& categories() const { return values; }
    int shapeOf(int category) const { return category % 8; }
    QString column() const { return columnName; }

private:
    int constant = 7;  // FilledCircle until something is chosen
    QString columnName;
    QVector<int> rowShapes;
    QStringList values;
};
