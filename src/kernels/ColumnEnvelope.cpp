#include "ColumnEnvelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kernels {

namespace {

constexpr double columnLimit = 1073741824.0;  // 2^30

inline std::int32_t columnOf(double x, double x0, double xScale) {
    const double c = std::nearbyint((x - x0) * xScale);
    if (!(c > -columnLimit))
        return -std::int32_t(columnLimit);
    if (!(c < columnLimit))
        return std::int32_t(columnLimit);
    return std::int32_t(c);
}

template <class T>
void envelopes(const T* y, const ColumnRun* runs, std::size_t runCount, std::size_t end, double y0,
               double yScale, std::vector<ColumnEnvelope>& out) {
    out.reserve(out.size() + runCount);
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t r = 0; r < runCount; ++r) {
        const std::size_t b = runs[r].begin;
        const std::size_t e = r + 1 < runCount ? runs[r + 1].begin : end;
        // Four independent lanes so that the compiler keeps the comparisons in flight;
        // `v < lo` is false for NaN, which skips it.
        T lo[4] = {T(inf), T(inf), T(inf), T(inf)};
        T hi[4] = {T(-inf), T(-inf), T(-inf), T(-inf)};
        std::size_t i = b;
        for (; i + 4 <= e; i += 4) {
            for (int k = 0; k < 4; ++k) {
                const T v = y[i + k];
                lo[k] = v < lo[k] ? v : lo[k];
                hi[k] = v > hi[k] ? v : hi[k];
            }
        }
        for (; i < e; ++i) {
            const T v = y[i];
            lo[0] = v < lo[0] ? v : lo[0];
            hi[0] = v > hi[0] ? v : hi[0];
        }
        const T minimum = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
        const T maximum = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
        if (!(minimum <= maximum))
            continue;  // only NaN in this column
        const auto row = [&](T v) { return float((y0 - double(v)) * yScale); };
        const T firstValue = std::isnan(y[b]) ? maximum : y[b];
        const T lastValue = std::isnan(y[e - 1]) ? minimum : y[e - 1];
        out.push_back(
            {runs[r].column, row(firstValue), row(maximum), row(minimum), row(lastValue)});
    }
}

// Clamped pixel row: NaN and infinities become rows just outside the image so that a
// span towards them is drawn to the border and no further.
inline float clampRow(float row, int height) {
    if (std::isnan(row))
        return -1.0f;
    return std::min(std::max(row, -1.0f), float(height));
}

inline void fillSpan(std::uint32_t* column, int height, float a, float b, std::uint32_t color) {
    if (a > b)
        std::swap(a, b);
    // Rows whose inside the span touches: a span ending exactly on a row border does not
    // enter the row below it; a point still marks its row.
    int first = int(std::floor(a));
    int last = std::max(first, int(std::ceil(b)) - 1);
    if (last < 0 || first >= height)
        return;
    first = std::max(first, 0);
    last = std::min(last, height - 1);
    std::fill(column + first, column + last + 1, color);
}

}  // namespace

void columnRuns(const double* x, std::size_t begin, std::size_t end, double x0, double xScale,
                std::vector<ColumnRun>& runs) {
    runs.clear();
    std::size_t i = begin;
    while (i < end) {
        const std::int32_t c = columnOf(x[i], x0, xScale);
        runs.push_back({c, std::uint32_t(i)});
        // Gallop to the first point of a later column: columns never decrease.
        std::size_t step = 1;
        std::size_t lo = i;  // known in column c
        std::size_t hi = i + 1;
        while (hi < end && columnOf(x[hi], x0, xScale) == c) {
            lo = hi;
            step *= 2;
            hi = std::min(end, lo + step);
        }
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (columnOf(x[mid], x0, xScale) == c)
                lo = mid;
            else
                hi = mid;
        }
        i = hi;
    }
}

void columnEnvelopes(const float* y, const ColumnRun* runs, std::size_t runCount, std::size_t end,
                     double y0, double yScale, std::vector<ColumnEnvelope>& out) {
    envelopes(y, runs, runCount, end, y0, yScale, out);
}

void columnEnvelopes(const double* y, const ColumnRun* runs, std::size_t runCount, std::size_t end,
                     double y0, double yScale, std::vector<ColumnEnvelope>& out) {
    envelopes(y, runs, runCount, end, y0, yScale, out);
}

void rasterizeEnvelopes(const ColumnEnvelope* records, std::size_t count, int dx, float dy,
                        std::uint32_t color, std::uint32_t* buffer, int width, int height,
                        int columnBegin, int columnEnd) {
    columnBegin = std::max(columnBegin, 0);
    columnEnd = std::min(columnEnd, width);
    if (count == 0 || columnBegin >= columnEnd || height <= 0)
        return;
    // The first record that can touch the stripe is the last one left of it (its
    // connection may cross into the stripe).
    const std::int64_t firstColumn = std::int64_t(columnBegin) - dx;
    std::size_t start =
        std::lower_bound(records, records + count, firstColumn,
                         [](const ColumnEnvelope& e, std::int64_t c) { return e.column < c; }) -
        records;
    if (start > 0)
        --start;
    for (std::size_t k = start; k < count; ++k) {
        const ColumnEnvelope& e = records[k];
        const std::int64_t column = std::int64_t(e.column) + dx;
        if (column >= columnEnd) {
            // Only the connection from the previous record can still reach the stripe;
            // it was drawn with that record below.
            break;
        }
        if (column >= columnBegin)
            fillSpan(buffer + column * height, height, clampRow(e.low + dy, height),
                     clampRow(e.high + dy, height), color);
        if (k + 1 == count)
            break;
        const ColumnEnvelope& n = records[k + 1];
        const std::int64_t nextColumn = std::int64_t(n.column) + dx;
        if (nextColumn < columnBegin)
            continue;
        // Connection from (column, e.last) to (nextColumn, n.first), one span per column.
        const float y0 = clampRow(e.last + dy, height);
        const float y1 = clampRow(n.first + dy, height);
        const double span = double(nextColumn - column);
        const std::int64_t from = std::max<std::int64_t>(column, columnBegin);
        const std::int64_t to = std::min<std::int64_t>(nextColumn, columnEnd - 1);
        for (std::int64_t c = from; c <= to; ++c) {
            const double left = std::max(double(c) - 0.5, double(column)) - double(column);
            const double right = std::min(double(c) + 0.5, double(nextColumn)) - double(column);
            const float a = float(y0 + (y1 - y0) * (left / span));
            const float b = float(y0 + (y1 - y0) * (right / span));
            fillSpan(buffer + c * height, height, a, b, color);
        }
    }
}

}  // namespace kernels
