// Column reduction and span drawing of chart lines, on hand-checked fixtures.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/ColumnEnvelope.h"

using kernels::ColumnEnvelope;
using kernels::ColumnRun;

namespace {

const float notANumber = std::numeric_limits<float>::quiet_NaN();

// The buffer as text, one line per row, '#' where `color` was written.
std::string picture(const std::vector<std::uint32_t>& buffer, int width, int height) {
    std::string text;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            text += buffer[std::size_t(x) * height + y] ? '#' : '.';
        text += '\n';
    }
    return text;
}

}  // namespace

TEST(ColumnRuns, SplitsAtRoundedColumns) {
    const std::vector<double> x{0.0, 0.4, 0.6, 1.4, 1.6, 5.0};
    std::vector<ColumnRun> runs;
    kernels::columnRuns(x.data(), 0, x.size(), 0.0, 1.0, runs);
    ASSERT_EQ(runs.size(), 4u);
    const int columns[] = {0, 1, 2, 5};
    const unsigned begins[] = {0, 2, 4, 5};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(runs[k].column, columns[k]) << k;
        EXPECT_EQ(runs[k].begin, begins[k]) << k;
    }
    // A sub-range with an offset and a scale: x 0.6 .. 1.6 at 10 pixels per unit from 1.
    kernels::columnRuns(x.data(), 2, 5, 1.0, 10.0, runs);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].column, -4);
    EXPECT_EQ(runs[1].column, 4);
    EXPECT_EQ(runs[2].column, 6);
    kernels::columnRuns(x.data(), 3, 3, 0.0, 1.0, runs);
    EXPECT_TRUE(runs.empty());
}

TEST(ColumnRuns, GallopingMatchesAPlainPass) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> step(0.0, 0.02);
    std::vector<double> x(20000);
    double at = 200.0;
    for (double& v : x) {
        v = at;
        at += step(random);  // zero steps too: repeated x
    }
    for (double scale : {0.5, 3.0, 97.0, 20000.0}) {
        std::vector<ColumnRun> runs;
        kernels::columnRuns(x.data(), 0, x.size(), 201.0, scale, runs);
        std::vector<ColumnRun> plain;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const int c = int(std::nearbyint((x[i] - 201.0) * scale));
            if (plain.empty() || plain.back().column != c)
                plain.push_back({c, std::uint32_t(i)});
        }
        ASSERT_EQ(runs.size(), plain.size()) << scale;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            ASSERT_EQ(runs[k].column, plain[k].column) << scale << " run " << k;
            ASSERT_EQ(runs[k].begin, plain[k].begin) << scale << " run " << k;
        }
    }
}

TEST(ColumnEnvelopes, FirstExtremesLastPerColumnSkippingNaN) {
    const std::vector<float> y{1,          5,          -2,         3, notANumber, 4,
                               notANumber, notANumber, notANumber, 7, 6};
    const std::vector<ColumnRun> runs{{0, 0}, {1, 3}, {2, 6}, {3, 8}};
    std::vector<ColumnEnvelope> out;
    // Rows are (10 - y) * 2.
    kernels::columnEnvelopes(y.data(), runs.data(), runs.size(), y.size(), 10.0, 2.0, out);
    ASSERT_EQ(out.size(), 3u);  // column 2 holds only NaN
    EXPECT_EQ(out[0].column, 0);
    EXPECT_FLOAT_EQ(out[0].first, 18);
    EXPECT_FLOAT_EQ(out[0].low, 10);
    EXPECT_FLOAT_EQ(out[0].high, 24);
    EXPECT_FLOAT_EQ(out[0].last, 24);
    EXPECT_EQ(out[1].column, 1);
    EXPECT_FLOAT_EQ(out[1].first, 14);
    EXPECT_FLOAT_EQ(out[1].low, 12);
    EXPECT_FLOAT_EQ(out[1].high, 14);
    EXPECT_FLOAT_EQ(out[1].last, 12);
    // Column 3 starts with NaN: its first row falls back to the highest value.
    EXPECT_EQ(out[2].column, 3);
    EXPECT_FLOAT_EQ(out[2].first, 6);
    EXPECT_FLOAT_EQ(out[2].last, 8);
    // The double form gives the same records.
    const std::vector<double> yd(y.begin(), y.end());
    std::vector<ColumnEnvelope> outDouble;
    kernels::columnEnvelopes(yd.data(), runs.data(), runs.size(), yd.size(), 10.0, 2.0, outDouble);
    ASSERT_EQ(outDouble.size(), out.size());
    for (std::size_t k = 0; k < out.size(); ++k)
        EXPECT_FLOAT_EQ(outDouble[k].low, out[k].low);
}

TEST(ColumnEnvelopes, LongRunsMatchAPlainPass) {
    // Runs long enough for the eight-wide path, with NaN and infinities sprinkled in.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(100.0f, 30.0f);
    std::vector<float> y(1000);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = i % 97 == 5    ? notANumber
               : i % 211 == 7 ? -std::numeric_limits<float>::infinity()
                              : noise(random);
    const std::vector<ColumnRun> runs{{0, 0}, {1, 17}, {2, 40}, {3, 41}, {4, 300}, {5, 999}};
    std::vector<ColumnEnvelope> out;
    kernels::columnEnvelopes(y.data(), runs.data(), runs.size(), y.size(), 0.0, 1.0, out);
    ASSERT_EQ(out.size(), runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t end = r + 1 < runs.size() ? runs[r + 1].begin : y.size();
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (std::size_t i = runs[r].begin; i < end; ++i) {
            if (std::isnan(y[i]))
                continue;
            lo = std::min(lo, y[i]);
            hi = std::max(hi, y[i]);
        }
        EXPECT_EQ(out[r].low, -hi) << r;
        EXPECT_EQ(out[r].high, -lo) << r;
    }
}

