/*
 * Checks float data for NaN and infinity and checks that a wavelength axis ascends. NonFiniteTally
 * gathers non-finite outputs from many threads: an atomic total plus, under a mutex, the earliest
 * row and place, which message turns into text.
 */
#include "common/ValueChecks.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Exceptions.h"
#include "data/DataFile.h"

namespace valuechecks {

namespace {

// Not finite: NaN fails the comparison, infinities exceed the largest float. A plain
// comparison keeps the scans free of branches.
inline bool finite(float v) {
    return std::fabs(v) <= std::numeric_limits<float>::max();
}

}  // namespace

bool allFinite(const float* x, std::size_t n) {
    // Every row of a node passes here, so the test is on the bits, in blocks of a fixed
    // size the compiler turns into vector code: an exponent of all ones (NaN, infinity)
    // plus one carries into the sign bit.
    constexpr std::uint32_t exponent = 0x7f800000u, carry = 0x00800000u, sign = 0x80000000u;
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        std::uint32_t bits[32];
        std::memcpy(bits, x + k, sizeof bits);
        std::uint32_t any = 0;
        for (std::uint32_t b : bits)
            any |= (b & exponent) + carry;
        if (any & sign)
            return false;
    }
    bool ok = true;
    for (; k < n; ++k)
        ok &= finite(x[k]);
    return ok;
}

// Returns n when the axis is non-decreasing and free of NaN; otherwise returns the first index
// that is NaN or lower than the one before it.
std::size_t firstAxisDecrease(const float* wavelengths, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        if (std::isnan(wavelengths[k]))
            return k;
        if (k > 0 && wavelengths[k] < wavelengths[k - 1])
            return k;
    }
    return n;
}

void requireAscendingAxis(const Matrix& in, const QString& node) {
    const std::size_t width = std::size_t(in->wavelengths());
    // An axis with no samples is treated as ascending.
    if (width == 0)
        return;
    const float* axis = in->calibration();
    if (!axis)
        throw std::runtime_error("Can not map the calibration of " +
                                 in->metaFileName().toStdString());
    const std::size_t k = firstAxisDecrease(axis, width);
    if (k == width)
        return;
    // A NaN at k is described on its own, since comparing it with the previous sample would say
    // nothing.
    const QString where = std::isnan(axis[k])
                              ? QStringLiteral("sample %1 has no wavelength (NaN)").arg(k)
                              : QStringLiteral("sample %1 (%2 nm) is below sample %3 (%4 nm)")
                                    .arg(k)
                                    .arg(double(axis[k]), 0, 'g', 9)
                                    .arg(k - 1)
                                    .arg(double(axis[k - 1]), 0, 'g', 9);
    throw libsgraph::ErrorException(
        QStringLiteral("The wavelength axis of %1 is not ascending: %2. %3 maps wavelengths "
                       "to samples and needs an ascending axis (import it with --sort).")
            .arg(in->metaFileName(), where, node));
}

void NonFiniteTally::samples(quint64 row, const float* out, const float* in, std::size_t n,
                             const float* in2) {
    if (allFinite(out, n))
        return;
    quint64 count = 0;
    std::size_t first = n;
    for (std::size_t k = 0; k < n; ++k)
        if (!finite(out[k]) && finite(in[k]) && (!in2 || finite(in2[k]))) {
            if (count++ == 0)
                first = k;
        }
    if (count > 0)
        record(row, first, QString(), count);
}

void NonFiniteTally::row(quint64 row, const float* out, std::size_t n, const float* in,
                         std::size_t inCount) {
    // A whole row is skipped when its input already holds a non-finite value, because the bad
    // output may come from that value.
    if (allFinite(out, n) || !allFinite(in, inCount))
        return;
    values(row, out, n);
}

void NonFiniteTally::values(quint64 row, const float* out, std::size_t n) {
    quint64 count = 0;
    std::size_t first = n;
    for (std::size_t k = 0; k < n; ++k)
        if (!finite(out[k])) {
            if (count++ == 0)
                first = k;
        }
    if (count > 0)
        record(row, first, QString(), count);
}

void NonFiniteTally::value(quint64 row, const QString& column, double v) {
    if (!std::isfinite(v))
        record(row, 0, column, 1);
}

void NonFiniteTally::event(quint64 row, std::size_t sample, quint64 count) {
    record(row, sample, QString(), count);
}

void NonFiniteTally::record(quint64 row, std::size_t sample, const QString& column, quint64 n) {
    // The total is added before the lock, and message reads it with load().
    total += n;
    std::lock_guard<std::mutex> lock(mutex);
    // A smaller row always wins. Within the same row, a sample position replaces the stored one
    // only when it is smaller: (row 5, sample 9) followed by (row 5, sample 3) keeps sample 3.
    if (row < firstRow || (row == firstRow && column.isEmpty() && sample < firstSample)) {
        firstRow = row;
        firstSample = sample;
        firstColumn = column;
    }
}

QString NonFiniteTally::defaultWhat() {
    return QStringLiteral(
        "output value(s) are NaN or infinite although the input they come from is finite "
        "(kept as computed)");
}

QString NonFiniteTally::message(const QString& what, const QString& dataset,
                                const float* wavelengths, std::size_t width) const {
    std::lock_guard<std::mutex> lock(mutex);
    QString place;
    // A recorded column name takes precedence; otherwise the sample is given with its wavelength
    // when the axis covers it.
    if (!firstColumn.isEmpty())
        place = QStringLiteral("column \"%1\"").arg(firstColumn);
    else if (wavelengths && firstSample < width)
        place = QStringLiteral("sample %1 (%2 nm)")
                    .arg(firstSample)
                    .arg(double(wavelengths[firstSample]), 0, 'g', 9);
    else
        place = QStringLiteral("sample %1").arg(firstSample);
    return QStringLiteral("%1 %2 in %3; the first in spectrum %4, %5.")
        .arg(total.load())
        .arg(what, dataset)
        .arg(firstRow)
        .arg(place);
}

}  // namespace valuechecks
