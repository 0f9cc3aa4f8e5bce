#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>

#include "data/Matrix.h"

// Checks the nodes share on what they read and what they make: the wavelength axis of
// the nodes that map wavelengths to sample indexes, and the values a node made NaN or
// infinite out of finite input (division by zero, a constant spectrum, a single-precision
// sum that overflows). Such values are kept as the operation defines them; the node says
// how many there are and where the first one is.
namespace valuechecks {

// Whether every value of x[0 .. n) is finite.
bool allFinite(const float* x, std::size_t n);

// Index of the first wavelength that is lower than the one before it, or not a number;
// n when the axis never decreases (equal neighbours are allowed: duplicated wavelengths
// still map every bound to one index).
std::size_t firstAxisDecrease(const float* wavelengths, std::size_t n);

// Throws libsgraph::ErrorException naming `in`, the sample and both wavelengths when the
// axis of `in` decreases anywhere: mapping a wavelength to the first sample above it
// would take a sample of another part of the axis. `node` names who needs it.
void requireAscendingAxis(const Matrix& in, const QString& node);

// Counts the output values that are NaN or infinite although the input they were made
// from is finite, and keeps the first of them (lowest spectrum, then sample). Rows may be
// checked on several threads at once.
class NonFiniteTally {
public:
    // out[k] counts when it is not finite while in[k] (and in2[k], when given) is: for
    // operations sample by sample.
    void samples(quint64 row, const float* out, const float* in, std::size_t n,
                 const float* in2 = nullptr);
    // Every non-finite out[k] counts when all of in[0 .. inCount) are finite: for
    // operations that take a whole row into every output value.
    void row(quint64 row, const float* out, std::size_t n, const float* in, std::size_t inCount);
    // Every non-finite out[k] counts (the caller knows the input was finite).
    void values(quint64 row, const float* out, std::size_t n);
    // One value of metadata column `column` counts when it is not finite.
    void value(quint64 row, const QString& column, double v);
    // `count` values of `row` that an event made wrong without making them non-finite
    // (such as a total that overflowed to infinity and made every sample 0); `sample` is
    // the first of them.
    void event(quint64 row, std::size_t sample, quint64 count = 1);

    quint64 count() const { return total.load(); }
    // The warning: "N `what` in DATASET; the first in spectrum R, sample S (W nm)."
    // (`wavelengths` of `width` samples name the sample's wavelength; may be null).
    QString message(const QString& what, const QString& dataset, const float* wavelengths,
                    std::size_t width) const;
    QString message(const QString& dataset, const float* wavelengths, std::size_t width) const {
        return message(defaultWhat(), dataset, wavelengths, width);
    }
    static QString defaultWhat();

private:
    void record(quint64 row, std::size_t sample, const QString& column, quint64 n);

    std::atomic<quint64> total{0};
    mutable std::mutex mutex;
    quint64 firstRow = std::numeric_limits<quint64>::max();
    std::size_t firstSample = 0;
    QString firstColumn;
};

}  // namespace valuechecks
