#pragma once

#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

#include "data/DataFile.h"
#include "data/RowView.h"
#include "libsgraph/Node.h"

// Helpers of the nodes that turn intervals of every spectrum into metadata values.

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

// Passes the spectra of `in` into `out` (same shape) unchanged and calls
// `measure(row, samples)` with every input spectrum in order, on the calling thread.
// The spectra are copied a chunk at a time through the files (far cheaper than writing
// every page of a new file through a mapping) by a second thread meanwhile: the copy
// is the kernel's work, the measuring the processor's. Cancellation is checked and
// progress reported per spectrum; a stop or a failure of either side ends both.
template <class Measure>
void passSpectraThrough(libsgraph::Node& node, const Matrix& in, const Matrix& out,
                        Measure measure) {
    constexpr quint64 chunk = 64;  // spectra per file copy
    const quint64 rows = in->samples();
    std::atomic<bool> stop{false};
    std::exception_ptr copyFailure;
    std::thread copier([&] {
        try {
            for (quint64 start = 0; start < rows && !stop; start += chunk)
                out->copySpectra(*in, start, std::min(rows, start + chunk) - start);
        } catch (...) {
            copyFailure = std::current_exception();
            stop = true;
        }
    });
    try {
        for (quint64 r = 0; r < rows && !stop; ++r) {
            node.processEvents(false);
            const RowView x(in, r);
            measure(r, static_cast<const float*>(x.values));
            node.setComputationProgress(double(r) / double(rows));
        }
    } catch (...) {
        stop = true;
        copier.join();
        throw;
    }
    copier.join();
    if (copyFailure)
        std::rethrow_exception(copyFailure);
}
