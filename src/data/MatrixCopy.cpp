#include "data/MatrixCopy.h"

#include <algorithm>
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
        if (width > 0 && samples > 0) {
            // Through the files (an in-kernel copy), a few megabytes (and at most a
            // hundredth of the spectra) at a time so that progress and a stop are seen
            // between blocks.
            const quint64 block = std::max<quint64>(
                1, std::min<quint64>((8ull << 20) / (width * sizeof(float)), (samples + 99) / 100));
            for (quint64 r = 0; r < samples; r += block) {
                const quint64 count = std::min(block, samples - r);
                destination->copySpectra(*source, r, count);
                if (r + count < samples)
                    setComputationProgress(double(r + count) / double(samples));
                processEvents();
            }
        }
    }
    setComputationProgress(1.0);
}
