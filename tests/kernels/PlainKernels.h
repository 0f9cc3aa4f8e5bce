#pragma once

// Straightforward versions of the kernels: windows rescanned at every sample (O(n * W)),
// the peak search pass by pass. The fast kernels must give exactly the same rows.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace plain {

inline float minimumOf(const std::vector<float>& x, std::size_t first, std::size_t last) {
    float lowest = x[first];
    for (std::size_t k = first + 1; k <= last; ++k)
        if (x[k] < lowest)
            lowest = x[k];
    return lowest;
}

// Moving minimum for rows with n >= W + 1 and n >= S + 1; the smoothing sums in the
// same order as the fast kernel, so results compare exactly.
inline std::vector<float> movingMinimum(const std::vector<float>& x, std::size_t w, std::size_t s) {
    const std::size_t n = x.size();
    const std::size_t h = w / 2, hRight = w - h - 1;
    std::vector<float> b(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (k < h)
            b[k] = minimumOf(x, 0, w - 1);
        else if (k < n - hRight)
            b[k] = minimumOf(x, k - h, k + hRight - 1);
        else
            b[k] = minimumOf(x, n - w - 1, n - 2);
    }
    const std::size_t g = s / 2, gRight = s - g - 1;
    const float divisor = static_cast<float>(s);
    std::vector<float> y(n);
    float sum = 0.0f;
    for (std::size_t k = 0; k < s; ++k)
        sum += b[k];
    for (std::size_t k = 0; k <= g; ++k)
        y[k] = x[k] - sum / divisor;
    for (std::size_t k = g + 1; k < n - gRight; ++k) {
        sum = sum + b[k + gRight] - b[k - g - 1];
        y[k] = x[k] - sum / divisor;
    }
    sum = 0.0f;
    for (std::size_t k = n - s - 1; k <= n - 2; ++k)
        sum += b[k];
    for (std::size_t k = n - gRight; k < n; ++k)
        y[k] = x[k] - sum / divisor;
    return y;
}

// "Alder" rescanning x[i-L .. i+R-2] for a rise and x[start .. i+R-2] for the apex at
// every fall.
inline std::vector<float> alder(const std::vector<float>& x, std::size_t left, std::size_t right,
                                double slope) {
    const std::size_t n = x.size();
    std::vector<float> y(n, 0.0f);
    if (n < left + right)
        return y;
    const double f = static_cast<double>(*std::max_element(x.begin(), x.end())) * slope;
    double sl = 0.0, sr = 0.0;
    for (std::size_t k = 0; k < left; ++k)
        sl += x[k];
    for (std::size_t k = left; k < left + right; ++k)
        sr += x[k];
    std::size_t up = 0, down = 0, start = 0;
    for (std::size_t i = left; i + right + 1 < n; ++i) {
        up = sr > sl ? up + 1 : 0;
        down = sl > sr ? down + 1 : 0;
        if (up > 2 && start == 0 &&
            static_cast<double>(x[i]) - x[i - up] > static_cast<double>(up) * f)
            start = i - 2;
        if (down > 2 && start != 0) {
            bool rises = false;
            for (std::size_t p = i - left; p + 1 <= i + right - 2; ++p)
                rises = rises || x[p + 1] > x[p];
            if (rises) {
                std::size_t k = start;
                for (std::size_t q = start; q <= i + right - 2; ++q)
                    if (x[q] > x[k])
                        k = q;
                y[k] = x[k];
                start = 0;
                down = 0;
            }
        }
        sl = sl + x[i] - x[i - left];
        sr = sr + x[i + right] - x[i];
    }
    return y;
}

}  // namespace plain

namespace plain {

// "Birch" pass by pass, with one running sum for each mean; returns the apex indices.
inline std::vector<std::size_t> birchApexes(const std::vector<float>& x,
                                            const std::vector<double>& w) {
    const std::size_t n = x.size();
    std::vector<std::size_t> starts, apexes, ends;
    if (n < 5)
        return apexes;
    std::vector<double> d(n - 1);
    double sd = 0.0, sv = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        d[k] = (double(x[k + 1]) - double(x[k])) / (w[k + 1] - w[k]);
        sd += std::abs(d[k]);
        sv += std::abs(double(x[k]));
    }
    const double D = sd / double(n - 1), V = sv / double(n - 1);
    auto below = [&](std::size_t k) { return k <= n - 2 && d[k] < 0; };
    bool inPeak = false, justClosed = false, checkLast = false;
    std::size_t pending = 0;
    std::size_t i = 0;
    while (i < n - 4) {
        const double d0 = d[i], d1 = d[i + 1], d2 = d[i + 2], d3 = d[i + 3];
        if (-d0 > D && -d1 > D * 0.5 && -d2 - d3 > D && justClosed) {
            ends.back() = i + 2;
        } else {
            justClosed = false;
            if (checkLast) {
                checkLast = false;
                const std::size_t s = starts.back(), a = apexes.back(), e = ends.back();
                const double m = (double(x[s]) - double(x[e])) / (w[s] - w[e]);
                const double b = double(x[s]) - w[s] * m + m * w[a];
                if (double(x[a]) / b < 0) {
                    starts.pop_back();
                    apexes.pop_back();
                    ends.pop_back();
                    i = a;
                }
            }
        }
        if (d0 > D && d1 > D && d2 + d3 > 2 * D && !inPeak) {
            inPeak = true;
            pending = i;
        }
        if (d0 < 0 && d1 < 0 && inPeak) {
            inPeak = false;
            const std::size_t m = 2 * i - pending;
            if ((d2 < 0 && d3 < 0 && double(x[i + 1]) > V) ||
                (below(m) && below(m + 1) && below(m + 2) && below(m + 3))) {
                starts.push_back(pending);
                apexes.push_back(i);
                ends.push_back(m - 1);
                checkLast = justClosed = true;
                i = m - 1;
                continue;
            }
        }
        ++i;
    }
    return apexes;
}

}  // namespace plain

namespace plain {

// "Minimum" block by block, every line evaluated as x[a] + (k - a) / (b - a) * (x[b] - x[a]).
inline std::vector<float> minimumBackground(const std::vector<float>& x, std::size_t w) {
    const std::size_t n = x.size();
    std::vector<float> y(n);
    if (n == 0)
        return y;
    auto line = [&](std::size_t a, std::size_t b) {
        for (std::size_t k = a; k < b; ++k)
            y[k] = float(x[k] - (double(x[a]) +
                                 double(k - a) / double(b - a) * (double(x[b]) - double(x[a]))));
    };
    std::size_t a = 0;
    for (std::size_t i = 1; n > w && i < n - w; i += w) {
        std::size_t b = i;
        for (std::size_t k = i + 1; k < i + w; ++k)
            if (x[k] < x[b])
                b = k;
        line(a, b);
        a = b;
    }
    line(a, n - 1);
    y[n - 1] = 0.0f;
    return y;
}

}  // namespace plain
