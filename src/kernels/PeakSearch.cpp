#include "kernels/PeakSearch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace kernels {

void movingAveragePeaks(const float* in, float* out, std::size_t n, int leftWindow, int rightWindow,
                        double threshold) {
    if (leftWindow < 0 || rightWindow < 0 || static_cast<long long>(leftWindow) + rightWindow < 1)
        throw std::invalid_argument("Peak window must be at least 1 sample, got " +
                                    std::to_string(leftWindow) + " + " +
                                    std::to_string(rightWindow));
    std::fill(out, out + n, 0.0f);
    const std::size_t w = static_cast<std::size_t>(leftWindow) + rightWindow;
    const std::size_t h = w / 2;
    const std::size_t hRight = w - h;
    if (n < w + hRight + 1)
        return;
    const double width = static_cast<double>(w);

    auto consider = [in, out, threshold](std::size_t j, double mean) {
        const float value = in[j];
        if (value < mean + threshold)
            return;  // out[j] is already 0
        out[j] = value;
        if (j > 0 && out[j - 1] != 0.0f) {
            if (value > out[j - 1])
                out[j - 1] = 0.0f;
            else
                out[j] = 0.0f;
        }
    };

    // Left edge: the w samples right of j.
    double sum = 0.0;
    for (std::size_t k = 1; k <= w; ++k)
        sum += in[k];
    for (std::size_t j = 0; j < h; ++j) {
        consider(j, sum / width);
        if (j + 1 < h)
            sum = sum + in[j + w + 1] - in[j + 1];
    }
    // Middle: x[j-h .. j+h'] less x[j] itself.
    sum = 0.0;
    for (std::size_t k = 0; k <= w; ++k)
        sum += in[k];
    const std::size_t middleEnd = n - hRight;
    for (std::size_t j = h; j < middleEnd; ++j) {
        consider(j, (sum - in[j]) / width);
        if (j + 1 < middleEnd)
            sum = sum + in[j + hRight + 1] - in[j - h];
    }
    // Right edge: the w samples left of j.
    sum = 0.0;
    for (std::size_t k = middleEnd - w; k < middleEnd; ++k)
        sum += in[k];
    for (std::size_t j = middleEnd; j < n; ++j) {
        consider(j, sum / width);
        if (j + 1 < n)
            sum = sum + in[j] - in[j - w];
    }
}

void alderPeaks(const float* in, float* out, std::size_t n, int leftWindow, int rightWindow,
                double slope, AlderBuffers& buffers) {
    if (leftWindow < 1 || rightWindow < 1)
        throw std::invalid_argument("Peak windows must be at least 1 sample, got " +
                                    std::to_string(leftWindow) + " and " +
                                    std::to_string(rightWindow));
    std::fill(out, out + n, 0.0f);
    const std::size_t left = static_cast<std::size_t>(leftWindow);
    const std::size_t right = static_cast<std::size_t>(rightWindow);
    if (n < left + right)
        return;
    const double minimalRise = static_cast<double>(*std::max_element(in, in + n)) * slope;

    double sumLeft = 0.0;
    double sumRight = 0.0;
    for (std::size_t k = 0; k < left; ++k)
        sumLeft += in[k];
    for (std::size_t k = left; k < left + right; ++k)
        sumRight += in[k];

    // Strict rises among the adjacent pairs (p, p+1) of x[i-L .. i+R-2], kept as a
    // sliding count instead of rescanning the stretch at every fall.
    auto rises = [in](std::size_t p) { return in[p + 1] > in[p] ? 1 : 0; };
    long rising = 0;
    for (std::size_t p = 0; p + 2 < left + right; ++p)
        rising += rises(p);

    // Indices of x[0 .. frontier) with non-increasing values: the first one at or after
    // the marked start is the first largest sample from the start to the frontier.
    // Starts only move right, so indices before a start are dropped for good.
    if (buffers.maximumQueue.size() < n)
        buffers.maximumQueue.resize(n);
    std::size_t* queue = buffers.maximumQueue.data();
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t frontier = 0;

    std::size_t up = 0;
    std::size_t down = 0;
    std::size_t start = 0;  // 0: no peak start marked
    for (std::size_t i = left; i + right + 1 < n; ++i) {
        up = sumRight > sumLeft ? up + 1 : 0;
        down = sumLeft > sumRight ? down + 1 : 0;
        if (up > 2 && start == 0 &&
            static_cast<double>(in[i]) - in[i - up] > static_cast<double>(up) * minimalRise)
            start = i - 2;
        if (down > 2 && start != 0 && rising > 0) {
            for (; frontier <= i + right - 2; ++frontier) {
                while (tail > head && in[queue[tail - 1]] < in[frontier])
                    --tail;
                queue[tail++] = frontier;
            }
            while (queue[head] < start)
                ++head;
            const std::size_t apex = queue[head];
            out[apex] = in[apex];
            start = 0;
            down = 0;
        }
        sumLeft = sumLeft + in[i] - in[i - left];
        sumRight = sumRight + in[i + right] - in[i];
        rising += rises(i + right - 2) - rises(i - left);
    }
}

