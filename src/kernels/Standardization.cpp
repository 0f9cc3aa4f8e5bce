#include "kernels/Standardization.h"

#include <cmath>

namespace kernels {

void standardNormalVariate(const float* in, float* out, std::size_t n) {
    if (n == 0)
        return;
    // Both sums run in index order, as written: a reordered sum rounds differently.
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        sum += double(in[k]);
    const double count = double(n);
    const double mean = sum / count;
    // The differences are stored and squared in the same pass.
    double squares = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = float(double(in[k]) - mean);
        const double y = out[k];
        squares += y * y;
    }
    const double deviation = std::sqrt(squares / count);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = float(double(out[k]) / deviation);
}

float divideByTotal(const float* in, float* out, std::size_t n) {
    if (n == 0)
        return 0.0f;
    // A plain left-to-right single-precision sum: partial sums in lanes would round
    // differently and change every sample. Rows are spread over threads instead.
    float total = 0.0f;
    for (std::size_t k = 0; k < n; ++k)
        total += in[k];
    for (std::size_t k = 0; k < n; ++k)
        out[k] = in[k] / total;
    return total;
}

void divideByValue(const float* in, float* out, std::size_t n, double value) {
    for (std::size_t k = 0; k < n; ++k)
        out[k] = float(double(in[k]) / value);
}

float trapezoidArea(const float* x, const float* wavelengths, SampleInterval interval) {
    float area = 0.0f;
    for (std::size_t k = interval.first + 1; k < interval.last; ++k)
        area += (x[k - 1] + x[k]) * 0.5f * (wavelengths[k] - wavelengths[k - 1]);
    return area;
}

float peakIntensityReference(const float* x, const float* wavelengths, SampleInterval peak,
                             SampleInterval background) {
    const float peakArea = trapezoidArea(x, wavelengths, peak);
    const float backgroundArea = trapezoidArea(x, wavelengths, background);
    const float peakWidth = wavelengths[peak.last] - wavelengths[peak.first];
    const float backgroundWidth = wavelengths[background.last] - wavelengths[background.first];
    return peakArea - backgroundArea * peakWidth / backgroundWidth;
}

float divideByPeakIntensity(const float* in, float* out, std::size_t n, const float* wavelengths,
                            SampleInterval peak, SampleInterval background) {
    const float reference = peakIntensityReference(in, wavelengths, peak, background);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = in[k] / reference;
    return reference;
}

}  // namespace kernels
