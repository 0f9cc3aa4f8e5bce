#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "support/RowCompare.h"
#include "kernels/Reduction.h"

using kernels::Reduction;

namespace {

const std::vector<std::vector<float>> threeRows = {
    {1, -2, 3, 0},
    {3, -4, 5, 0},
    {5, -6, 10, 0},
};

// Reduces `rows` the way a node does: every pass over every row, then finishPass.
std::vector<float> reduce(Reduction reduction, const std::vector<std::vector<float>>& rows) {
    const std::size_t n = rows.front().size();
    kernels::RowReduction reducer(reduction, n);
    std::vector<float> out(n, 123.0f);  // start() must clear it
    reducer.start(out.data());
    for (int pass = 0; pass < reducer.passes(); ++pass) {
        for (const std::vector<float>& row : rows)
            reducer.add(pass, row.data(), out.data());
        reducer.finishPass(pass, out.data(), rows.size());
    }
    return out;
}

}  // namespace

TEST(RowReduction, HandCheckedRows) {
    struct Case {
        const char* label;
        Reduction reduction;
        std::vector<float> expected;
    } cases[] = {
        {"sum", Reduction::Sum, {9, -12, 18, 0}},
        {"mean", Reduction::Mean, {3, -4, 6, 0}},
        // Deviations (-2, 0, 2), (0, -2, 2)... divided by rows - 1 = 2.
        {"standard deviation", Reduction::StandardDeviation, {2, 2, std::sqrt(13.0f), 0}},
        // The all-negative column gives 0: the maximum starts from 0.
        {"maximum", Reduction::Maximum, {5, 0, 10, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(rowsNear(reduce(c.reduction, threeRows), c.expected)) << c.label;
}

TEST(RowReduction, SingleRow) {
    const std::vector<std::vector<float>> one = {{4, -1}};
    EXPECT_TRUE(rowsNear(reduce(Reduction::Mean, one), {4, -1}));
    EXPECT_TRUE(rowsNear(reduce(Reduction::Maximum, one), {4, 0}));
    // rows - 1 = 0: undefined.
    const std::vector<float> sd = reduce(Reduction::StandardDeviation, one);
    EXPECT_TRUE(std::isnan(sd[0]) && std::isnan(sd[1]));
}

TEST(RowReduction, SinglePrecisionSums) {
    // Float folding row by row: 2^24 + 1 + 1 stays 2^24.
    const std::vector<std::vector<float>> rows = {{16777216.0f}, {1.0f}, {1.0f}};
    EXPECT_EQ(reduce(Reduction::Sum, rows)[0], 16777216.0f);
}

TEST(RowReduction, MaximumSkipsNaN) {
    const std::vector<std::vector<float>> rows = {{1, std::nanf("")}, {std::nanf(""), -3}};
    EXPECT_TRUE(rowsNear(reduce(Reduction::Maximum, rows), {1, 0}));
}

// Groups reduced one after the other with one reducer: the scratch row of the standard
// deviation starts afresh for every group.
TEST(RowReduction, ReusedForGroups) {
    kernels::RowReduction reducer(Reduction::StandardDeviation, 4);
    const std::vector<std::vector<const std::vector<float>*>> groups = {
        {&threeRows[0], &threeRows[2]}, {&threeRows[1], &threeRows[2]}};
    std::vector<std::vector<float>> outputs(2, std::vector<float>(4));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        reducer.start(outputs[g].data());
        for (int pass = 0; pass < reducer.passes(); ++pass) {
            for (const std::vector<float>* row : groups[g])
                reducer.add(pass, row->data(), outputs[g].data());
            reducer.finishPass(pass, outputs[g].data(), groups[g].size());
        }
    }
    // Two rows: sd = |a - b| / sqrt(2).
    const float r = 1.0f / std::sqrt(2.0f);
    EXPECT_TRUE(rowsNear(outputs[0], {4 * r, 4 * r, 7 * r, 0}));
    EXPECT_TRUE(rowsNear(outputs[1], {2 * r, 2 * r, 5 * r, 0}));
}

TEST(RowReduction, PassOutOfRangeThrows) {
    std::vector<float> out(2);
    const std::vector<float> row = {1, 2};
    kernels::RowReduction sum(Reduction::Sum, 2);
    EXPECT_THROW(sum.add(1, row.data(), out.data()), std::invalid_argument);
    kernels::RowReduction sd(Reduction::StandardDeviation, 2);
    EXPECT_THROW(sd.finishPass(2, out.data(), 1), std::invalid_argument);
}

TEST(ValueSummary, HandCheckedSummaries) {
    const double afterTenth = std::nextafter(0.1, 1.0);
    struct Case {
        const char* label;
        std::vector<double> values;
        double mean;
        double deviation;
        double largest;
        double smallest;
    } cases[] = {
        {"three numbers", {1, 2, 3}, 2, 1, 3, 1},
        {"two of opposite sign", {-1, 1}, 0, std::sqrt(2.0), 1, -1},
        {"one value", {5}, 5, 0, 5, 5},
        // Equal values: the common value itself (s / n would be 0.10000000000000002) and
        // 0 where the sums would give the root of -3.5e-18.
        {"equal tenths", {0.1, 0.1, 0.1}, 0.1, 0, 0.1, 0.1},
        // Not equal, but the sums cancel below 0: taken as 0, never NaN.
        {"cancelling sums", {0.1, 0.1, afterTenth}, (0.2 + afterTenth) / 3, 0, afterTenth, 0.1},
    };
    for (const Case& c : cases) {
        kernels::ValueSummary summary;
        for (double v : c.values)
            summary.add(v);
        EXPECT_EQ(summary.count, c.values.size()) << c.label;
        EXPECT_DOUBLE_EQ(summary.mean(), c.mean) << c.label;
        EXPECT_DOUBLE_EQ(summary.standardDeviation(), c.deviation) << c.label;
        EXPECT_EQ(summary.largest, c.largest) << c.label;
        EXPECT_EQ(summary.smallest, c.smallest) << c.label;
    }
}
