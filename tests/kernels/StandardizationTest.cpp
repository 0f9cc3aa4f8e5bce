/*
 * Tests the row normalisation kernels (standard normal variate, division by the row total, by a
 * given value and by a peak intensity reference) and the interval helpers behind them. Small
 * hand-checked rows pin exact results, and noisy seeded rows check statistical properties such as
 * mean 0, deviation 1 and sum 1. Other tests compare bit for bit with plain left-to-right loops,
 * which fixes the summation order the kernels must keep. Several tests record that a zero divisor
 * is not checked: the output becomes infinite or NaN instead of failing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "support/RowCompare.h"
#include "kernels/Selection.h"
#include "kernels/Standardization.h"

namespace {

using kernels::SampleInterval;

// Seeded normal noise (mean 1000, deviation 150), so each seed always gives the same row; the
// added spike at n / 2 keeps the row far from Gaussian.
std::vector<float> noisyRow(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(1000.0f, 150.0f);
    std::vector<float> row(n);
    for (float& v : row)
        v = noise(random);
    row[n / 2] += 40000.0f;  // a strong line
    return row;
}

std::vector<float> snv(const std::vector<float>& row) {
    return runGuarded(row, [](const float* in, float* out, std::size_t n) {
        kernels::standardNormalVariate(in, out, n);
    });
}

std::vector<float> total(const std::vector<float>& row) {
    return runGuarded(row, [](const float* in, float* out, std::size_t n) {
        kernels::divideByTotal(in, out, n);
    });
}

// The accumulator starts at 0.0, so the sum runs in double even though the samples are float.
double mean(const std::vector<float>& row) {
    return std::accumulate(row.begin(), row.end(), 0.0) / double(row.size());
}

// Divides by n, not n - 1, as the kernel does: for {-3, 5} the mean is 1, the deviations are ±4
// and sqrt(32 / 2) = 4, which gives {-1, 1}.
double populationDeviation(const std::vector<float>& row) {
    const double m = mean(row);
    double squares = 0.0;
    for (float v : row)
        squares += (v - m) * (v - m);
    return std::sqrt(squares / double(row.size()));
}

}  // namespace

TEST(StandardNormalVariate, HandChecked) {
    // Mean 2.5, deviations -1.5 .. 1.5, population deviation sqrt(1.25).
    const float s = float(std::sqrt(1.25));
    EXPECT_TRUE(rowsNear(snv({1, 2, 3, 4}), {-1.5f / s, -0.5f / s, 0.5f / s, 1.5f / s}, 1e-6));
    EXPECT_TRUE(rowsNear(snv({-3, 5}), {-1, 1}, 1e-7));
    EXPECT_TRUE(snv({}).empty());
}

TEST(StandardNormalVariate, MeanZeroDeviationOne) {
    // Very short odd lengths and one long odd length, each with its own seed.
    for (std::size_t n : {std::size_t(2), std::size_t(7), std::size_t(9), std::size_t(20001)}) {
        const std::vector<float> out = snv(noisyRow(n, unsigned(n)));
        EXPECT_NEAR(mean(out), 0.0, 1e-6) << n;
        EXPECT_NEAR(populationDeviation(out), 1.0, 1e-6) << n;
    }
}

TEST(StandardNormalVariate, InPlaceAndConstantRow) {
    std::vector<float> row = noisyRow(333, 5);
    const std::vector<float> expected = snv(row);
    // Input and output are the same buffer; a tolerance of 0.0 means the in-place result must
    // match the separate-buffer result exactly.
    kernels::standardNormalVariate(row.data(), row.data(), row.size());
    EXPECT_TRUE(rowsNear(row, expected, 0.0));

    // Zero deviation is not checked: 0 / 0 everywhere.
    std::vector<float> flat(5, 3.0f), out(5);
    kernels::standardNormalVariate(flat.data(), out.data(), flat.size());
    for (float v : out)
        EXPECT_TRUE(std::isnan(v));
}

TEST(TotalEmissivity, HandCheckedAndSumsToOne) {
    EXPECT_TRUE(rowsNear(total({1, 2, 3, 4}), {0.1f, 0.2f, 0.3f, 0.4f}, 1e-7));
    // One sample is divided by itself and gives exactly 1.
    EXPECT_TRUE(rowsNear(total({5}), {1}, 0.0));
    EXPECT_TRUE(total({}).empty());
    // Short rows of every length up to 17, and a long row.
    for (std::size_t n = 1; n <= 17; ++n) {
        std::vector<float> row(n);
        std::iota(row.begin(), row.end(), 1.0f);
        const std::vector<float> out = total(row);
        // For n = 4 the total is 10, so the first sample becomes 1 / 10 = 2 / 20.
        const float expected = 2.0f / float(n * (n + 1));  // 1 / (1 + 2 + ... + n)
        EXPECT_NEAR(out[0], expected, 1e-7 * expected) << n;
        EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0), 1.0, 1e-6) << n;
    }
    const std::vector<float> out = total(noisyRow(20000, 3));
    EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0), 1.0, 1e-5);
}

// The total is the plain single-precision sum, added in index order: a reordered sum
// rounds differently and changes every sample of the row.
TEST(TotalEmissivity, TotalIsTheLeftToRightFloatSum) {
    // One float accumulator in index order, then every sample divided by it; EXPECT_EQ on the
    // vectors requires identical floats.
    const auto plainTotal = [](const std::vector<float>& row) {
        float t = 0.0f;
        for (float v : row)
            t += v;
        std::vector<float> out(row.size());
        for (std::size_t k = 0; k < row.size(); ++k)
            out[k] = row[k] / t;
        return out;
    };
    // 2^24 + 1 rounds back to 2^24, so the total stays 2^24 and the first output is exactly 1.
    std::vector<float> big = {16777216.0f};  // 2^24: every following 1 is rounded away
    big.insert(big.end(), 9, 1.0f);
    std::vector<float> mixed;
    for (int k = 0; k < 101; ++k)
        mixed.push_back(k % 3 == 0 ? 3.0e7f + float(k) : 0.37f * float(k) + 1.0f);
    std::vector<float> ramp(23);
    // The ramp runs from 16777200 across 2^24, where the float spacing grows from 1 to 2.
    std::iota(ramp.begin(), ramp.end(), 16777200.0f);
    struct Case {
        const char* label;
        std::vector<float> row;
    } cases[] = {
        {"2^24 then nine 1s", big},
        {"mixed magnitudes", mixed},
        {"ramp near 2^24", ramp},
        {"noisy 20000", noisyRow(20000, 3)},
        {"noisy 9", noisyRow(9, 4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(total(c.row), plainTotal(c.row)) << c.label;
    EXPECT_EQ(total(big)[0], 1.0f);
}

// SNV sums in double, also in index order.
TEST(StandardNormalVariate, SumsAreLeftToRight) {
    // The mean comes from a double sum, each deviation is stored as float and then squared in
    // double; the kernel must round at the same steps.
    const auto plainSnv = [](const std::vector<float>& row) {
        double sum = 0.0;
        for (float v : row)
            sum += double(v);
        const double m = sum / double(row.size());
        std::vector<float> out(row.size());
        double squares = 0.0;
        for (std::size_t k = 0; k < row.size(); ++k) {
            out[k] = float(double(row[k]) - m);
            squares += double(out[k]) * double(out[k]);
        }
        const double s = std::sqrt(squares / double(row.size()));
        for (float& v : out)
            v = float(double(v) / s);
        return out;
    };
    // 1e17 has an ulp of 16 in double: the 1s that follow it are lost, those after -1e17
    // are not; lanes would meet them in another order.
    std::vector<float> cancel = {1e17f};
    cancel.insert(cancel.end(), 15, 1.0f);
    cancel.push_back(-1e17f);
    cancel.insert(cancel.end(), 15, 1.0f);
    std::vector<float> mixed;
    // Every fifth sample is 1e12 * (k + 1) and the rest are small multiples of 0.125, so large and
    // small terms interleave.
    for (int k = 0; k < 257; ++k)
        mixed.push_back(k % 5 == 0 ? 1.0e12f * float(k + 1) : 0.125f * float(k));
    struct Case {
        const char* label;
        std::vector<float> row;
    } cases[] = {
        {"cancelling", cancel},
        {"mixed magnitudes", mixed},
        {"noisy 20001", noisyRow(20001, 8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(snv(c.row), plainSnv(c.row)) << c.label;
}

TEST(TotalEmissivity, ZeroTotalIsNotChecked) {
    // 1 - 1 + 2 - 2 = 0, so 1 / 0 gives +inf and -1 / 0 gives -inf.
    std::vector<float> row = {1, -1, 2, -2}, out(4);
    kernels::divideByTotal(row.data(), out.data(), row.size());
    EXPECT_TRUE(std::isinf(out[0]) && out[0] > 0);
    EXPECT_TRUE(std::isinf(out[1]) && out[1] < 0);
}

TEST(MetadataValue, Divides) {
    const auto divide = [](const std::vector<float>& row, double value) {
        return runGuarded(row, [value](const float* in, float* out, std::size_t n) {
            kernels::divideByValue(in, out, n, value);
        });
    };
    EXPECT_TRUE(rowsNear(divide({2, 4, -6, 0}, 2.0), {1, 2, -3, 0}, 0.0));
    EXPECT_TRUE(rowsNear(divide({3, 1}, 0.75), {4, 4.f / 3}, 1e-7));
    // Dividing by 0.0 gives inf for 1 and NaN for 0 (0 / 0).
    std::vector<float> row = {1, 0}, byZero(2);
    kernels::divideByValue(row.data(), byZero.data(), row.size(), 0.0);
    EXPECT_TRUE(std::isinf(byZero[0]));
    EXPECT_TRUE(std::isnan(byZero[1]));
}

// The area runs over the samples first .. last - 1: the last sample is left out.
TEST(PeakIntensity, TrapezoidArea) {
    // x holds the values and w the axis, so each trapezoid is (x[k] + x[k+1]) / 2 * (w[k+1] -
    // w[k]); {1, 3} gives (3 + 5) / 2 * 1 = 4.
    const std::vector<float> x = {1, 3, 5, 7, 9};
    const std::vector<float> w = {0, 1, 2, 4, 8};
    struct Case {
        SampleInterval interval;
        float area;
    } cases[] = {
        {{0, 4}, 2 + 4 + 12},                             // (1+3)/2*1 + (3+5)/2*1 + (5+7)/2*2
        {{1, 3}, 4},          {{2, 4}, 12}, {{2, 3}, 0},  // one sample: no trapezoid
        {{3, 3}, 0},          {{3, 2}, 0},                // no sample at all
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(kernels::trapezoidArea(x.data(), w.data(), c.interval), c.area)
            << c.interval.first << ".." << c.interval.last;
}

TEST(PeakIntensity, HandChecked) {
    const std::vector<float> w = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<float> x = {0, 2, 6, 2, 0, 1, 1, 1, 1, 1};
    // Each case also checks that the row is divided by the same reference that
    // peakIntensityReference returns on its own.
    const auto divide = [&](SampleInterval peak, SampleInterval background) {
        return runGuarded(x, [&](const float* in, float* out, std::size_t n) {
            kernels::divideByPeakIntensity(in, out, n, w.data(), peak, background);
        });
    };
    struct Case {
        SampleInterval peak, background;
        float reference;
    } cases[] = {
        // P = 4 + 4 over samples 1..3; B = 1 + 1 over 6..8; widths 3 and 3.
        {{1, 4}, {6, 9}, 8 - 2 * 3.f / 3},
        // B = 3 over 5..8, background width 4: the background is scaled by 3 / 4.
        {{1, 4}, {5, 9}, 8 - 3 * 3.f / 4},
        // No sample in the peak: only the scaled background is left.
        {{3, 2}, {6, 9}, 0 - 2 * -1.f / 3},
    };
    // The reference is the peak area minus the background area times (peak last - first) /
    // (background last - first); for {3, 2} that width ratio is -1 / 3, so the result is 0 + 2 /
    // 3.
    for (const Case& c : cases) {
        std::vector<float> expected(x.size());
        for (std::size_t k = 0; k < x.size(); ++k)
            expected[k] = x[k] / c.reference;
        EXPECT_TRUE(rowsNear(divide(c.peak, c.background), expected, 1e-6)) << c.reference;
        EXPECT_FLOAT_EQ(kernels::peakIntensityReference(x.data(), w.data(), c.peak, c.background),
                        c.reference);
    }
}

// A flat spectrum whose peak area equals the scaled background gives a zero reference:
// not checked, the row becomes infinite (NaN where the sample is 0).
TEST(PeakIntensity, ZeroReferenceIsNotChecked) {
    const std::vector<float> w = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<float> x(10, 1.0f), out(10);
    x[0] = 0.0f;
    // Peak samples 1..4 give an area of 3 over width 4, and background samples 5..8 give 3 over
    // width 4, so the reference is 3 - 3 * 4 / 4 = 0.
    kernels::divideByPeakIntensity(x.data(), out.data(), x.size(), w.data(), {1, 5}, {5, 9});
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_TRUE(std::isinf(out[1]));
}

// Unlike the trapezoid area, these intervals include their last sample: {1, 2} copies 11 and 12,
// {4, 4} copies 14, and {3, 2} copies nothing.
TEST(IntervalSelection, AppendsInIntervalOrder) {
    const std::vector<float> x = {10, 11, 12, 13, 14};
    const std::vector<SampleInterval> intervals = {{1, 2}, {4, 4}, {3, 2}, {0, 0}, {2, 4}};
    ASSERT_EQ(kernels::selectedCount(intervals), 7u);
    std::vector<float> out(7 + 4, -1.0f);
    // Writing starts at offset 2, and the returned pointer is one past the last written value: 2 +
    // 7 = 9. The -1 padding shows that nothing is written outside that range.
    const float* end = kernels::selectIntervals(x.data(), out.data() + 2, intervals);
    EXPECT_EQ(end, out.data() + 9);
    EXPECT_EQ(out, (std::vector<float>{-1, -1, 11, 12, 14, 10, 12, 13, 14, -1, -1}));
    EXPECT_EQ(kernels::selectedCount({}), 0u);
}
