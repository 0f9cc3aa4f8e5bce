#include "ColumnEnvelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Lowest and highest of y[b, e), NaN skipped (+inf, -inf when there is no number).
template <class T>
inline void extremes(const T* y, std::size_t b, std::size_t e, T& minimum, T& maximum) {
    const T inf = std::numeric_limits<T>::infinity();
    // Four independent lanes keep the comparisons in flight; `v < lo` is false for NaN.
    T lo[4] = {inf, inf, inf, inf};
    T hi[4] = {-inf, -inf, -inf, -inf};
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
    minimum = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
    maximum = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
}

#if defined(__GNUC__)
// Floats (the spectra) eight at a time in two four-wide vectors of the compiler, which
// map to SSE min and max; same results as the plain form.
typedef float Float4 __attribute__((vector_size(16)));

template <>
inline void extremes<float>(const float* y, std::size_t b, std::size_t e, float& minimum,
                            float& maximum) {
    const float inf = std::numeric_limits<float>::infinity();
    std::size_t i = b;
    float lo = inf, hi = -inf;
    if (e - b >= 16) {
        Float4 loA = {inf, inf, inf, inf};
        Float4 hiA = -loA, loB = loA, hiB = hiA;
        for (; i + 8 <= e; i += 8) {
            Float4 a, c;
            std::memcpy(&a, y + i, sizeof a);
            std::memcpy(&c, y + i + 4, sizeof c);
            loA = a < loA ? a : loA;
            hiA = a > hiA ? a : hiA;
            loB = c < loB ? c : loB;
            hiB = c > hiB ? c : hiB;
        }
        for (int k = 0; k < 4; ++k) {
            lo = std::min({lo, loA[k], loB[k]});
            hi = std::max({hi, hiA[k], hiB[k]});
        }
    }
    for (; i < e; ++i) {
        const float v = y[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    minimum = lo;
    maximum = hi;
}
#endif

template <class T>
void envelopes(const T* y, const ColumnRun* runs, std::size_t runCount, std::size_t end, double y0,
               double yScale, std::vector<ColumnEnvelope>& out) {
    out.reserve(out.size() + runCount);
    for (std::size_t r = 0; r < runCount; ++r) {
        const std::size_t b = runs[r].begin;
        const std::size_t e = r + 1 < runCount ? runs[r + 1].begin : end;
        T minimum, maximum;
        extremes(y, b, e, minimum, maximum);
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

// Rows [first, last] whose inside the span a..b touches, clipped to the image; false when
// none. A span ending exactly on a row border does not enter the row below it; a point
// still marks its row.
inline bool spanRows(float a, float b, int height, int& first, int& last) {
    if (a > b)
        std::swap(a, b);
    first = int(std::floor(a));
    last = std::max(first, int(std::ceil(b)) - 1);
    if (last < 0 || first >= height)
        return false;
    first = std::max(first, 0);
    last = std::min(last, height - 1);
    return true;
}

// Calls span(k, column, a, b) for every column span of the records within
// [columnBegin, columnEnd): a record's column gets one span, its own extremes and the
// halves of the connections that enter and leave it (first and last lie within the
// extremes, so the union is one interval); k is that record. Columns strictly between
// records k and k + 1 get the connection's part, with k - the record before the gap.
template <class Span>
void walkSpans(const ColumnEnvelope* records, std::size_t count, int dx, float dy, int width,
               int height, int columnBegin, int columnEnd, Span span) {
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
    float incoming = 0;  // row of the incoming connection at the column's left border
    bool hasIncoming = false;
    for (std::size_t k = start; k < count; ++k) {
        const ColumnEnvelope& e = records[k];
        const std::int64_t column = std::int64_t(e.column) + dx;
        if (column >= columnEnd)
            break;
        float low = clampRow(e.low + dy, height);
        float high = clampRow(e.high + dy, height);
        if (hasIncoming) {
            low = std::min(low, incoming);
            high = std::max(high, incoming);
        }
        hasIncoming = false;
        if (k + 1 < count) {
            const ColumnEnvelope& n = records[k + 1];
            const std::int64_t nextColumn = std::int64_t(n.column) + dx;
            const float y0 = clampRow(e.last + dy, height);
            const float y1 = clampRow(n.first + dy, height);
            const float slope = (y1 - y0) / float(nextColumn - column);
            // Leaving this column at its right border, entering the next at its left.
            const float out = y0 + slope * 0.5f;
            low = std::min(low, out);
            high = std::max(high, out);
            incoming = y1 - slope * 0.5f;
            hasIncoming = true;
            const std::int64_t from = std::max<std::int64_t>(column + 1, columnBegin);
            const std::int64_t to = std::min<std::int64_t>(nextColumn - 1, columnEnd - 1);
            for (std::int64_t c = from; c <= to; ++c)
                span(k, c, y0 + slope * (float(c - column) - 0.5f),
                     y0 + slope * (float(c - column) + 0.5f));
        }
        if (column >= columnBegin)
            span(k, column, low, high);
    }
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
    walkSpans(records, count, dx, dy, width, height, columnBegin, columnEnd,
              [&](std::size_t, std::int64_t column, float a, float b) {
                  int first, last;
                  if (spanRows(a, b, height, first, last)) {
                      std::uint32_t* pixels = buffer + column * height;
                      std::fill(pixels + first, pixels + last + 1, color);
                  }
              });
}

void coverEnvelopes(const ColumnEnvelope* records, std::size_t count, int dx, float dy,
                    std::uint8_t* covered, int width, int height, std::uint8_t* visible) {
    std::fill(visible, visible + count, std::uint8_t(0));
    walkSpans(records, count, dx, dy, width, height, 0, width,
              [&](std::size_t k, std::int64_t column, float a, float b) {
                  int first, last;
                  if (!spanRows(a, b, height, first, last))
                      return;
                  std::uint8_t* pixels = covered + column * height;
                  bool seen = false;
                  for (int y = first; y <= last; ++y) {
                      seen |= pixels[y] == 0;
                      pixels[y] = 1;
                  }
                  if (!seen)
                      return;
                  // The span may hold parts of the connections to both neighbours, which
                  // need their end points.
                  visible[k] = 1;
                  if (k > 0)
                      visible[k - 1] = 1;
                  if (k + 1 < count)
                      visible[k + 1] = 1;
              });
}

}  // namespace kernels
