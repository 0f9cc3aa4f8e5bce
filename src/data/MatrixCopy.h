#pragma once

#include "core/AlgorithmOperation.h"
#include "data/Matrix.h"

// Copies a selection of dimensions, calibration, metadata and spectra from one
// dataset into another. Options are applied in the order of the flag values.
class MatrixCopy : public AlgorithmOperation {
    Q_OBJECT
public:
    enum Option : quint8 {
        WavelengthCount = 1,
        SpectrumCount = 2,
        GlobalMetadata = 4,
        Calibration = 8,
        MetadataTable = 16,
        Data = 32,
        All = 63,
    };

    explicit MatrixCopy(QObject* parent = nullptr);
    MatrixCopy(const Matrix& source, const Matrix& destination, quint8 options,
               QObject* parent = nullptr);

    void setSource(const Matrix& matrix) { source = matrix; }
    void setDestination(const Matrix& matrix) { destination = matrix; }
    void setOptions(quint8 value) { options = value; }
    Matrix getSource() const { return source; }
    Matrix getDestination() const { return destination; }
    quint8 getOptions() const { return options; }

protected:
    // Throws AlgorithmOperationWrongParameters when the shapes do not allow an option.
    void compute() override;

private:
    Matrix source;
    Matrix destination;
    quint8 options = All;
};
