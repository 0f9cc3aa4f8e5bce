#include "kernels/Background.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kernels {

void subtractMinimumBackground(const float* in, float* out, std::size_t n, int window,
                               const std::function<void()>& blockDone) {
    if (window < 1)
        throw std::invalid_argument("Background window must be at least 1 sample, got " +
                                    std::to_string(window));
    if (n == 0)
        return;
    const std::size_t width = static_cast<std::size_t>(window);

    // Narrow blocks make short segments, where the division (k - a) / (b - a) would
    // dominate. Its quotients depend only on the offset and the span, so for blocks up
    // to 16 samples they are computed once per span: the same doubles, so the same
    // results. No segment spans more than 2W samples.
    const std::size_t tabulatedSpan = width <= 16 ? 2 * width : 0;
    std::vector<double> quotients(tabulatedSpan * (tabulatedSpan + 1) / 2);
    std::vector<char> tabulated(tabulatedSpan + 1, 0);
    auto quotientsOf = [&quotients, &tabulated](std::size_t span) {
        double* q = quotients.data() + span * (span - 1) / 2;
        if (!tabulated[span]) {
            for (std::size_t t = 0; t < span; ++t)
                q[t] = static_cast<double>(t) / static_cast<double>(span);
            tabulated[span] = 1;
        }
        return q;
    };

    // out[k] for a <= k < b: x minus the line through (a, x[a]) and (b, x[b]), in double.
    // Long segments count the offset from a in 32 bits, so that loop vectorises; short
    // ones would spend more on the vector set-up than they save.
    auto subtractLine = [&](std::size_t a, std::size_t b) {
        const double from = in[a];
        const double rise = static_cast<double>(in[b]) - from;
        const double span = static_cast<double>(b - a);
        const float* x = in + a;
        float* y = out + a;
        if (b > a && b - a <= tabulatedSpan) {
            const double* q = quotientsOf(b - a);
            for (std::size_t t = 0; t < b - a; ++t)
                y[t] = static_cast<float>(x[t] - (from + q[t] * rise));
        } else if (b - a >= 32 && b - a <= std::size_t(std::numeric_limits<std::int32_t>::max())) {
            const std::int32_t length = std::int32_t(b - a);
            for (std::int32_t t = 0; t < length; ++t)
                y[t] = static_cast<float>(x[t] - (from + static_cast<double>(t) / span * rise));
        } else {
            for (std::size_t t = 0; t < b - a; ++t)
                y[t] = static_cast<float>(x[t] - (from + static_cast<double>(t) / span * rise));
        }
    };

    // First smallest sample of each block. Where the minimum falls follows the noise,
    // so the index is picked with a mask and the value with a minimum instead of
    // branches (which the compiler makes of a plain conditional on floats); four blocks
    // are searched side by side, four independent chains of comparisons instead of one.
    // All anchors are found before any line is drawn: interleaved, the loops stall
    // each other.
    const std::size_t blockEnd = n > width ? n - width : 0;  // block starts lie below
    std::vector<std::size_t> anchors;
    anchors.reserve(blockEnd / width + 4);
    auto pick = [in](std::size_t k, std::size_t& lowest, float& lowestValue) {
        const float value = in[k];
        lowest ^= (lowest ^ k) & -std::size_t(value < lowestValue);
        lowestValue = std::min(lowestValue, value);
    };
    std::size_t start = 1;
    for (; start + 3 * width < blockEnd; start += 4 * width) {
        if (blockDone) {
            for (int block = 0; block < 4; ++block)
                blockDone();
        }
        const std::size_t s1 = start + width, s2 = s1 + width, s3 = s2 + width;
        std::size_t l0 = start, l1 = s1, l2 = s2, l3 = s3;
        float v0 = in[l0], v1 = in[l1], v2 = in[l2], v3 = in[l3];
        for (std::size_t t = 1; t < width; ++t) {
            pick(start + t, l0, v0);
            pick(s1 + t, l1, v1);
            pick(s2 + t, l2, v2);
            pick(s3 + t, l3, v3);
        }
        anchors.insert(anchors.end(), {l0, l1, l2, l3});
    }
    for (; start < blockEnd; start += width) {
        if (blockDone)
            blockDone();
        std::size_t lowest = start;
        float lowestValue = in[start];
        for (std::size_t k = start + 1; k < start + width; ++k)
            pick(k, lowest, lowestValue);
        anchors.push_back(lowest);
    }
    std::size_t anchor = 0;
    for (const std::size_t next : anchors) {
        subtractLine(anchor, next);
        anchor = next;
    }
    subtractLine(anchor, n - 1);
    out[n - 1] = 0.0f;
}