TEST(RasterizeEnvelopes, SpansAndConnectionsSplitAtColumnBorders) {
    const int width = 6, height = 7;
    // A point at (0, 1), then a column at 3 spanning rows 2..5 entered at row 4, then a
    // neighbour at 4 on row 6.
    const std::vector<ColumnEnvelope> records{
        {0, 1.5f, 1.5f, 1.5f, 1.5f}, {3, 4.5f, 2.5f, 5.5f, 5.5f}, {4, 6.5f, 6.5f, 6.5f, 6.5f}};
    std::vector<std::uint32_t> buffer(width * height, 0);
    kernels::rasterizeEnvelopes(records.data(), records.size(), 0, 0.0f, 0xff000000u, buffer.data(),
                                width, height, 0, width);
    EXPECT_EQ(picture(buffer, width, height),
              "......\n"
              "#.....\n"
              ".#.#..\n"
              "..##..\n"
              "...#..\n"
              "...#..\n"
              "....#.\n");
    // Stripes drawn separately give the same picture; shifted records move with dx, dy.
    std::vector<std::uint32_t> striped(width * height, 0);
    for (int begin : {0, 2, 3, 5})
        kernels::rasterizeEnvelopes(records.data(), records.size(), 0, 0.0f, 0xff000000u,
                                    striped.data(), width, height, begin,
                                    begin == 0   ? 2
                                    : begin == 2 ? 3
                                    : begin == 3 ? 5
                                                 : 6);
    EXPECT_EQ(striped, buffer);
    std::vector<std::uint32_t> shifted(width * height, 0);
    kernels::rasterizeEnvelopes(records.data(), records.size(), 1, -1.0f, 0xff000000u,
                                shifted.data(), width, height, 0, width);
    EXPECT_EQ(picture(shifted, width, height),
              ".#....\n"
              "..#.#.\n"
              "...##.\n"
              "....#.\n"
              "....#.\n"
              ".....#\n"
              "......\n");
}

TEST(RasterizeEnvelopes, ClipsToTheBufferWhateverTheRows) {
    const int width = 4, height = 3;
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<ColumnEnvelope> records{{-5, -100, -100, 100, 100},
                                              {1, inf, -inf, inf, notANumber},
                                              {2, notANumber, notANumber, notANumber, notANumber},
                                              {9, 1, 1, 1, 1}};
    // Guards around the buffer must stay untouched.
    std::vector<std::uint32_t> memory(width * height + 8, 0);
    std::uint32_t* buffer = memory.data() + 4;
    kernels::rasterizeEnvelopes(records.data(), records.size(), 0, 0.0f, 0xffffffffu, buffer, width,
                                height, 0, width);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(memory[k], 0u);
        EXPECT_EQ(memory[memory.size() - 1 - k], 0u);
    }
    // Column 1 spans the whole height (infinite rows clamp to the borders).
    for (int y = 0; y < height; ++y)
        EXPECT_NE(buffer[1 * height + y], 0u) << y;
    kernels::rasterizeEnvelopes(records.data(), 0, 0, 0.0f, 1u, buffer, width, height, 0, width);
    kernels::rasterizeEnvelopes(records.data(), records.size(), 0, 0.0f, 1u, buffer, width, height,
                                3, 2);  // empty stripe
}

TEST(CoverEnvelopes, RecordsUnderLaterLinesAreHidden) {
    const int width = 8, height = 6;
    std::vector<ColumnEnvelope> flat;
    for (int c = 0; c < 8; ++c)
        flat.push_back({c, 2.5f, 2.5f, 2.5f, 2.5f});
    std::vector<ColumnEnvelope> bump = flat;
    bump[5] = {5, 4.5f, 4.5f, 4.5f, 4.5f};  // leaves the row at column 5
    std::vector<std::uint8_t> covered(width * height, 0);
    std::vector<std::uint8_t> top(flat.size()), same(flat.size()), below(bump.size());
    // Top line first: all of it shows.
    kernels::coverEnvelopes(flat.data(), flat.size(), 0, 0.0f, covered.data(), width, height,
                            top.data());
    EXPECT_EQ(top, std::vector<std::uint8_t>(8, 1));
    // An identical line under it is hidden entirely.
    kernels::coverEnvelopes(flat.data(), flat.size(), 0, 0.0f, covered.data(), width, height,
                            same.data());
    EXPECT_EQ(same, std::vector<std::uint8_t>(8, 0));
    // A line that leaves the row shows there, with the neighbours its connections need.
    kernels::coverEnvelopes(bump.data(), bump.size(), 0, 0.0f, covered.data(), width, height,
                            below.data());
    EXPECT_EQ(below, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1, 1, 1}));
}
