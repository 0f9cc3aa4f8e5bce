#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Compares two rows sample by sample with a tolerance relative to the larger magnitude
// (absolute below 1), naming the first differing sample.
inline ::testing::AssertionResult rowsNear(const std::vector<float>& actual,
                                           const std::vector<float>& expected,
                                           double tolerance = 1e-5) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << "length " << actual.size() << " instead of " << expected.size();
    for (std::size_t k = 0; k < actual.size(); ++k) {
        const double scale =
            std::max(1.0, std::max(std::fabs(double(actual[k])), std::fabs(double(expected[k]))));
        if (!(std::fabs(double(actual[k]) - expected[k]) <= tolerance * scale))
            return ::testing::AssertionFailure()
                   << "sample " << k << ": " << actual[k] << " instead of " << expected[k];
    }
    return ::testing::AssertionSuccess();
}

// Runs `kernel(in, out, n)` on `row` placed between guard samples, once with huge
// negative and once with huge positive guards: the result must not depend on them
// (nothing read outside the row) and the guards of the output must stay (nothing
// written outside it).
template <class Kernel>
std::vector<float> runGuarded(const std::vector<float>& row, Kernel kernel) {
    constexpr std::size_t pad = 64;
    std::vector<float> results[2];
    const float guards[2] = {-1e30f, 1e30f};
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> in(row.size() + 2 * pad, guards[pass]);
        std::vector<float> out(in.size(), guards[pass]);
        std::copy(row.begin(), row.end(), in.begin() + pad);
        kernel(in.data() + pad, out.data() + pad, row.size());
        for (std::size_t k = 0; k < pad; ++k) {
            EXPECT_EQ(out[k], guards[pass]) << "written before the row at " << k;
            EXPECT_EQ(out[pad + row.size() + k], guards[pass]) << "written after the row";
        }
        results[pass].assign(out.begin() + pad, out.begin() + pad + row.size());
    }
    EXPECT_TRUE(rowsNear(results[0], results[1], 0.0)) << "depends on samples outside the row";
    return results[0];
}
