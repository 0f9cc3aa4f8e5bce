/*
 * Creates, copies and merges matrix header data, and registers the dataset types with Qt's
 * meta-type system when the program loads.
 */
#include "data/DataFile.h"
#include "data/MathModel2D.h"
#include "data/Matrix.h"
#include "data/Ranges.h"

// Keys already in destination win; source only adds the ones that are missing.
void mergeMetadata(QVariantMap& destination, const QVariantMap& source) {
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        if (!destination.contains(it.key()))
            destination.insert(it.key(), it.value());
}

MatrixHeader makeHeader() {
    return MatrixHeader(QSharedPointer<MatrixHeaderData>::create());
}

// Only the column names are taken over, not the rows; a null matrix gives a null header.
MatrixHeader makeHeader(const Matrix& matrix) {
    if (matrix.isNull())
        return MatrixHeader();
    MatrixHeader header = makeHeader();
    header->metadata = matrix->metadata();
    for (const QString& column : matrix->table()->columns())
        header->table.addColumn(column);
    return header;
}

MatrixHeader cloneHeader(const MatrixHeader& header) {
    if (header.isNull())
        return MatrixHeader();
    // A new shared object is made, so changing the copy leaves the original header's data alone.
    MatrixHeader copy = makeHeader();
    copy->metadata = header->metadata;
    copy->table.assign(header->table);
    return copy;
}

void registerDatasetMetaTypes() {
    qRegisterMetaType<Matrix>("Matrix");
    qRegisterMetaType<MatrixHeader>("MatrixHeader");
    qRegisterMetaType<Ranges>("Ranges");
    qRegisterMetaType<MathModel2D>("MathModel2D");
    qRegisterMetaType<Range>("Range");
}

namespace {
// Queued connections between worker threads and the GUI thread need the port types
// registered before the first connection is made.
const int registered = (registerDatasetMetaTypes(), 0);
}  // namespace
