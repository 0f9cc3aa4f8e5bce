/*
 * Places peak labels greedily, strongest request first, with each accepted box and leader line
 * stored in `boxes` and `leaders` so that later labels must avoid them. For each label, a sequence
 * of horizontal candidates is tried. At each candidate the box bottom starts just above the peak
 * and curves, and is raised until it clears earlier boxes and leaders. Candidates are scored by
 * raise plus twice the sideways shift, with a large penalty per crossed leader, and the cheapest
 * one wins. `curveTop` reads the skyline, `overlaps` and `segmentCrossesBox` test for collisions,
 * and `crossing` detects leaders that cross.
 */
#include "kernels/LabelLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kernels {

namespace {

struct Box {
    double left, top, right, bottom;
};

// The inequalities are strict, so boxes exactly `gap` apart do not overlap. With a.right 10, gap 3
// and b.left 13, the test 13 < 13 fails.
bool overlaps(const Box& a, const Box& b, double gap) {
    return a.left < b.right + gap && b.left < a.right + gap && a.top < b.bottom + gap &&
           b.top < a.bottom + gap;
}

// The top-most curve row over the columns a box from `left` to `right` covers.
double curveTop(const std::vector<double>& skyline, double left, double right) {
    // Infinity means no curve limits the box, and `min` with it leaves the other bound in charge.
    double top = std::numeric_limits<double>::infinity();
    if (skyline.empty())
        return top;
    const long last = long(skyline.size()) - 1;
    // Covers every column the box touches, rounded outwards. For left 2.3 and right 5.1 it scans
    // columns 2 through 6, clipped to the skyline.
    const long from = std::max(0L, long(std::floor(left)));
    const long to = std::min(last, long(std::ceil(right)));
    for (long c = from; c <= to; ++c)
        if (std::isfinite(skyline[std::size_t(c)]))
            top = std::min(top, skyline[std::size_t(c)]);
    return top;
}

struct Leader {
    double x1, y1, x2, y2;
};

// Whether two leader lines cross (touching ends do not count).
bool crossing(const Leader& a, const Leader& b) {
    const auto side = [](double ax, double ay, double bx, double by, double cx, double cy) {
        return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    };
    const double d1 = side(a.x1, a.y1, a.x2, a.y2, b.x1, b.y1);
    const double d2 = side(a.x1, a.y1, a.x2, a.y2, b.x2, b.y2);
    const double d3 = side(b.x1, b.y1, b.x2, b.y2, a.x1, a.y1);
    const double d4 = side(b.x1, b.y1, b.x2, b.y2, a.x2, a.y2);
    // Each segment's ends must lie strictly on opposite sides of the other segment. A zero cross
    // product, from shared ends or collinear segments, counts as no crossing.
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

}  // namespace

bool segmentCrossesBox(double x1, double y1, double x2, double y2, double left, double top,
                       double right, double bottom) {
    // Liang-Barsky clipping: the part of the segment inside the box is not empty.
    double t0 = 0, t1 = 1;
    // The segment is parametrised as t in [0, 1]. Each pair (p, q) tests one edge, and t0 and t1
    // narrow to the entry and exit parameters.
    const double dx = x2 - x1, dy = y2 - y1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - left, right - x1, y1 - top, bottom - y1};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to this edge pair lies wholly outside when q < 0, and otherwise this
        // edge gives no limit.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    // t0 == t1, a segment that only touches the box, still counts as crossing.
    return true;
}

