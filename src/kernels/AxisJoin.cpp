/*
 * Sorts the non-empty spans by their first wavelength and walks them in that order, giving each a
 * run of sample indices from a running lower bound up to the midpoint between its last sample and
 * the next span's first. The lower bound only ever grows, so the runs stay ascending even when one
 * range lies inside another.
 */
#include "kernels/AxisJoin.h"

#include <algorithm>
#include <limits>

namespace kernels {

std::vector<AxisSegment> joinAxes(const std::vector<AxisSpan>& spans) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (spans[i].n > 0)
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return spans[a].axis[0] < spans[b].axis[0];
    });
    std::vector<AxisSegment> segments;
    // Each input keeps [lower, cut with the next input); the running lower bound keeps the
    // joined axis ascending when one range lies inside another.
    double lower = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < order.size(); ++k) {
        const AxisSpan& span = spans[order[k]];
        double upper = std::numeric_limits<double>::infinity();
        if (k + 1 < order.size())
            upper = 0.5 * (double(span.axis[span.n - 1]) + double(spans[order[k + 1]].axis[0]));
        const auto at = [&](double w) {
            return std::size_t(std::lower_bound(span.axis, span.axis + span.n, w,
                                                [](float a, double b) { return double(a) < b; }) -
                               span.axis);
        };
        const std::size_t first = at(lower);
        // A cut at or below the running bound leaves this span nothing.
        const std::size_t end = upper > lower ? at(upper) : first;
        if (end > first)
            segments.push_back({order[k], first, end - first});
        lower = std::max(lower, upper);
    }
    return segments;
}

}  // namespace kernels
