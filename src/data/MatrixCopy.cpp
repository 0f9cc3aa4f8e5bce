#include "data/MatrixCopy.h"

#include <cstring>

#include "data/DataFile.h"
#include "core/Exceptions.h"

MatrixCopy::MatrixCopy(QObject* parent) : AlgorithmOperation(parent) {}

MatrixCopy::MatrixCopy(const Matrix& source, const Matrix& destination, quint8 options,
                       QObject* parent)
    : AlgorithmOperation(parent), source(source), destination(destination), options(options) {}

void MatrixCopy::compute() {
    processEvents();
    if (source.isNull() || destination.isNull())
        throw AlgorithmOperationWrongParameters(QStringLiteral("Nothing to copy: no dataset."));
    if (options & WavelengthCount)
        destination->setWavelengths(source->wavelengths());
    if (options & SpectrumCount)
        destination->setSamples(source->samples());
    if (options & GlobalMetadata)
        mergeMetadata(destination->metadata(), source->metadata());
    if (options & Calibration) {
        if (source->wavelengths() != destination->wavelengths())
            throw AlgorithmOperationWrongParameters(
                QStringLiteral("In order to copy calibration, number of columns in both matrices "
                               "has to be equal."));
        if (source->wavelengths() > 0) {
            const float* from = source->calibration();
            float* to = destination->calibration();
            if (!from || !to)
                throw libsgraph::ErrorException(
                    QStringLiteral("Can not map the calibration of %1 or %2")
                        .arg(source->metaFileName(), destination->metaFileName()));
            std::memcpy(to, from, source->wavelengths() * sizeof(float));
        }
    }
    if (options & MetadataTable) {
        if (source->samples() != destination->samples())
            throw AlgorithmOperationWrongParameters(
                QStringLiteral("In order to copy metadata, number of rows in both matrices has "
                               "to be equal."));
        destination->table()->assign(*source->table());
    }
    if (options & Data) {
        if (source->samples() != destination->samples() ||
            source->wavelengths() != destination->wavelengths())
            throw AlgorithmOperationWrongParameters(
                QStringLiteral("In order to copy data, matrices has to have the same size."));
        const quint64 samples = source->samples();
        const quint64 width = source->wavelengths();
        if (width > 0) {
            for (quint64 r = 0; r < samples; ++r) {
                float* from = source->mapRow(0, r);
                float* to = destination->mapRow(0, r);
                std::memcpy(to, from, width * sizeof(float));
                source->unmap(from);
                destination->unmap(to);
                setComputationProgress(double(r) / double(samples));
                processEvents();
            }
        }
    }
    setComputationProgress(1.0);
}
