#pragma once

#include <cstddef>
#include <vector>

namespace kernels {

// Placement of peak labels over a plot of curves, in pixels (x to the right, y downwards).
//
// Labels are placed strongest first. Each goes into the lowest free place above its peak:
// straight above it, or moved aside by steps of half and whole label widths, always clear of
// every curve (the skyline: the top-most curve pixel of each column), of the labels and
// leader lines placed before and inside the plot area; of those places the one that moves it
// least (a raise counts once, a move aside twice, and a leader crossing another only when
// nothing else is left) is taken. A label with no such place is
// dropped, so that when room runs out the weakest go first. Every placed label gets a thin
// leader line from its box to its peak.
struct LabelRequest {
    double x = 0;         // the peak's column
    double y = 0;         // the top of the peak (the row the leader line ends at)
    double width = 0;     // the label's box
    double height = 0;    //
    double strength = 0;  // the larger, the earlier placed
};

struct LabelPlacement {
    bool placed = false;
    double left = 0, top = 0, width = 0, height = 0;  // the box
    // The leader line, from a point on the box's lower edge to the peak.
    double fromX = 0, fromY = 0, toX = 0, toY = 0;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

struct LabelLayoutSettings {
    // The plot area: boxes stay inside it.
    double left = 0, top = 0, right = 0, bottom = 0;
    // Free space kept between a box and a curve, another box, a leader line or its peak.
    double gap = 3;
    // Largest move aside, in label widths.
    double maxShift = 2;
};

// One placement per request, in the order of `requests`. skyline[c] is the smallest row any
// curve reaches in pixel column c (columns outside the vector, and values that are not
// finite, hold no curve).
std::vector<LabelPlacement> layoutLabels(const std::vector<LabelRequest>& requests,
                                         const std::vector<double>& skyline,
                                         const LabelLayoutSettings& settings);

// Whether the segment from (x1, y1) to (x2, y2) passes through the rectangle.
bool segmentCrossesBox(double x1, double y1, double x2, double y2, double left, double top,
                       double right, double bottom);

}  // namespace kernels