std::vector<LabelPlacement> layoutLabels(const std::vector<LabelRequest>& requests,
                                         const std::vector<double>& skyline,
                                         const LabelLayoutSettings& settings) {
    // Requests that are skipped or dropped keep the default `placed == false`.
    std::vector<LabelPlacement> result(requests.size());
    std::vector<std::size_t> order(requests.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // The stable sort keeps request order among equal strengths.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return requests[a].strength > requests[b].strength;
    });
    const double gap = std::max(0.0, settings.gap);
    std::vector<Box> boxes;
    std::vector<Leader> leaders;
    boxes.reserve(requests.size());
    leaders.reserve(requests.size());

    for (std::size_t index : order) {
        const LabelRequest& r = requests[index];
        const double w = r.width, h = r.height;
        // Rejects boxes of zero, negative or NaN size, peaks that are not finite, and boxes too
        // big for the plot area.
        if (!(w > 0) || !(h > 0) || !std::isfinite(r.x) || !std::isfinite(r.y) ||
            w > settings.right - settings.left || h > settings.bottom - settings.top)
            continue;
        double bestCost = std::numeric_limits<double>::infinity();
        Box best{};
        Leader bestLeader{};
        const double unit = 0.5 * (w + gap);
        // `maxShift` is in label widths and the steps are half widths. With maxShift 2 there are 4
        // steps, and k 0..8 gives half = 0, -1, 1, -2, 2, -3, 3, -4, 4.
        const int steps = int(std::floor(settings.maxShift * 2));
        for (int k = 0; k <= 2 * steps; ++k) {
            // 0, -1, +1, -2, +2, ... half widths aside.
            const int half = (k + 1) / 2 * (k % 2 ? -1 : 1);
            double left = r.x + half * unit - w / 2;
            // The box is clamped into the plot area. Near an edge, several candidates may end up
            // at the same position.
            left = std::min(std::max(left, settings.left), settings.right - w);
            const double shift = std::abs(left + w / 2 - r.x);
            if (2 * shift >= bestCost)
                continue;  // a raise of zero would not beat the best
            const double right = left + w;
            // The smaller row wins, so the box starts at least `gap` above both the peak top and
            // any curve under its widened span.
            double bottom = std::min(r.y - gap, curveTop(skyline, left - gap, right + gap) - gap);
            // The leader leaves the box's lower edge where it is nearest the peak.
            const double fromX = std::min(std::max(r.x, left + 1), right - 1);
            bool found = false;
            // Each pass raises `bottom` by at least one pixel, so the loop ends once the box
            // passes the plot top. The guard caps the number of passes.
            for (int guard = 0; guard < 100000; ++guard) {
                const double top = bottom - h;
                if (top < settings.top)
                    break;
                const Box box{left, top, right, bottom};
                double lowered = bottom;
                for (const Box& other : boxes)
                    if (overlaps(box, other, gap))
                        lowered = std::min(lowered, other.top - gap);
                for (const Leader& l : leaders)
                    if (segmentCrossesBox(l.x1, l.y1, l.x2, l.y2, left - gap, top - gap,
                                          right + gap, bottom + gap))
                        lowered = std::min(lowered, std::min(l.y1, l.y2) - gap);
                if (lowered < bottom) {
                    bottom = std::min(lowered, bottom - 1);
                    continue;
                }
                found = true;
                break;
            }
            if (!found)
                continue;
            // Its own leader must not run through a label placed before.
            const Leader leader{fromX, bottom, r.x, r.y - 1};
            bool crosses = false;
            for (const Box& other : boxes)
                if (segmentCrossesBox(leader.x1, leader.y1, leader.x2, leader.y2, other.left,
                                      other.top, other.right, other.bottom)) {
                    crosses = true;
                    break;
                }
            if (crosses)
                continue;
            // Crossed leader lines are hard to follow: such a place is taken only when no
            // other is left.
            double cost = (r.y - gap - bottom) + 2 * shift;
            for (const Leader& l : leaders)
                if (crossing(leader, l))
                    cost += 10000;
            // The comparison is strict, so ties keep the earlier candidate: straight above, then
            // left before right.
            if (cost < bestCost) {
                bestCost = cost;
                // Rebuilt from the final `bottom`, which the raising loop may have moved up from
                // its first value.
                best = Box{left, bottom - h, right, bottom};
                bestLeader = leader;
            }
        }
        if (!std::isfinite(bestCost))
            continue;  // no room: dropped
        boxes.push_back(best);
        leaders.push_back(bestLeader);
        // The placement is written at the request's own index, not at its position in strength
        // order.
        LabelPlacement& p = result[index];
        p.placed = true;
        p.left = best.left;
        p.top = best.top;
        p.width = w;
        p.height = h;
        p.fromX = bestLeader.x1;
        p.fromY = bestLeader.y1;
        p.toX = bestLeader.x2;
        p.toY = bestLeader.y2;
    }
    return result;
}

}  // namespace kernels
