#pragma once

// Background estimation on one spectrum: the estimate is subtracted sample by sample.
// Rows are `n` intensities (any unit); windows are in samples. `in` and `out` must not
// overlap. No function reads outside [in, in + n) or writes outside [out, out + n).

#include <cstddef>
#include <functional>
#include <vector>

namespace kernels {

// "Minimum": straight lines through the first smallest sample of consecutive blocks.
// Anchors are sample 0, the block minima of blocks starting at 1, 1 + W, ... while the
// block start is below n - W, and sample n - 1; every anchor becomes 0, the last sample
// always. n <= W + 1 has no block: the line runs from sample 0 to sample n - 1. The
// line is evaluated in double and stored as float. `blockDone` (optional) runs once
// per block while the anchors are searched, so a caller can cancel by throwing. Throws
// std::invalid_argument when window < 1.
void subtractMinimumBackground(const float* in, float* out, std::size_t n, int window,
                               const std::function<void()>& blockDone = {});

// Buffers of subtractMovingMinimum, kept between rows so a run allocates once.
struct MovingMinimumBuffers {
    std::vector<float> minimum;        // background minimum b[k]
    std::vector<float> secondMinimum;  // b[k] of the second row of a pair
    std::vector<float> suffix;         // block suffix minima of the sliding minimum
};

// "Moving minimum", single precision. With h = W / 2 and h' = W - h - 1:
//   k < h:           b[k] = min x[0 .. W-1]
//   h <= k < n - h': b[k] = min x[k-h .. k+h'-1]   (W - 1 samples, x[k+h'] excluded)
//   k >= n - h':     b[k] = min x[n-W-1 .. n-2]     (x[n-1] never takes part)
// then out = x minus the running mean of S values of b, with g = S / 2, g' = S - g - 1:
//   k <= g: mean of b[0 .. S-1]; middle: mean of b[k-g .. k+g']; k >= n - g': mean of
//   b[n-S-1 .. n-2].
// The sliding minimum costs O(n) whatever W (block prefix/suffix minima), the mean is a
// running float sum. Spectra shorter than W + 1 or S + 1 samples, where the right-hand
// blocks do not fit, get a flat background: out = x - min(x). Throws
// std::invalid_argument when W < 2 or S < 1.
void subtractMovingMinimum(const float* in, float* out, std::size_t n, int window, int smooth,
                           MovingMinimumBuffers& buffers);

// Two rows of n samples at once, with exactly the results of two subtractMovingMinimum
// calls. Each row's smoothing is a chain of dependent float additions that keeps the
// processor waiting; the second row's chain fills those waits.
void subtractMovingMinimumPair(const float* in0, const float* in1, float* out0, float* out1,
                               std::size_t n, int window, int smooth,
                               MovingMinimumBuffers& buffers);

// Sliding minimum of width `width` (>= 1): out[a] = min in[a .. a+width-1] for
// a = 0 .. n - width (n - width + 1 values; nothing when n < width). `suffix` is scratch.
void slidingMinimum(const float* in, std::size_t n, std::size_t width, float* out,
                    std::vector<float>& suffix);

}  // namespace kernels
