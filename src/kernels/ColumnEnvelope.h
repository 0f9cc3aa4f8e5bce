#pragma once

// Reduction of a line (points in ascending x) to one record per pixel column, and a
// span rasterizer for those records. This is what lets a chart redraw thousands of
// spectra of tens of thousands of channels per frame: a column holds its first, lowest,
// highest and last value, which is all a 1-pixel line shows of the points inside it.
//
// Pixel coordinates: column = round((x - x0) * xScale); row = (y0 - y) * yScale (rows
// grow downwards, as on screen).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kernels {

// Points [begin, end) of one pixel column; a run ends where the next one begins.
struct ColumnRun {
    std::int32_t column;
    std::uint32_t begin;
};

// Splits x[begin, end) (ascending, finite) into runs of equal pixel column. Columns beyond
// +-2^30 are clamped (they lie far outside any image). Dense stretches are skipped by a
// galloping search, so a run costs O(log run length) rather than a pass over its points.
// Replaces the contents of `runs`; no run for an empty range.
void columnRuns(const double* x, std::size_t begin, std::size_t end, double x0, double xScale,
                std::vector<ColumnRun>& runs);

struct ColumnEnvelope {
    std::int32_t column;
    float first;  // row of the column's first point
    float low;    // smallest row (the highest value)
    float high;   // largest row (the lowest value)
    float last;   // row of the column's last point
};

// One record per run with the rows of y over the run (`end` closes the last run). NaN
// values are skipped; a run of NaN only gives no record; first/last fall back to the
// extremes when the first or last value is NaN. Appends to `out`.
void columnEnvelopes(const float* y, const ColumnRun* runs, std::size_t runCount, std::size_t end,
                     double y0, double yScale, std::vector<ColumnEnvelope>& out);
void columnEnvelopes(const double* y, const ColumnRun* runs, std::size_t runCount, std::size_t end,
                     double y0, double yScale, std::vector<ColumnEnvelope>& out);

// Draws records (ascending column) as a 1-pixel line into a column-major buffer (column c
// is buffer[c * height .. c * height + height)): each column's span between its lowest and
// highest row, and the straight connection from one record's last row to the next
// record's first row, split at column borders x +- 0.5. Records are shifted by dx columns
// and dy rows. Only columns in [columnBegin, columnEnd) are written, so disjoint column
// stripes can be drawn on separate threads; rows are clipped to [0, height). Non-finite
// rows are clamped into (just outside) the image.
void rasterizeEnvelopes(const ColumnEnvelope* records, std::size_t count, int dx, float dy,
                        std::uint32_t color, std::uint32_t* buffer, int width, int height,
                        int columnBegin, int columnEnd);

// Hidden-line pass for vector output, called for the lines from the top one (drawn
// last) down: sets visible[k] for every record whose drawn pixels (as rasterizeEnvelopes
// would draw them) are not all covered yet, and for its neighbours (their connections may
// be what shows); then marks those pixels covered. `covered` is column-major like the
// raster buffer, one byte per pixel, 0 = free.
void coverEnvelopes(const ColumnEnvelope* records, std::size_t count, int dx, float dy,
                    std::uint8_t* covered, int width, int height, std::uint8_t* visible);

}  // namespace kernels
