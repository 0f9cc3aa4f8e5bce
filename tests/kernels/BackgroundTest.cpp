/*
 * Tests two background-subtraction kernels on float rows. The minimum background draws lines
 * between per-block minimum anchors of window W; the moving minimum is smoothed by a mean of width
 * S. The sliding-minimum helper and a two-row moving-minimum variant are tested as well.
 * Hand-checked rows pin exact values and edge cases, while random rows compare the fast kernels
 * with the plain versions from PlainKernels at zero tolerance. The moving-minimum buffers are
 * reused across calls, so results must not depend on earlier rows or lengths.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "PlainKernels.h"
#include "support/RowCompare.h"
#include "kernels/Background.h"

namespace {

std::vector<float> minimumBackground(const std::vector<float>& row, int window) {
    return runGuarded(row, [window](const float* in, float* out, std::size_t n) {
        kernels::subtractMinimumBackground(in, out, n, window);
    });
}

std::vector<float> movingMinimum(const std::vector<float>& row, int window, int smooth) {
    kernels::MovingMinimumBuffers buffers;
    return runGuarded(row, [&](const float* in, float* out, std::size_t n) {
        kernels::subtractMovingMinimum(in, out, n, window, smooth, buffers);
    });
}

// Builds the line slope * k + offset. A background anchored on samples of a straight line is that
// line itself, so subtracting it leaves zeros.
std::vector<float> line(std::size_t n, float slope, float offset) {
    std::vector<float> row(n);
    for (std::size_t k = 0; k < n; ++k)
        row[k] = slope * float(k) + offset;
    return row;
}

}  // namespace

// In "blocks", the line from anchor 1 (value 2) to anchor 4 (value 1) falls by 1/3 per sample, so
// sample 2 becomes 6 - 5/3. From anchor 4 to anchor 9 (value 5) it rises by 0.8, so sample 5
// becomes 7 - 1.8 = 5.2.
TEST(MinimumBackground, HandCheckedRows) {
    struct Case {
        const char* label;
        std::vector<float> row;
        int window;
        std::vector<float> expected;
    } cases[] = {
        // Blocks start at 1 and 4 (7 is not below n - W = 7); anchors 0, 1, 4 and 9.
        {"blocks",
         {4, 2, 6, 5, 1, 7, 8, 3, 9, 5},
         3,
         {0, 0, 6 - 5.f / 3, 5 - 4.f / 3, 0, 5.2f, 5.4f, -0.4f, 4.8f, 0}},
        // Ties pick the first smallest sample: anchor 1, not 2.
        {"ties", {5, 1, 1, 4, 6, 6, 6, 9}, 3, {0, 0, 1 - 8.f / 3, 4 - 13.f / 3, 0, -1, -2, 0}},
        // n <= W + 1: one line from the first to the last sample.
        {"no block", {1, 5, 2, 7, 3}, 4, {0, 3.5f, 0, 4.5f, 0}},
        {"no block, W = n", {1, 5, 2, 7, 3}, 5, {0, 3.5f, 0, 4.5f, 0}},
        {"single sample", {7}, 3, {0}},
        {"two samples", {7, 2}, 3, {0, 0}},
        {"empty", {}, 3, {}},
        {"W = 1 anchors every sample", {3, 1, 4, 1, 5, 9}, 1, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(rowsNear(minimumBackground(c.row, c.window), c.expected)) << c.label;
}

TEST(MinimumBackground, StraightLineGivesZeros) {
    // Windows 200 and 50 against 101 samples reach the case where no block fits or only one does.
    for (int window : {2, 3, 7, 50, 200})
        EXPECT_TRUE(rowsNear(minimumBackground(line(101, 2.5f, -30.f), window),
                             std::vector<float>(101, 0.0f), 1e-5))
            << "window " << window;
}

// Blocks of 16 samples and more are searched four at a time and long segments take a
// vectorised loop: both against the block-by-block version, on noisy rows with ties.
TEST(MinimumBackground, EqualsBlockByBlockVersion) {
    // A fixed seed keeps the rows reproducible. Values are quarter steps from 0 to 100, so ties
    // are frequent.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(0, 400);
    for (int window : {1, 2, 3, 10, 15, 16, 17, 31, 33, 64, 100, 257}) {
        // The lengths cover one sample, exactly W, just past W, and several whole blocks with a
        // partial tail.
        for (std::size_t n :
             {std::size_t(1), std::size_t(window), std::size_t(window) + 2,
              std::size_t(4 * window + 1), std::size_t(9 * window + 7), std::size_t(5000)}) {
            std::vector<float> row(n);
            for (float& v : row)
                v = 0.25f * float(value(random));
            std::vector<float> fast(n);
            kernels::subtractMinimumBackground(row.data(), fast.data(), n, window);
            ASSERT_TRUE(rowsNear(fast, plain::minimumBackground(row, window), 0.0))
                << "W " << window << " n " << n;
        }
    }
}

TEST(MinimumBackground, RejectsWindowBelowOne) {
    // A window of 0 is rejected before any sample is read.
    std::vector<float> row(10, 1.0f), out(10);
    EXPECT_THROW(kernels::subtractMinimumBackground(row.data(), out.data(), 10, 0),
                 std::invalid_argument);
}

TEST(MinimumBackground, BlockCallbackCanCancel) {
    std::vector<float> row = line(100, 1.0f, 0.0f), out(100);
    int blocks = 0;
    // The callback runs once per block. An exception thrown from it propagates out of the kernel,
    // so a caller can use it to cancel.
    kernels::subtractMinimumBackground(row.data(), out.data(), 100, 10, [&] { ++blocks; });
    EXPECT_EQ(blocks, 9);  // starts 1, 11, ..., 81 (91 is not below 90)
    struct Stop {};
    EXPECT_THROW(
        kernels::subtractMinimumBackground(row.data(), out.data(), 100, 10, [] { throw Stop(); }),
        Stop);
}

// In "W = 3, S = 3", sample 5 subtracts the mean of b[4..6] = (1 + 5 + 2) / 3, giving 9 - 8/3.
TEST(MovingMinimum, HandCheckedRows) {
    struct Case {
        const char* label;
        std::vector<float> row;
        int window, smooth;
        std::vector<float> expected;
    } cases[] = {
        // W = 2: h = 1, h' = 0, so b[k] = x[k-1] after the first sample; S = 1 keeps b.
        {"W = 2", {3, 1, 4, 1, 5, 9, 2, 6}, 2, 1, {2, -2, 3, -3, 4, 4, -7, 4}},
        // W = 3, S = 3: b = 1 1 1 1 1 5 2 2 (last: min x[4 .. 6]); means of three.
        {"W = 3, S = 3",
         {3, 1, 4, 1, 5, 9, 2, 6},
         3,
         3,
         {2, 0, 3, 0, 5 - 7.f / 3, 9 - 8.f / 3, -1, 6 - 8.f / 3}},
        // The last sample never takes part in the minimum: b ends min x[n-W-1 .. n-2].
        {"last sample excluded", {5, 5, 5, 5, 5, -100}, 2, 1, {0, 0, 0, 0, 0, -105}},
        // Shorter than W + 1 or S + 1: a flat background at the row's minimum.
        {"short for W", {3, 1, 4}, 10, 2, {2, 0, 3}},
        {"short for S", {3, 1, 4, 2}, 2, 4, {2, 0, 3, 1}},
        {"empty", {}, 10, 10, {}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(rowsNear(movingMinimum(c.row, c.window, c.smooth), c.expected)) << c.label;
}

TEST(MovingMinimum, ConstantRowGivesZeros) {
    // With W = S = 10, lengths 1 and 5 take the short-row path, 11 is exactly W + 1, and 12 is the
    // first longer row.
    for (std::size_t n : {1, 5, 11, 12, 300})
        EXPECT_TRUE(rowsNear(movingMinimum(std::vector<float>(n, 42.5f), 10, 10),
                             std::vector<float>(n, 0.0f), 0.0))
            << n << " samples";
}

TEST(MovingMinimum, RejectsBadWindows) {
    std::vector<float> row(10, 1.0f), out(10);
    kernels::MovingMinimumBuffers buffers;
    // W = 1 and S = 0 both throw, so the moving minimum needs W of at least 2 and S of at least 1.
    EXPECT_THROW(kernels::subtractMovingMinimum(row.data(), out.data(), 10, 1, 3, buffers),
                 std::invalid_argument);
    EXPECT_THROW(kernels::subtractMovingMinimum(row.data(), out.data(), 10, 3, 0, buffers),
                 std::invalid_argument);
}

// The block (van Herk / Gil-Werman) minimum against a rescan of every window, on random
// rows, every window 2..64 and some large ones, with buffers reused across lengths.
TEST(MovingMinimum, FastEqualsPlainOnRandomRows) {
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::vector<int> windows;
    for (int w = 2; w <= 64; ++w)
        windows.push_back(w);
    for (int w : {100, 127, 128, 129, 500, 1000, 4095})
        windows.push_back(w);
    // One buffer set serves every window and length in turn, so it grows and shrinks between
    // calls.
    kernels::MovingMinimumBuffers buffers;
    for (int window : windows) {
        for (int smooth : {1, 2, 7, 10}) {
            const std::size_t lengths[] = {std::size_t(window) + 1, std::size_t(window) + 2,
                                           std::size_t(window) * 3 + 5, 5000};
            for (std::size_t n : lengths) {
                // Rows shorter than S + 1 are skipped here; the hand-checked cases cover that
                // flat-background path.
                if (n < std::size_t(smooth) + 1)
                    continue;
                std::vector<float> row(n);
                for (float& v : row)
                    v = value(random);
                // Runs of equal values exercise ties.
                for (std::size_t k = 0; k + 3 < n; k += 17)
                    row[k + 1] = row[k + 2] = row[k];
                std::vector<float> fast(n);
                kernels::subtractMovingMinimum(row.data(), fast.data(), n, window, smooth, buffers);
                const std::vector<float> expected = plain::movingMinimum(row, window, smooth);
                ASSERT_TRUE(rowsNear(fast, expected, 0.0))
                    << "W " << window << " S " << smooth << " n " << n;
            }
        }
    }
}

TEST(SlidingMinimum, MatchesRescanForAllWidths) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-50, 50);
    std::vector<float> row(203);
    for (float& v : row)
        v = float(value(random));
    // The suffix vector is passed in and reused across all widths. Width w yields 203 - w + 1
    // minima, each compared with the inclusive range a .. a + w - 1.
    std::vector<float> suffix;
    for (std::size_t width = 1; width <= row.size(); ++width) {
        std::vector<float> out(row.size() - width + 1);
        kernels::slidingMinimum(row.data(), row.size(), width, out.data(), suffix);
        for (std::size_t a = 0; a < out.size(); ++a)
            ASSERT_EQ(out[a], plain::minimumOf(row, a, a + width - 1))
                << "width " << width << " start " << a;
    }
}

TEST(MovingMinimum, PairEqualsTwoSingleRows) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 500.0f);
    const struct {
        std::size_t n;
        int window, smooth;
    } cases[] = {{0, 10, 10}, {5, 10, 3},   {11, 10, 10},  {12, 10, 10},
                 {300, 2, 1}, {300, 7, 31}, {1000, 64, 9}, {5000, 1000, 10}};
    // The pair kernel and the single kernel have separate buffers, so neither can see state left
    // by the other. The cases include n = 0 and rows shorter than W + 1.
    kernels::MovingMinimumBuffers pairBuffers, singleBuffers;
    for (const auto& c : cases) {
        std::vector<float> first(c.n), second(c.n);
        for (std::size_t k = 0; k < c.n; ++k) {
            first[k] = value(random);
            second[k] = value(random);
        }
        std::vector<float> out0(c.n), out1(c.n), expected0(c.n), expected1(c.n);
        kernels::subtractMovingMinimumPair(first.data(), second.data(), out0.data(), out1.data(),
                                           c.n, c.window, c.smooth, pairBuffers);
        kernels::subtractMovingMinimum(first.data(), expected0.data(), c.n, c.window, c.smooth,
                                       singleBuffers);
        kernels::subtractMovingMinimum(second.data(), expected1.data(), c.n, c.window, c.smooth,
                                       singleBuffers);
        EXPECT_TRUE(rowsNear(out0, expected0, 0.0)) << "n " << c.n << " W " << c.window;
        EXPECT_TRUE(rowsNear(out1, expected1, 0.0)) << "n " << c.n << " W " << c.window;
    }
}
