/*
 * Tests three peak-search kernels: the moving-average test, Alder's rise-and-fall search and
 * Birch's derivative search. Each writes an output row that holds the input value at every kept
 * apex and zero elsewhere. The wrappers run a kernel on one row through runGuarded, and rowsNear
 * with tolerance 0 demands exact matches. Hand-checked rows fix the rules. Random rows compare the
 * fast kernels with the plain versions, and the four-row and two-row variants with single-row
 * calls. Invalid windows must throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "PlainKernels.h"
#include "support/RowCompare.h"
#include "kernels/PeakSearch.h"

namespace {

// Takes the window sizes and threshold by value, so the lambda needs no outside state.
std::vector<float> movingAverage(const std::vector<float>& row, int left, int right,
                                 double threshold) {
    return runGuarded(row, [=](const float* in, float* out, std::size_t n) {
        kernels::movingAveragePeaks(in, out, n, left, right, threshold);
    });
}

// One AlderBuffers serves the whole call, and the lambda takes it by reference.
std::vector<float> alder(const std::vector<float>& row, int left, int right, double slope) {
    kernels::AlderBuffers buffers;
    return runGuarded(row, [&](const float* in, float* out, std::size_t n) {
        kernels::alderPeaks(in, out, n, left, right, slope, buffers);
    });
}

// Samples are 0.5 apart from 200, so sample 7 lies at 203.5, the wavelength the Birch position
// test expects.
std::vector<double> evenWavelengths(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t k = 0; k < n; ++k)
        w[k] = 200.0 + 0.5 * double(k);
    return w;
}

// The wavelength row must be as long as the data row, because birchPeakRow reads one wavelength
// per sample.
std::vector<float> birch(const std::vector<float>& row) {
    const std::vector<double> w = evenWavelengths(row.size());
    kernels::BirchBuffers buffers;
    return runGuarded(row, [&](const float* in, float* out, std::size_t n) {
        kernels::birchPeakRow(in, w.data(), out, n, buffers);
    });
}

// A row of `n` zeros with `values` placed from `at`.
std::vector<float> zerosWith(std::size_t n, std::size_t at, std::vector<float> values) {
    std::vector<float> row(n, 0.0f);
    std::copy(values.begin(), values.end(), row.begin() + at);
    return row;
}

}  // namespace

// The pair of edge cases with left = right = 4 fixes the shortest row that keeps edge peaks: 13
// samples keep both tens, 12 keep none.
TEST(MovingAveragePeaks, HandCheckedRows) {
    struct Case {
        const char* label;
        std::vector<float> row;
        int left, right;
        double threshold;
        std::vector<float> expected;
    } cases[] = {
        {"zeros", std::vector<float>(16, 0.0f), 4, 4, 1.0, std::vector<float>(16, 0.0f)},
        // Every sample is a candidate; each competes only with its surviving neighbour.
        {"constant, threshold 0",
         std::vector<float>(12, 5.0f),
         1,
         1,
         0.0,
         {5, 0, 5, 0, 5, 0, 5, 0, 5, 0, 5, 0}},
        {"candidates 1 3 2", zerosWith(16, 6, {1, 3, 2}), 4, 4, 0.3, zerosWith(16, 6, {0, 3, 0})},
        {"candidates 3 3: the first stays", zerosWith(16, 6, {3, 3}), 4, 4, 0.3,
         zerosWith(16, 6, {3, 0})},
        {"candidates 5 3 4", zerosWith(16, 6, {5, 3, 4}), 4, 4, 0.3, zerosWith(16, 6, {5, 0, 4})},
        // Edge means exclude the sample itself: with it, 10 would miss 10/8 + 9.
        {"edges, n = w + h' + 1", zerosWith(13, 0, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}), 4, 4,
         9.0, zerosWith(13, 0, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10})},
        {"shorter than w + h' + 1", zerosWith(12, 0, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}), 4, 4,
         9.0, std::vector<float>(12, 0.0f)},
        {"odd window 3 + 4", zerosWith(20, 9, {8}), 3, 4, 5.0, zerosWith(20, 9, {8})},
        {"below threshold", zerosWith(20, 9, {8}), 3, 4, 8.5, std::vector<float>(20, 0.0f)},
        {"empty", {}, 2, 2, 0.0, {}},
    };
    // The tolerance is 0, so each kept value must equal its input sample exactly, and every other
    // sample must be exactly zero.
    for (const Case& c : cases)
        EXPECT_TRUE(rowsNear(movingAverage(c.row, c.left, c.right, c.threshold), c.expected, 0.0))
            << c.label;
}

// A window of 0 + 0 samples is refused, and so is a negative left side.
TEST(MovingAveragePeaks, RejectsEmptyWindow) {
    std::vector<float> row(20, 1.0f), out(20);
    EXPECT_THROW(kernels::movingAveragePeaks(row.data(), out.data(), 20, 0, 0, 1.0),
                 std::invalid_argument);
    EXPECT_THROW(kernels::movingAveragePeaks(row.data(), out.data(), 20, -3, 5, 1.0),
                 std::invalid_argument);
}

TEST(AlderPeaks, HandCheckedRows) {
    // Rise from sample 3, apex 9 at sample 7, a fall with one rise (3 -> 4) inside the
    // window: L = R = 2 marks the start at i = 5 and keeps the apex at i = 10.
    const std::vector<float> peak = zerosWith(20, 4, {1, 3, 6, 9, 6, 3, 4, 2, 1});
    // The apex is doubled at samples 7 and 8, and only sample 7 may be kept.
    const std::vector<float> plateau = zerosWith(20, 4, {1, 3, 6, 9, 9, 3, 4, 2, 1});
    struct Case {
        const char* label;
        std::vector<float> row;
        int left, right;
        double slope;
        std::vector<float> expected;
    } cases[] = {
        {"zeros", std::vector<float>(30, 0.0f), 5, 5, 0.001, std::vector<float>(30, 0.0f)},
        {"constant", std::vector<float>(30, 7.0f), 5, 5, 0.0, std::vector<float>(30, 0.0f)},
        {"peak", peak, 2, 2, 0.001, zerosWith(20, 7, {9})},
        {"plateau keeps the first largest", plateau, 2, 2, 0.001, zerosWith(20, 7, {9})},
        // The rise 3 over 3 steps is below 3 * 9 * 1.0.
        {"slope too steep", peak, 2, 2, 1.0, std::vector<float>(20, 0.0f)},
        // A clean fall without any rise in the window never closes the peak.
        {"no rise in the fall", zerosWith(20, 4, {1, 3, 6, 9, 6, 3, 1}), 2, 2, 0.001,
         std::vector<float>(20, 0.0f)},
        {"shorter than L + R",
         {1, 5, 9, 5, 1, 5, 9, 5, 1},
         5,
         5,
         0.001,
         std::vector<float>(9, 0.0f)},
        {"empty", {}, 1, 1, 0.001, {}},
    };
    // Each case checks the whole output row, so a wrong start mark would also show as a stray
    // non-zero value.
    for (const Case& c : cases)
        EXPECT_TRUE(rowsNear(alder(c.row, c.left, c.right, c.slope), c.expected, 0.0)) << c.label;
}

// Either side of the window set to zero is refused on its own.
TEST(AlderPeaks, RejectsWindowsBelowOne) {
    std::vector<float> row(20, 1.0f), out(20);
    kernels::AlderBuffers buffers;
    EXPECT_THROW(kernels::alderPeaks(row.data(), out.data(), 20, 0, 5, 0.001, buffers),
                 std::invalid_argument);
    EXPECT_THROW(kernels::alderPeaks(row.data(), out.data(), 20, 5, 0, 0.001, buffers),
                 std::invalid_argument);
}

// The incremental rise count and the apex search (scan or queue) against rescanning both
// stretches at every step, on noisy rows with lines, for small, lopsided and large windows.
TEST(AlderPeaks, IncrementalEqualsRescanOnRandomRows) {
    // The rows drift as a random walk, add noise of deviation 5, and lift about 2 % of samples by
    // up to 500. The lengths include exactly left + right, the shortest row these windows accept.
    std::mt19937 random(99);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const std::pair<int, int> windows[] = {{1, 1},  {1, 2},  {2, 1},  {2, 2},  {3, 7},
                                           {5, 5},  {7, 3},  {1, 9},  {9, 1},  {20, 20},
                                           {64, 3}, {3, 32}, {3, 33}, {5, 40}, {200, 150}};
    // The same buffers serve every window and length, from 2 samples up to 3000, so resizing
    // between calls is exercised.
    kernels::AlderBuffers buffers;
    for (auto [left, right] : windows) {
        for (double slope : {0.0, 0.001, 0.05}) {
            for (std::size_t n : {std::size_t(left + right), std::size_t(left + right + 3),
                                  std::size_t(257), std::size_t(3000)}) {
                std::vector<float> row(n);
                float level = 100.0f;
                for (std::size_t k = 0; k < n; ++k) {
                    level += noise(random) * 0.2f;
                    row[k] = level + noise(random);
                    if (uniform(random) < 0.02f)
                        row[k] += 500.0f * uniform(random);
                }
                std::vector<float> fast(n);
                kernels::alderPeaks(row.data(), fast.data(), n, left, right, slope, buffers);
                ASSERT_TRUE(rowsNear(fast, plain::alder(row, left, right, slope), 0.0))
                    << "L " << left << " R " << right << " slope " << slope << " n " << n;
            }
        }
    }
}

// Four rows side by side against four single calls, byte for byte: noise with lines,
// a constant stretch and one of rounding sums, a row with NaN and infinities, and a
// staircase of ties, over windows
// that take the scanned and the queued apex search, and rows too short for the windows.
TEST(AlderPeaks, QuadEqualsFourSingleRowsBitForBit) {
    // memcmp compares bytes rather than values, so NaN outputs count as equal and a signed zero
    // that differs counts as a mismatch. Both outputs start at 7.0, so any sample left unwritten
    // must be left unwritten by both paths alike.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const std::pair<int, int> windows[] = {{1, 1},  {1, 2},  {2, 1},   {3, 7},
                                           {5, 5},  {9, 1},  {20, 20}, {3, 32},
                                           {3, 33}, {5, 40}, {64, 3},  {200, 150}};
    kernels::AlderQuadBuffers quadBuffers;
    kernels::AlderBuffers buffers;
    for (auto [left, right] : windows) {
        for (double slope : {0.0, 0.001, 0.05}) {
            for (std::size_t n :
                 {std::size_t(left + right - 1), std::size_t(left + right),
                  std::size_t(left + right + 1), std::size_t(257), std::size_t(3001)}) {
                std::vector<std::vector<float>> rows(4, std::vector<float>(n));
                float level = 100.0f;
                for (std::size_t k = 0; k < n; ++k) {
                    level += noise(random) * 0.2f;
                    rows[0][k] = level + noise(random);
                    if (uniform(random) < 0.02f)
                        rows[0][k] += 500.0f * uniform(random);
                    // Constant, then magnitudes so far apart that the sums round.
                    rows[1][k] = k < n / 2     ? 42.0f
                                 : k % 37 == 0 ? 3e17f * uniform(random)
                                               : 1.0f + 3.0f * uniform(random);
                    rows[2][k] = uniform(random) < 0.01f
                                     ? (k % 3 == 0 ? NAN : (k % 3 == 1 ? INFINITY : -INFINITY))
                                     : 50.0f + noise(random) * (k % 200 < 20 ? 20.0f : 1.0f);
                    // Runs of four equal values in steps from 0 to 8 make ties at every apex.
                    rows[3][k] = float((k / 4) % 9);
                }
                std::vector<std::vector<float>> quad(4, std::vector<float>(n, 7.0f));
                const float* in[4] = {rows[0].data(), rows[1].data(), rows[2].data(),
                                      rows[3].data()};
                float* out[4] = {quad[0].data(), quad[1].data(), quad[2].data(), quad[3].data()};
                kernels::alderPeaksQuad(in, out, n, left, right, slope, quadBuffers);
                for (int r = 0; r < 4; ++r) {
                    std::vector<float> single(n, 7.0f);
                    kernels::alderPeaks(in[r], single.data(), n, left, right, slope, buffers);
                    ASSERT_EQ(0, std::memcmp(single.data(), quad[r].data(), n * sizeof(float)))
                        << "row " << r << " L " << left << " R " << right << " slope " << slope
                        << " n " << n;
                }
            }
        }
    }
    // The four-row call also rejects a left window of zero.
    std::vector<float> row(20, 1.0f), out(20);
    const float* in[4] = {row.data(), row.data(), row.data(), row.data()};
    float* outs[4] = {out.data(), out.data(), out.data(), out.data()};
    EXPECT_THROW(kernels::alderPeaksQuad(in, outs, 20, 0, 5, 0.001, quadBuffers),
                 std::invalid_argument);
}

TEST(BirchPeaks, HandCheckedRows) {
    struct Case {
        const char* label;
        std::vector<float> row;
        std::vector<float> expected;
    } cases[] = {
        {"zeros", std::vector<float>(16, 0.0f), std::vector<float>(16, 0.0f)},
        {"constant", std::vector<float>(16, 3.0f), std::vector<float>(16, 0.0f)},
        // D = 80/15: rises of 10 open the peak at 3, falls of 10 close it at the apex 7.
        {"triangle", zerosWith(16, 4, {10, 20, 30, 40, 30, 20, 10}), zerosWith(16, 7, {40})},
        // The apex (5) and the line from start (-50) to end (-40) differ in sign: dropped.
        {"apex against a negative base line",
         {-50, -50, -50, -50, -35, -20, -5, 5, -20, -30, -40, -50, -60, -70, -80, -90},
         std::vector<float>(16, 0.0f)},
        {"same shape above zero",
         {50, 50, 50, 50, 65, 80, 95, 105, 80, 70, 60, 50, 40, 30, 20, 10},
         zerosWith(16, 7, {105})},
        {"fewer than 5 samples", {0, 10, 40, 10}, {0, 0, 0, 0}},
        {"empty", {}, {}},
    };
    // Each case checks the whole row at tolerance 0.
    for (const Case& c : cases)
        EXPECT_TRUE(rowsNear(birch(c.row), c.expected, 0.0)) << c.label;
}

TEST(BirchPeaks, ReportsStartApexEndAndPosition) {
    const std::vector<float> row = zerosWith(16, 4, {10, 20, 30, 40, 30, 20, 10});
    const std::vector<double> w = evenWavelengths(row.size());
    std::vector<kernels::BirchPeak> peaks;
    std::vector<double> derivative;
    // birchPeaks reports each peak's extent and position rather than writing an output row. The
    // derivative vector is working space passed in by the caller.
    kernels::birchPeaks(row.data(), w.data(), row.size(), peaks, derivative);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].start, 3u);
    EXPECT_EQ(peaks[0].apex, 7u);
    // The start 3 mirrored about the apex 7 is 11, less one gives 10.
    EXPECT_EQ(peaks[0].end, 10u);  // start mirrored about the apex, less one
    // Apex 7 lies at 200 + 0.5 · 7 = 203.5.
    EXPECT_DOUBLE_EQ(peaks[0].wavelength, 203.5);
    EXPECT_DOUBLE_EQ(peaks[0].intensity, 40.0);
}

// Noisy rows with many lines, every length up to 64 and some long ones: the search
// stays inside the row, keeps only input samples and finds what the pass-by-pass
// version finds (the fast one skips quiet stretches and sums in four parts).
TEST(BirchPeaks, StaysInsideNoisyRows) {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::size_t found = 0;
    // Every length from 0 to 63 is tried, then steps of 347: 64, 411, 758, 1105, 1452 and 1799.
    for (std::size_t n = 0; n < 2100; n += (n < 64 ? 1 : 347)) {
        std::vector<float> row(n);
        for (std::size_t k = 0; k < n; ++k)
            row[k] = noise(random);
        // Lorentzian lines a few samples wide.
        for (std::size_t line = 0; line < n / 20; ++line) {
            const double centre = uniform(random) * double(n), height = 300.0 * uniform(random);
            for (std::size_t k = 0; k < n; ++k)
                row[k] += float(height / (1.0 + std::pow((double(k) - centre) / 2.0, 2)));
        }
        const std::vector<float> peaks = birch(row);
        std::vector<float> expected(n, 0.0f);
        // The expected row carries the input value at each apex the plain search finds, and zero
        // elsewhere.
        for (std::size_t apex : plain::birchApexes(row, evenWavelengths(n)))
            expected[apex] = row[apex];
        ASSERT_TRUE(rowsNear(peaks, expected, 0.0)) << "n " << n;
        for (std::size_t k = 0; k < n; ++k)
            found += peaks[k] != 0.0f;
    }
    // The check ensures the rows held some peaks, so the comparisons were not made only on empty
    // outputs.
    EXPECT_GT(found, 0u);
}

TEST(MovingAveragePeaks, PairEqualsTwoSingleRows) {
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(0.0f, 100.0f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const struct {
        std::size_t n;
        int left, right;
        double threshold;
    } cases[] = {{0, 2, 2, 0.0},    {12, 4, 4, 5.0},    {13, 4, 4, 5.0},     {200, 1, 1, 0.0},
                 {200, 3, 4, 20.0}, {3000, 5, 5, 50.0}, {3000, 50, 50, 40.0}};
    for (const auto& c : cases) {
        std::vector<float> first(c.n), second(c.n);
        for (std::size_t k = 0; k < c.n; ++k) {
            // Values lie between 0 and 100, and about 5 % are lifted by 300 so that some samples
            // pass the threshold.
            first[k] = value(random) + (uniform(random) < 0.05f ? 300.0f : 0.0f);
            second[k] = value(random) + (uniform(random) < 0.05f ? 300.0f : 0.0f);
        }
        std::vector<float> out0(c.n), out1(c.n), expected0(c.n), expected1(c.n);
        // Both rows of the pair must match, at tolerance 0, what separate single-row calls give.
        kernels::movingAveragePeaksPair(first.data(), second.data(), out0.data(), out1.data(), c.n,
                                        c.left, c.right, c.threshold);
        kernels::movingAveragePeaks(first.data(), expected0.data(), c.n, c.left, c.right,
                                    c.threshold);
        kernels::movingAveragePeaks(second.data(), expected1.data(), c.n, c.left, c.right,
                                    c.threshold);
        EXPECT_TRUE(rowsNear(out0, expected0, 0.0)) << "n " << c.n;
        EXPECT_TRUE(rowsNear(out1, expected1, 0.0)) << "n " << c.n;
    }
}
