/*
 * Computes per-spectrum statistics over an interval of sample indexes, plus two peak-quality
 * ratios built from them. Each public function first checks the interval against the row length
 * with `checkBounds`. It then hands half-open ranges [first, end) to the helpers `sum`, `largest`,
 * `standardDeviation` and `integral`. The ratios reuse those helpers directly, so their sample
 * ranges differ from the ones `intervalStatistic` uses.
 */
#include "kernels/IntervalStatistics.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kernels {

namespace {

// Returned for statistics that have no value on the given interval, such as the Max or Mean of an
// empty interval.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// An empty interval passes whatever its indexes are. Otherwise `last` must be below `n`, so `last
// == n` already throws.
void checkBounds(SampleInterval interval, std::size_t n) {
    if (!interval.empty() && interval.last >= n)
        throw std::out_of_range("sample interval " + std::to_string(interval.first) + ".." +
                                std::to_string(interval.last) + " lies beyond a row of " +
                                std::to_string(n) + " samples");
}

// Adds in double so that long rows of floats lose less precision. An empty range (first == end)
// gives 0.
double sum(const float* x, std::size_t first, std::size_t end) {
    double total = 0.0;
    for (std::size_t k = first; k < end; ++k)
        total += double(x[k]);
    return total;
}

// Largest of x[first .. end-1]; x[first] when the range is empty or has one sample.
double largest(const float* x, std::size_t first, std::size_t end) {
    // A NaN start is replaced by the next sample, and a NaN sample never wins `>`. For {NaN, 2, 5}
    // the best goes NaN, then 2, then 5.
    float best = x[first];
    for (std::size_t k = first + 1; k < end; ++k)
        if (x[k] > best || std::isnan(best))
            best = x[k];
    return double(best);
}

// Sample standard deviation of x[first .. end-1] around its mean; needs end - first >= 2.
double standardDeviation(const float* x, std::size_t first, std::size_t end) {
    // Two passes, mean first, then squared deviations, divided by count - 1. For {1, 3} the mean
    // is 2, the squares total 2, and the result is sqrt(2 / 1) ≈ 1.414.
    const double count = double(end - first);
    const double mean = sum(x, first, end) / count;
    double squares = 0.0;
    for (std::size_t k = first; k < end; ++k) {
        const double d = double(x[k]) - mean;
        squares += d * d;
    }
    return std::sqrt(squares / (count - 1.0));
}

// Trapezoids of the samples first .. last-1 (the segment into x[last] is not counted).
double integral(const float* x, const float* w, SampleInterval interval) {
    // Each term is multiplied in float and only then widened. For first 0, last 3, x {1,3,5,7} and
    // w {0,1,2,3}, the terms are 2 + 4 = 6.
    if (interval.size() < 3)
        return 0.0;
    double area = 0.0;
    for (std::size_t k = interval.first + 1; k < interval.last; ++k)
        area += double((x[k - 1] + x[k]) * 0.5f * (w[k] - w[k - 1]));
    return area;
}

}  // namespace

double intervalStatistic(IntervalStatistic statistic, const float* x, const float* wavelengths,
                         std::size_t n, SampleInterval interval) {
    checkBounds(interval, n);
    const std::size_t first = interval.first;
    // One past `last`, so Sum, Mean and StandardDeviation include x[last].
    const std::size_t end = interval.last + 1;
    switch (statistic) {
        case IntervalStatistic::Sum:
            return interval.empty() ? 0.0 : sum(x, first, end);
        case IntervalStatistic::Max:
            // Passing `interval.last` as the end leaves x[last] out of the comparison. When first
            // == last, the loop does not run and x[first] is returned.
            return interval.empty() ? notANumber : largest(x, first, interval.last);
        case IntervalStatistic::Integral:
            // Below three samples `integral` returns 0 without reading `w`, so a null pointer is
            // accepted there.
            if (!wavelengths && interval.size() >= 3)
                throw std::invalid_argument("the integral needs the wavelengths");
            return integral(x, wavelengths, interval);
        case IntervalStatistic::Mean:
            return interval.empty() ? notANumber : sum(x, first, end) / double(interval.size());
        case IntervalStatistic::StandardDeviation:
            return interval.size() < 2 ? notANumber : standardDeviation(x, first, end);
    }
    // Reached only by an enum value outside the five handled cases.
    throw std::invalid_argument("unknown interval statistic");
}

double signalToNoise(const float* x, std::size_t n, SampleInterval peak,
                     SampleInterval background) {
    checkBounds(peak, n);
    checkBounds(background, n);
    // The background range used below is first .. last-1, so this guarantees at least two samples
    // for the standard deviation.
    if (background.empty() || background.last - background.first < 2)
        throw std::invalid_argument("the background needs at least two samples before its end");
    if (peak.empty())
        throw std::invalid_argument("the peak holds no sample");
    const double mean =
        sum(x, background.first, background.last) / double(background.last - background.first);
    // A flat background gives 0 here, and the division then yields an infinite or NaN ratio.
    const double deviation = standardDeviation(x, background.first, background.last);
    return (largest(x, peak.first, peak.last) - mean) / deviation;
}

double signalToBackground(const float* x, const float* wavelengths, std::size_t n,
                          SampleInterval peak, SampleInterval background) {
    checkBounds(peak, n);
    checkBounds(background, n);
    if (peak.empty() || background.empty())
        throw std::invalid_argument("an interval holds no sample");
    const double peakArea = integral(x, wavelengths, peak);
    const double backgroundArea = integral(x, wavelengths, background);
    // `fabs` makes the width independent of whether the calibration runs up or down.
    const double peakWidth = std::fabs(double(wavelengths[peak.last]) - wavelengths[peak.first]);
    const double backgroundWidth =
        std::fabs(double(wavelengths[background.last]) - wavelengths[background.first]);
    // The background area is rescaled to the peak's width. For P 10, B 4, peak width 2 and
    // background width 8, the result is 10 / (4 · 2 / 8) = 10.
    return peakArea / (backgroundArea * peakWidth / backgroundWidth);
}

}  // namespace kernels
