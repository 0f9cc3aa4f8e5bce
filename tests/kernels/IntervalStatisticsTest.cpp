/*
 * Checks the interval statistics kernel against hand-computed values on a seven-sample row whose
 * wavelength steps are uneven. It also checks the signal-to-noise and signal-to-background ratios
 * built on it. The tests pin down which end of an interval each statistic uses. Sum and Mean
 * include the last index. Max, Integral, standard deviation and the ratios that use them leave it
 * out. An interval ending one below its start is empty, and an interval past the row throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernels/IntervalStatistics.h"

using kernels::IntervalStatistic;
using kernels::SampleInterval;

namespace {

// Marks cases whose result must be NaN, such as a mean of no samples or a standard deviation of
// one sample.
constexpr double undefined = std::numeric_limits<double>::quiet_NaN();

// Compares doubles with a relative tolerance; NaN expects NaN.
::testing::AssertionResult near(double actual, double expected) {
    // NaN never compares equal, so an expected NaN is matched with isnan instead of by difference.
    if (std::isnan(expected))
        return std::isnan(actual) ? ::testing::AssertionSuccess()
                                  : ::testing::AssertionFailure() << actual << " is not NaN";
    // The tolerance is absolute below magnitude 1 and relative above it. For an expected 14/3 it
    // allows 1e-9, and for 16777218 it allows about 0.017.
    if (std::fabs(actual - expected) <= 1e-9 * std::max(1.0, std::fabs(expected)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " instead of " << expected;
}

// Wavelength steps 0.5, 1, 1.5, 1, 1, 2 nm, so the trapezoid widths are visible.
const std::vector<float> row = {1, 4, 2, 8, 5, 7, 3};
// Steps of 0.5, 1, 1.5, 1, 1 and 2 give each trapezoid its own width. The integral {0, 3}
// therefore weights its segments by 0.5 and 1.
const std::vector<float> wavelengths = {500, 500.5f, 501.5f, 503, 504, 505, 507};

// Runs one statistic on the shared row and wavelengths with count 7, so valid indices are 0 to 6.
double statistic(IntervalStatistic s, SampleInterval interval) {
    return kernels::intervalStatistic(s, row.data(), wavelengths.data(), row.size(), interval);
}

}  // namespace

// Sum {1, 3} is 4+2+8, with both ends included. Max {1, 3} sees only 4 and 2, so its last index is
// excluded.
TEST(IntervalStatistics, HandCheckedValues) {
    struct Case {
        const char* label;
        IntervalStatistic statistic;
        SampleInterval interval;
        double expected;
    } cases[] = {
        {"sum of three", IntervalStatistic::Sum, {1, 3}, 14},
        {"sum of two counts both", IntervalStatistic::Sum, {2, 3}, 10},
        {"sum of one", IntervalStatistic::Sum, {6, 6}, 3},
        {"sum of the whole row", IntervalStatistic::Sum, {0, 6}, 30},
        {"mean of three", IntervalStatistic::Mean, {1, 3}, 14.0 / 3},
        {"mean of two counts both", IntervalStatistic::Mean, {2, 3}, 5},
        {"max leaves out the last sample", IntervalStatistic::Max, {1, 3}, 4},
        {"max of two is the first", IntervalStatistic::Max, {2, 3}, 2},
        {"max of one", IntervalStatistic::Max, {3, 3}, 8},
        {"max of four", IntervalStatistic::Max, {2, 5}, 8},
        // (1+4)/2*0.5 + (4+2)/2*1; the segment into x[3] is not counted.
        {"integral of four", IntervalStatistic::Integral, {0, 3}, 1.25 + 3},
        {"integral of three", IntervalStatistic::Integral, {1, 3}, 3},
        {"integral of two is 0", IntervalStatistic::Integral, {2, 3}, 0},
        {"integral of one is 0", IntervalStatistic::Integral, {4, 4}, 0},
        // Mean 5, deviations -3 and 3, divisor 1.
        {"SD of two", IntervalStatistic::StandardDeviation, {2, 3}, std::sqrt(18.0)},
        // Mean 5.5, squared deviations 12.25 + 6.25 + 0.25 + 2.25 = 21, divisor 3.
        {"SD of four", IntervalStatistic::StandardDeviation, {2, 5}, std::sqrt(7.0)},
        {"SD of one is NaN", IntervalStatistic::StandardDeviation, {4, 4}, undefined},
        // An interval between two samples: last index one below the first.
        {"empty sum", IntervalStatistic::Sum, {3, 2}, 0},
        {"empty integral", IntervalStatistic::Integral, {3, 2}, 0},
        {"empty mean", IntervalStatistic::Mean, {3, 2}, undefined},
        {"empty max", IntervalStatistic::Max, {3, 2}, undefined},
        {"empty SD", IntervalStatistic::StandardDeviation, {3, 2}, undefined},
    };
    // The label is streamed after the assertion, so a failing case is named in the output.
    for (const Case& c : cases)
        EXPECT_TRUE(near(statistic(c.statistic, c.interval), c.expected)) << c.label;
}

// Passing nullptr for wavelengths expects Sum and Mean to work without them.
TEST(IntervalStatistics, SumsInDoublePrecision) {
    // 2^24 + 1 + 1 is not representable step by step in float.
    const std::vector<float> x = {16777216.0f, 1.0f, 1.0f};
    // In float, 16777216 + 1 rounds back to 16777216, so the exact 16777218 is reached only if the
    // kernel accumulates in double.
    EXPECT_EQ(kernels::intervalStatistic(IntervalStatistic::Sum, x.data(), nullptr, 3, {0, 2}),
              16777218.0);
    EXPECT_EQ(kernels::intervalStatistic(IntervalStatistic::Mean, x.data(), nullptr, 3, {0, 2}),
              16777218.0 / 3);
}

TEST(IntervalStatistics, MaxSkipsNaNAndKeepsTheLargest) {
    const std::vector<float> x = {std::nanf(""), 3, 5, 9};
    // The NaN is skipped, and 9 is the excluded last index, so the largest counted value is 5.
    EXPECT_EQ(kernels::intervalStatistic(IntervalStatistic::Max, x.data(), nullptr, 4, {0, 3}), 5);
}

TEST(IntervalStatistics, IntervalBeyondTheRowThrows) {
    for (IntervalStatistic s :
         {IntervalStatistic::Sum, IntervalStatistic::Max, IntervalStatistic::Integral,
          IntervalStatistic::Mean, IntervalStatistic::StandardDeviation})
        EXPECT_THROW(statistic(s, {5, 7}), std::out_of_range);
    // A peak interval past the row throws even when the background interval is valid.
    EXPECT_THROW(kernels::signalToNoise(row.data(), row.size(), {2, 7}, {0, 3}), std::out_of_range);
}

TEST(SignalToNoise, HandCheckedRatios) {
    const std::vector<float> x = {10, 12, 8, 11, 9, 50, 70, 100};
    // Unit wavelength steps make each interval's width equal its index span.
    const std::vector<float> w = {0, 1, 2, 3, 4, 5, 6, 7};
    // Background x[0..3] (x[4] left out): mean 10.25, squared deviations 8.75, divisor 3.
    // Peak x[5..6] (x[7] left out): 70.
    EXPECT_TRUE(near(kernels::signalToNoise(x.data(), 8, {5, 7}, {0, 4}),
                     (70 - 10.25) / std::sqrt(8.75 / 3)));
    // Smallest background: x[0..1], mean 11, deviation sqrt(2). One-sample peak: itself.
    EXPECT_TRUE(
        near(kernels::signalToNoise(x.data(), 8, {7, 7}, {0, 2}), (100 - 11) / std::sqrt(2.0)));
    // Peak area over 4..7: (9+50)/2 + (50+70)/2 = 89.5 over 3 nm; background 0..3:
    // (10+12)/2 + (12+8)/2 = 21 over 3 nm.
    EXPECT_TRUE(
        near(kernels::signalToBackground(x.data(), w.data(), 8, {4, 7}, {0, 3}), 89.5 / 21));
    // A background twice as wide scales the ratio by the width ratio 3 / 6.
    EXPECT_TRUE(near(
        kernels::signalToBackground(x.data(), w.data(), 8, {4, 7}, {0, 6}),
        89.5 /
            ((10 + 12) / 2.0 + (12 + 8) / 2.0 + (8 + 11) / 2.0 + (11 + 9) / 2.0 + (9 + 50) / 2.0) /
            (3.0 / 6.0)));
}

// The standard deviation leaves out the last index, so a background of {0, 1} keeps one sample and
// is rejected.
TEST(SignalToNoise, TooSmallIntervalsThrow) {
    const std::vector<float> x = {10, 12, 8, 11, 9, 50, 70, 100};
    const std::vector<float> w = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_THROW(kernels::signalToNoise(x.data(), 8, {5, 7}, {0, 1}), std::invalid_argument);
    EXPECT_THROW(kernels::signalToNoise(x.data(), 8, {5, 7}, {3, 3}), std::invalid_argument);
    EXPECT_THROW(kernels::signalToNoise(x.data(), 8, {5, 7}, {3, 2}), std::invalid_argument);
    // An empty peak interval is rejected by both ratio functions.
    EXPECT_THROW(kernels::signalToNoise(x.data(), 8, {5, 4}, {0, 4}), std::invalid_argument);
    EXPECT_THROW(kernels::signalToBackground(x.data(), w.data(), 8, {5, 4}, {0, 4}),
                 std::invalid_argument);
}