void slidingMinimum(const float* in, std::size_t n, std::size_t width, float* out,
                    std::vector<float>& suffix) {
    if (width == 0 || n < width)
        return;
    const std::size_t count = n - width + 1;
    if (width == 1) {
        std::copy(in, in + n, out);
        return;
    }
    // Van Herk / Gil-Werman: split the row into blocks of `width`; a window starting
    // inside a block is the suffix of that block plus a prefix of the next one, so each
    // minimum costs two comparisons whatever the width. Every block that holds a window
    // start lies wholly inside the row. The running minima of four blocks are advanced
    // together: one block alone is a chain of dependent comparisons as long as the
    // window, which would make wide windows slower than narrow ones.
    if (suffix.size() < n)
        suffix.resize(n);
    float* tail = suffix.data();
    constexpr std::size_t lanes = 4;
    constexpr float none = std::numeric_limits<float>::infinity();
    const std::size_t blocks = (count + width - 1) / width;

    std::size_t block = 0;
    for (; block + lanes <= blocks; block += lanes) {
        const std::size_t first = block * width;
        float lowest[lanes] = {none, none, none, none};
        for (std::size_t t = width; t-- > 0;)
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                const std::size_t a = first + lane * width + t;
                lowest[lane] = std::min(lowest[lane], in[a]);
                tail[a] = lowest[lane];
            }
    }
    for (; block < blocks; ++block) {
        float lowest = none;
        for (std::size_t t = width; t-- > 0;) {
            const std::size_t a = block * width + t;
            lowest = std::min(lowest, in[a]);
            tail[a] = lowest;
        }
    }

    // Blocks whose every position starts a window take four at a time; the rest one by
    // one, up to the last window start.
    const std::size_t fullBlocks = count / width;
    block = 0;
    for (; block + lanes <= fullBlocks; block += lanes) {
        const std::size_t first = block * width;
        float head[lanes] = {none, none, none, none};
        for (std::size_t lane = 0; lane < lanes; ++lane)
            out[first + lane * width] = tail[first + lane * width];
        for (std::size_t t = 1; t < width; ++t)
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                const std::size_t a = first + lane * width + t;
                head[lane] = std::min(head[lane], in[a + width - 1]);
                out[a] = std::min(tail[a], head[lane]);
            }
    }
    for (; block < blocks; ++block) {
        const std::size_t first = block * width;
        const std::size_t last = std::min(first + width, count);
        out[first] = tail[first];
        float head = none;
        for (std::size_t a = first + 1; a < last; ++a) {
            head = std::min(head, in[a + width - 1]);
            out[a] = std::min(tail[a], head);
        }
    }
}

namespace {

void checkMovingMinimumWindows(int window, int smooth) {
    if (window < 2)
        throw std::invalid_argument("Minimum window must be at least 2 samples, got " +
                                    std::to_string(window));
    if (smooth < 1)
        throw std::invalid_argument("Smooth window must be at least 1 sample, got " +
                                    std::to_string(smooth));
}

// "Moving minimum" on `rows` rows of n samples (1 or 2), each with its own buffer.
// The smoothing sums of the rows advance side by side: each is a chain of dependent
// float additions, and a second independent chain fills the waits of the first.
template <std::size_t rows>
void movingMinimumRows(const float* const* in, float* const* out, std::size_t n, int window,
                       int smooth, std::vector<float>* const* minimum, std::vector<float>& suffix) {
    checkMovingMinimumWindows(window, smooth);
    if (n == 0)
        return;
    const std::size_t w = static_cast<std::size_t>(window);
    const std::size_t s = static_cast<std::size_t>(smooth);
    if (n < w + 1 || n < s + 1) {
        for (std::size_t r = 0; r < rows; ++r) {
            const float lowest = *std::min_element(in[r], in[r] + n);
            for (std::size_t k = 0; k < n; ++k)
                out[r][k] = in[r][k] - lowest;
        }
        return;
    }

    const std::size_t h = w / 2;
    const std::size_t hRight = w - h - 1;
    const float* b[rows];
    for (std::size_t r = 0; r < rows; ++r) {
        if (minimum[r]->size() < n)
            minimum[r]->resize(n);
        float* row = minimum[r]->data();
        // Middle: windows of w - 1 samples over x[0 .. n-2], starting at k - h.
        slidingMinimum(in[r], n - 1, w - 1, row + h, suffix);
        std::fill(row, row + h, *std::min_element(in[r], in[r] + w));
        std::fill(row + (n - hRight), row + n,
                  *std::min_element(in[r] + (n - w - 1), in[r] + (n - 1)));
        b[r] = row;
    }

    const std::size_t g = s / 2;
    const std::size_t gRight = s - g - 1;
    const float divisor = static_cast<float>(s);
    float sum[rows];
    for (std::size_t r = 0; r < rows; ++r) {
        sum[r] = 0.0f;
        for (std::size_t k = 0; k < s; ++k)
            sum[r] += b[r][k];
        for (std::size_t k = 0; k <= g; ++k)
            out[r][k] = in[r][k] - sum[r] / divisor;
    }
    for (std::size_t k = g + 1; k < n - gRight; ++k)
        for (std::size_t r = 0; r < rows; ++r) {
            sum[r] = sum[r] + b[r][k + gRight] - b[r][k - g - 1];
            out[r][k] = in[r][k] - sum[r] / divisor;
        }
    for (std::size_t r = 0; r < rows; ++r) {
        sum[r] = 0.0f;
        for (std::size_t k = n - s - 1; k < n - 1; ++k)
            sum[r] += b[r][k];
        for (std::size_t k = n - gRight; k < n; ++k)
            out[r][k] = in[r][k] - sum[r] / divisor;
    }
}

}  // namespace

void subtractMovingMinimum(const float* in, float* out, std::size_t n, int window, int smooth,
                           MovingMinimumBuffers& buffers) {
    const float* rowsIn[1] = {in};
    float* rowsOut[1] = {out};
    std::vector<float>* minimum[1] = {&buffers.minimum};
    movingMinimumRows<1>(rowsIn, rowsOut, n, window, smooth, minimum, buffers.suffix);
}

void subtractMovingMinimumPair(const float* in0, const float* in1, float* out0, float* out1,
                               std::size_t n, int window, int smooth,
                               MovingMinimumBuffers& buffers) {
    const float* rowsIn[2] = {in0, in1};
    float* rowsOut[2] = {out0, out1};
    std::vector<float>* minimum[2] = {&buffers.minimum, &buffers.secondMinimum};
    movingMinimumRows<2>(rowsIn, rowsOut, n, window, smooth, minimum, buffers.suffix);
}

}  // namespace kernels
