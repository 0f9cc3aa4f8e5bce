#pragma once

// Statistics of one spectrum over intervals of sample indexes, for per-spectrum metadata.
// Rows are `n` intensities (any unit); wavelengths are the `n` calibration values (nm).
// Sums are accumulated in double from the 32-bit samples. Every function throws
// std::out_of_range when the interval reaches beyond the row.

#include <cstddef>

#include "kernels/SampleInterval.h"

namespace kernels {

enum class IntervalStatistic { Sum, Max, Integral, Mean, StandardDeviation };

// Value of `statistic` over `interval` of row `x`:
//   Sum:               x[first] + ... + x[last]; 0 when empty.
//   Max:               the largest of x[first .. last-1] (x[last] takes no part), x[first]
//                      when first == last; NaN when empty. NaN samples lose to any number.
//   Integral:          trapezoids between consecutive samples of first .. last-1:
//                      sum over k = first+1 .. last-1 of (x[k-1] + x[k]) * 0.5 * (w[k] - w[k-1]),
//                      each term in single precision, summed in double; 0 below 3 samples.
//   Mean:              Sum / size; NaN when empty.
//   StandardDeviation: sample form sqrt(sum (x[k] - mean)^2 / (size - 1)); NaN below 2
//                      samples.
// `wavelengths` is read by Integral only and may be null otherwise.
double intervalStatistic(IntervalStatistic statistic, const float* x, const float* wavelengths,
                         std::size_t n, SampleInterval interval);

// Signal-to-noise ratio (M - m) / s: m and s the mean and sample standard deviation of
// x[background.first .. background.last-1] (the last background sample takes no part),
// M the largest of x[peak.first .. peak.last-1] as for Max above. Throws
// std::invalid_argument when the background gives fewer than two samples that way
// (background.last - background.first < 2) or the peak is empty. A flat background
// (s = 0) gives an infinite or undefined ratio.
double signalToNoise(const float* x, std::size_t n, SampleInterval peak, SampleInterval background);

// Signal-to-background ratio P / (B * |w[peak.last] - w[peak.first]| /
// |w[background.last] - w[background.first]|), P and B the Integral of the two intervals.
// Width ratio in double from the float wavelengths. Throws std::invalid_argument when an
// interval is empty. Zero divisors are not guarded.
double signalToBackground(const float* x, const float* wavelengths, std::size_t n,
                          SampleInterval peak, SampleInterval background);

}  // namespace kernels
