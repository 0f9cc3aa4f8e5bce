#pragma once

// Internal standardisation of one spectrum: every sample is divided by a reference taken
// from the spectrum (or given). Rows are `n` intensities; wavelengths in nm. `in` and
// `out` may be the same row. No function reads outside [in, in + n) or writes outside
// [out, out + n). A zero reference is not checked: the row becomes inf or NaN, as the
// division gives.

#include <cstddef>

#include "kernels/SampleInterval.h"

namespace kernels {

// SNV: m = (sum of x) / n in double; out = x - m stored as float; s = sqrt(sum of the
// stored float differences squared / n) in double (population deviation); out = out / s
// in double, stored as float. Both sums are added in index order. A constant row gives
// s = 0 and NaN; n = 0 writes nothing.
void standardNormalVariate(const float* in, float* out, std::size_t n);

// Total emissivity: t = sum of x in single precision, added left to right in index
// order; out = x / t in single precision. Returns t (0 for n = 0, which writes nothing):
// an infinite t from finite samples is a total that overflowed single precision.
float divideByTotal(const float* in, float* out, std::size_t n);

// Metadata value: out = x / value, divided in double and stored as float.
void divideByValue(const float* in, float* out, std::size_t n, double value);

// Trapezoidal area of x over the samples first .. last - 1 (the sample `last` itself is
// not part of it): sum over k = first + 1 .. last - 1 of (x[k-1] + x[k]) * 0.5 *
// (w[k] - w[k-1]), added in order in single precision. 0 when last <= first + 1.
// Requires last < n.
float trapezoidArea(const float* x, const float* wavelengths, SampleInterval interval);

// Peak intensity: out = x / (P - B * (w[peak.last] - w[peak.first]) / (w[background.last]
// - w[background.first])) in single precision, P and B the trapezoid areas of the peak and
// background intervals: the peak area less the background scaled to the peak's width.
// Both intervals must lie within the row (last < n, last + 1 >= first). Returns the divisor.
float divideByPeakIntensity(const float* in, float* out, std::size_t n, const float* wavelengths,
                            SampleInterval peak, SampleInterval background);

// The divisor above, for one row.
float peakIntensityReference(const float* x, const float* wavelengths, SampleInterval peak,
                             SampleInterval background);

}  // namespace kernels
