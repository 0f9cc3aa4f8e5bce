#pragma once

#include "data/DataFile.h"

// One spectrum's view (mapRow), released however the computation on it ends.
class RowView {
public:
    RowView(const Matrix& matrix, quint64 row) : matrix(matrix), values(matrix->mapRow(0, row)) {}
    ~RowView() { matrix->unmap(values); }
    RowView(const RowView&) = delete;
    RowView& operator=(const RowView&) = delete;

    const Matrix& matrix;
    float* values;
};
