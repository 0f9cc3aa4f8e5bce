#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QVariantMap>

#include "data/MetadataTable.h"

class DataFile;

// Shared handle to one open dataset (a file pair on disk). Null means no input yet.
// The dataset is flushed and closed when the last handle goes.
class Matrix : public QSharedPointer<DataFile> {
public:
    using QSharedPointer<DataFile>::QSharedPointer;
    Matrix() = default;
    Matrix(const QSharedPointer<DataFile>& other) : QSharedPointer<DataFile>(other) {}
};

// The metadata layout of a dataset without its numbers: global values and column names.
struct MatrixHeaderData {
    QVariantMap metadata;
    MetadataTable table;
};

class MatrixHeader : public QSharedPointer<MatrixHeaderData> {
public:
    using QSharedPointer<MatrixHeaderData>::QSharedPointer;
    MatrixHeader() = default;
    MatrixHeader(const QSharedPointer<MatrixHeaderData>& other)
        : QSharedPointer<MatrixHeaderData>(other) {}
};

Q_DECLARE_METATYPE(Matrix)
Q_DECLARE_METATYPE(MatrixHeader)

// Overlays destination's own entries on source's: keys only in source are added.
void mergeMetadata(QVariantMap& destination, const QVariantMap& source);
MatrixHeader makeHeader();
// A header from a dataset: its global metadata and its column names, no rows.
MatrixHeader makeHeader(const Matrix& matrix);
// An independent copy; null stays null.
MatrixHeader cloneHeader(const MatrixHeader& header);

// Registers Matrix, MatrixHeader, Ranges and MathModel2D under exactly these names.
// Idempotent; also done at library load.
void registerDatasetMetaTypes();
