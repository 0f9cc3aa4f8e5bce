#include "kernels/Background.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace kernels {

void subtractMinimumBackground(const float* in, float* out, std::size_t n, int window,
                               const std::function<void()>& blockDone) {
    if (window < 1)
        throw std::invalid_argument("Background window must be at least 1 sample, got " +
                                    std::to_string(window));
    if (n == 0)
        return;
    const std::size_t width = static_cast<std::size_t>(window);

    // out[k] for a <= k < b: x minus the line through (a, x[a]) and (b, x[b]).
    auto subtractLine = [in, out](std::size_t a, std::size_t b) {
        const double from = in[a];
        const double rise = static_cast<double>(in[b]) - from;
        const double span = static_cast<double>(b - a);
        for (std::size_t k = a; k < b; ++k)
            out[k] = static_cast<float>(in[k] - (from + static_cast<double>(k - a) / span * rise));
    };

    std::size_t anchor = 0;
    for (std::size_t start = 1; n > width && start < n - width; start += width) {
        if (blockDone)
            blockDone();
        std::size_t lowest = start;
        for (std::size_t k = start + 1; k < start + width; ++k)
            if (in[k] < in[lowest])
                lowest = k;
        subtractLine(anchor, lowest);
        anchor = lowest;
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
    // start lies wholly inside the row.
    if (suffix.size() < n)
        suffix.resize(n);
    float* tail = suffix.data();
    for (std::size_t block = 0; block < count; block += width) {
        std::size_t a = block + width - 1;
        float lowest = in[a];
        tail[a] = lowest;
        while (a > block) {
            --a;
            lowest = std::min(lowest, in[a]);
            tail[a] = lowest;
        }
    }
    for (std::size_t block = 0; block < count; block += width) {
        out[block] = tail[block];
        const std::size_t last = std::min(block + width, count);
        float head = std::numeric_limits<float>::infinity();
        for (std::size_t a = block + 1; a < last; ++a) {
            head = std::min(head, in[a + width - 1]);
            out[a] = std::min(tail[a], head);
        }
    }
}

void subtractMovingMinimum(const float* in, float* out, std::size_t n, int window, int smooth,
                           MovingMinimumBuffers& buffers) {
    if (window < 2)
        throw std::invalid_argument("Minimum window must be at least 2 samples, got " +
                                    std::to_string(window));
    if (smooth < 1)
        throw std::invalid_argument("Smooth window must be at least 1 sample, got " +
                                    std::to_string(smooth));
    if (n == 0)
        return;
    const std::size_t w = static_cast<std::size_t>(window);
    const std::size_t s = static_cast<std::size_t>(smooth);
    if (n < w + 1 || n < s + 1) {
        const float lowest = *std::min_element(in, in + n);
        for (std::size_t k = 0; k < n; ++k)
            out[k] = in[k] - lowest;
        return;
    }

    if (buffers.minimum.size() < n)
        buffers.minimum.resize(n);
    float* b = buffers.minimum.data();
    const std::size_t h = w / 2;
    const std::size_t hRight = w - h - 1;
    // Middle: windows of w - 1 samples over x[0 .. n-2], starting at k - h.
    slidingMinimum(in, n - 1, w - 1, b + h, buffers.suffix);
    std::fill(b, b + h, *std::min_element(in, in + w));
    std::fill(b + (n - hRight), b + n, *std::min_element(in + (n - w - 1), in + (n - 1)));

    const std::size_t g = s / 2;
    const std::size_t gRight = s - g - 1;
    const float divisor = static_cast<float>(s);
    float sum = 0.0f;
    for (std::size_t k = 0; k < s; ++k)
        sum += b[k];
    for (std::size_t k = 0; k <= g; ++k)
        out[k] = in[k] - sum / divisor;
    for (std::size_t k = g + 1; k < n - gRight; ++k) {
        sum = sum + b[k + gRight] - b[k - g - 1];
        out[k] = in[k] - sum / divisor;
    }
    sum = 0.0f;
    for (std::size_t k = n - s - 1; k < n - 1; ++k)
        sum += b[k];
    for (std::size_t k = n - gRight; k < n; ++k)
        out[k] = in[k] - sum / divisor;
}

}  // namespace kernels