void birchPeaks(const float* in, const double* wavelengths, std::size_t n,
                std::vector<BirchPeak>& peaks, std::vector<double>& derivative) {
    peaks.clear();
    if (n < 5)
        return;
    const double* w = wavelengths;
    auto v = [in](std::size_t k) { return static_cast<double>(in[k]); };

    derivative.resize(n - 1);
    double* d = derivative.data();
    double sumSlope = 0.0;
    double sumIntensity = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        d[k] = (v(k + 1) - v(k)) / (w[k + 1] - w[k]);
        sumSlope += std::fabs(d[k]);
        sumIntensity += std::fabs(v(k));
    }
    const double meanSlope = sumSlope / static_cast<double>(n - 1);
    const double meanIntensity = sumIntensity / static_cast<double>(n - 1);
    auto falls = [d, n](std::size_t k) { return k + 1 < n && d[k] < 0.0; };

    bool inPeak = false;
    bool justClosed = false;
    bool checkLast = false;
    std::size_t pendingStart = 0;
    std::size_t i = 0;
    while (i + 4 < n) {
        const double d0 = d[i], d1 = d[i + 1], d2 = d[i + 2], d3 = d[i + 3];
        if (-d0 > meanSlope && -d1 > meanSlope * 0.5 && -d2 - d3 > meanSlope && justClosed) {
            // Still falling steeply: the last peak reaches further.
            peaks.back().end = i + 2;
        } else {
            justClosed = false;
            if (checkLast) {
                checkLast = false;
                // A closed peak must stand above the line joining its start and end;
                // otherwise drop it and look again from its apex. The end lies inside
                // the row here: it is at most the current position + 2.
                const BirchPeak& last = peaks.back();
                const std::size_t s = last.start, a = last.apex, e = last.end;
                const double m = (v(s) - v(e)) / (w[s] - w[e]);
                const double base = v(s) - w[s] * m + m * w[a];
                if (v(a) / base < 0.0) {
                    peaks.pop_back();
                    i = a;
                }
            }
        }
        if (d0 > meanSlope && d1 > meanSlope && d2 + d3 > 2.0 * meanSlope && !inPeak) {
            inPeak = true;
            pendingStart = i;
        }
        if (d0 < 0.0 && d1 < 0.0 && inPeak) {
            inPeak = false;
            const std::size_t mirror = 2 * i - pendingStart;
            const bool recorded =
                (d2 < 0.0 && d3 < 0.0 && v(i + 1) > meanIntensity) ||
                (falls(mirror) && falls(mirror + 1) && falls(mirror + 2) && falls(mirror + 3));
            if (recorded) {
                peaks.push_back({pendingStart, i, mirror - 1, w[i], v(i)});
                checkLast = true;
                justClosed = true;
                i = mirror - 1;
                continue;
            }
        }
        ++i;
    }
}

void birchPeakRow(const float* in, const double* wavelengths, float* out, std::size_t n,
                  BirchBuffers& buffers) {
    birchPeaks(in, wavelengths, n, buffers.peaks, buffers.derivative);
    std::fill(out, out + n, 0.0f);
    for (const BirchPeak& peak : buffers.peaks)
        out[peak.apex] = in[peak.apex];
}

}  // namespace kernels
