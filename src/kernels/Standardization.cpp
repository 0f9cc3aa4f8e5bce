#include "kernels/Standardization.h"

#include <cmath>

namespace kernels {

namespace {

// Independent partial sums let the additions overlap (and vectorise) instead of waiting
// for each other; they are combined pairwise at the end.
constexpr std::size_t lanes = 8;

template <class Sum, class Term>
Sum laneSum(std::size_t n, Term term) {
    Sum partial[lanes] = {};
    std::size_t k = 0;
    for (; k + lanes <= n; k += lanes)
        for (std::size_t j = 0; j < lanes; ++j)
            partial[j] += term(k + j);
    for (std::size_t j = 0; k < n; ++k, ++j)
        partial[j] += term(k);
    for (std::size_t width = lanes / 2; width > 0; width /= 2)
        for (std::size_t j = 0; j < width; ++j)
            partial[j] += partial[j + width];
    return partial[0];
}

}  // namespace

void standardNormalVariate(const float* in, float* out, std::size_t n) {
    if (n == 0)
        return;
    const double count = double(n);
    const double mean = laneSum<double>(n, [in](std::size_t k) { return double(in[k]); }) / count;
    // The differences are stored and squared in the same pass.
    const double squares = laneSum<double>(n, [in, out, mean](std::size_t k) {
        out[k] = float(double(in[k]) - mean);
        const double y = out[k];
        return y * y;
    });
    const double deviation = std::sqrt(squares / count);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = float(double(out[k]) / deviation);
}

void divideByTotal(const float* in, float* out, std::size_t n) {
    if (n == 0)
        return;
    const float total = laneSum<float>(n, [in](std::size_t k) { return in[k]; });
    for (std::size_t k = 0; k < n; ++k)
        out[k] = in[k] / total;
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

void divideByPeakIntensity(const float* in, float* out, std::size_t n, const float* wavelengths,
                           SampleInterval peak, SampleInterval background) {
    const float reference = peakIntensityReference(in, wavelengths, peak, background);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = in[k] / reference;
}

}  // namespace kernels
