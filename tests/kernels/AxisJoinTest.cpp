/*
 * Tests joinAxes, which takes several wavelength axes and returns segments (input index, first
 * sample, count). Concatenated in order, the segments form one ascending axis, and joined rebuilds
 * that axis from them. The cases cover inputs given out of order, overlaps cut at their midpoint,
 * an axis lying inside another, and an empty input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernels/AxisJoin.h"

using namespace kernels;

namespace {
std::vector<float> joined(const std::vector<std::vector<float>>& axes) {
    std::vector<AxisSpan> spans;
    for (const auto& axis : axes)
        spans.push_back({axis.data(), axis.size()});
    std::vector<float> out;
    for (const AxisSegment& s : joinAxes(spans))
        for (std::size_t i = s.first; i < s.first + s.count; ++i)
            out.push_back(axes[s.input][i]);
    return out;
}
}  // namespace

TEST(AxisJoin, SortsRangesAndCutsOverlapsInTheMiddle) {
    struct Case {
        const char* what;
        std::vector<std::vector<float>> axes;
        std::vector<float> expected;
    };
    // In "three", the lower axis keeps samples below 2.75 (1 and 2), the middle keeps samples from
    // 2.75 up to below 10.25 (only 6), and the top keeps 11 and 12.
    const Case cases[] = {
        {"gap, given high first", {{5, 6, 7}, {1, 2, 3}}, {1, 2, 3, 5, 6, 7}},
        // overlap 3..4: cut at 3.5, the lower keeps < 3.5, the higher >= 3.5
        {"overlap", {{1, 2, 3, 4}, {3, 3.5f, 4.5f, 6}}, {1, 2, 3, 3.5f, 4.5f, 6}},
        // overlaps 2.5..3 (cut 2.75) and 10..10.5 (cut 10.25)
        {"three", {{10, 11, 12}, {1, 2, 3}, {2.5f, 6, 10.5f}}, {1, 2, 6, 11, 12}},
        // the middle one lies inside the first: the output stays ascending
        {"inside", {{1, 2, 3, 4, 5, 6}, {2.5f, 3.5f}, {5.5f, 7}}, {1, 2, 3, 4, 5.5f, 7}},
        {"empty input", {{}, {1, 2}}, {1, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = joined(c.axes);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}
