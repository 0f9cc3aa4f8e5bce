#include "kernels/PeakSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <stdexcept>
#include <string>

namespace kernels {

namespace {

// "Moving average" on `rows` rows of n samples (1 or 2). The running sums of the rows
// advance side by side: each is a chain of dependent additions, and a second
// independent chain fills the waits of the first.
template <std::size_t rows>
void movingAverageRows(const float* const* in, float* const* out, std::size_t n, int leftWindow,
                       int rightWindow, double threshold) {
    if (leftWindow < 0 || rightWindow < 0 || static_cast<long long>(leftWindow) + rightWindow < 1)
        throw std::invalid_argument("Peak window must be at least 1 sample, got " +
                                    std::to_string(leftWindow) + " + " +
                                    std::to_string(rightWindow));
    for (std::size_t r = 0; r < rows; ++r)
        std::fill(out[r], out[r] + n, 0.0f);
    const std::size_t w = static_cast<std::size_t>(leftWindow) + rightWindow;
    const std::size_t h = w / 2;
    const std::size_t hRight = w - h;
    if (n < w + hRight + 1)
        return;
    const double width = static_cast<double>(w);

    auto consider = [threshold](const float* x, float* y, std::size_t j, double mean) {
        const float value = x[j];
        if (value < mean + threshold)
            return;  // y[j] is already 0
        y[j] = value;
        if (j > 0 && y[j - 1] != 0.0f) {
            if (value > y[j - 1])
                y[j - 1] = 0.0f;
            else
                y[j] = 0.0f;
        }
    };

    double sum[rows];
    // Left edge: the w samples right of j.
    for (std::size_t r = 0; r < rows; ++r) {
        sum[r] = 0.0;
        for (std::size_t k = 1; k <= w; ++k)
            sum[r] += in[r][k];
    }
    for (std::size_t j = 0; j < h; ++j)
        for (std::size_t r = 0; r < rows; ++r) {
            consider(in[r], out[r], j, sum[r] / width);
            if (j + 1 < h)
                sum[r] = sum[r] + in[r][j + w + 1] - in[r][j + 1];
        }
    // Middle: x[j-h .. j+h'] less x[j] itself.
    for (std::size_t r = 0; r < rows; ++r) {
        sum[r] = 0.0;
        for (std::size_t k = 0; k <= w; ++k)
            sum[r] += in[r][k];
    }
    const std::size_t middleEnd = n - hRight;
    for (std::size_t j = h; j < middleEnd; ++j)
        for (std::size_t r = 0; r < rows; ++r) {
            consider(in[r], out[r], j, (sum[r] - in[r][j]) / width);
            if (j + 1 < middleEnd)
                sum[r] = sum[r] + in[r][j + hRight + 1] - in[r][j - h];
        }
    // Right edge: the w samples left of j.
    for (std::size_t r = 0; r < rows; ++r) {
        sum[r] = 0.0;
        for (std::size_t k = middleEnd - w; k < middleEnd; ++k)
            sum[r] += in[r][k];
    }
    for (std::size_t j = middleEnd; j < n; ++j)
        for (std::size_t r = 0; r < rows; ++r) {
            consider(in[r], out[r], j, sum[r] / width);
            if (j + 1 < n)
                sum[r] = sum[r] + in[r][j] - in[r][j - w];
        }
}

}  // namespace

void movingAveragePeaks(const float* in, float* out, std::size_t n, int leftWindow, int rightWindow,
                        double threshold) {
    const float* rowsIn[1] = {in};
    float* rowsOut[1] = {out};
    movingAverageRows<1>(rowsIn, rowsOut, n, leftWindow, rightWindow, threshold);
}

void movingAveragePeaksPair(const float* in0, const float* in1, float* out0, float* out1,
                            std::size_t n, int leftWindow, int rightWindow, double threshold) {
    const float* rowsIn[2] = {in0, in1};
    float* rowsOut[2] = {out0, out1};
    movingAverageRows<2>(rowsIn, rowsOut, n, leftWindow, rightWindow, threshold);
}

namespace {

// The first largest sample of x[from .. to] for searches whose both ends only move
// right (the apex of a marked peak). Stretches of fewer than 32 samples are scanned
// (one scan per mark, marks at least six steps apart, so O(n)). Longer ones use a
// queue of indices with non-increasing values: each sample is queued at most once and
// the searches cost O(n) in all, whatever their length.
class FirstLargest {
public:
    FirstLargest(const float* in, std::size_t n, std::vector<std::size_t>& queueBuffer) : in(in) {
        if (queueBuffer.size() < n)
            queueBuffer.resize(n);
        queue = queueBuffer.data();
    }

    std::size_t operator()(std::size_t from, std::size_t to) {
        if (to - from < 32) {
            std::size_t best = from;
            float bestValue = in[from];
            for (std::size_t k = from + 1; k <= to; ++k) {
                best ^= (best ^ k) & -std::size_t(in[k] > bestValue);
                bestValue = std::max(bestValue, in[k]);
            }
            return best;
        }
        if (frontier < from) {
            head = tail = 0;
            frontier = from;
        }
        for (; frontier <= to; ++frontier) {
            while (tail > head && in[queue[tail - 1]] < in[frontier])
                --tail;
            queue[tail++] = frontier;
        }
        while (queue[head] < from)
            ++head;
        return queue[head];
    }

private:
    const float* in;
    std::size_t* queue = nullptr;
    std::size_t head = 0, tail = 0;
    std::size_t frontier = 0;  // next index to queue
};

// The state of "Alder" before its first step at i = L.
struct AlderStart {
    double minimalRise = 0.0;
    double sumLeft = 0.0, sumRight = 0.0;
    std::size_t lastRiseEnd = 0;

    AlderStart(const float* in, std::size_t n, std::size_t left, std::size_t right, double slope) {
        minimalRise = static_cast<double>(largestOf(in, n)) * slope;
        for (std::size_t k = 0; k < left; ++k)
            sumLeft += in[k];
        for (std::size_t k = left; k < left + right; ++k)
            sumRight += in[k];
        for (std::size_t p = 0; p + 3 < left + right; ++p)
            lastRiseEnd = in[p + 1] > in[p] ? p + 1 : lastRiseEnd;
    }

    static float largestOf(const float* x, std::size_t n) {
        // Eight partial maxima: one running maximum is a chain as long as the row.
        float part[8];
        std::fill(part, part + 8, x[0]);
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8)
            for (std::size_t lane = 0; lane < 8; ++lane)
                part[lane] = x[k + lane] > part[lane] ? x[k + lane] : part[lane];
        for (; k < n; ++k)
            part[0] = x[k] > part[0] ? x[k] : part[0];
        return *std::max_element(part, part + 8);
    }
};

// "Alder" on one row, one step at a time. Requires n >= L + R >= 2 and `out` zeroed.
class AlderScan {
public:
    AlderScan(const float* in, float* out, std::size_t n, std::size_t left, std::size_t right,
              double slope, std::vector<std::size_t>& queueBuffer)
        : in(in), out(out), left(left), right(right), firstLargest(in, n, queueBuffer) {
        const AlderStart initial(in, n, left, right, slope);
        minimalRise = initial.minimalRise;
        sumLeft = initial.sumLeft;
        sumRight = initial.sumRight;
        lastRiseEnd = initial.lastRiseEnd;
    }

    // One step at i, for i = L while i < n - R - 1.
    void step(std::size_t i) {
        // The tests below follow the noise, so they are combined without short cuts and
        // selected without branches: a mispredicted branch per sample would cost more
        // than the sums. x[i - up] is inside the row because up <= i - L + 1.
        up = (up + 1) & -std::size_t(sumRight > sumLeft);
        down = (down + 1) & -std::size_t(sumLeft > sumRight);
        const std::size_t last = i + right - 2;
        const bool rise =
            (up > 2) & (start == 0) &
            (static_cast<double>(in[i]) - in[i - up] > static_cast<double>(up) * minimalRise);
        if (rise) {
            start = i - 2;
            apex = firstLargest(start, last);
            apexValue = in[apex];
        } else {
            // Extend the first largest sample since the start by the new last sample
            // (meaningless while no start is marked, and then replaced at the next one).
            // Its value is kept too, so no step waits for a load at the previous apex, and
            // both are picked with a mask and a maximum: a conditional on floats would
            // become a branch.
            const float value = in[last];
            apex ^= (apex ^ last) & -std::size_t(value > apexValue);
            apexValue = std::max(apexValue, value);
        }
        // Some adjacent pair of x[i-L .. i+R-2] rises strictly when the latest rising
        // pair up to the one ending at i+R-2 starts at i-L or later.
        if (i + right >= 3) {
            const std::size_t end = i + right - 2;
            lastRiseEnd ^= (lastRiseEnd ^ end) & -std::size_t(in[end] > in[end - 1]);
        }
        if ((down > 2) & (start != 0) & (lastRiseEnd >= i - left + 1)) {
            out[apex] = in[apex];
            start = 0;
            down = 0;
        }
        sumLeft = sumLeft + in[i] - in[i - left];
        sumRight = sumRight + in[i + right] - in[i];
    }

private:
    const float* in;
    float* out;
    std::size_t left, right;
    FirstLargest firstLargest;
    double minimalRise = 0.0;
    double sumLeft = 0.0, sumRight = 0.0;
    // p + 1 of the latest strictly rising pair (p, p+1) seen so far, 0 for none: one
    // comparison per step instead of rescanning x[i-L .. i+R-2] at every fall.
    std::size_t lastRiseEnd = 0;
    std::size_t up = 0, down = 0;
    std::size_t start = 0;  // 0: no peak start marked
    std::size_t apex = 0;   // first largest sample from the start to the last one seen
    float apexValue = 0.0f;
};

void checkAlderWindows(int leftWindow, int rightWindow) {
    if (leftWindow < 1 || rightWindow < 1)
        throw std::invalid_argument("Peak windows must be at least 1 sample, got " +
                                    std::to_string(leftWindow) + " and " +
                                    std::to_string(rightWindow));
}

}  // namespace

void alderPeaks(const float* in, float* out, std::size_t n, int leftWindow, int rightWindow,
                double slope, AlderBuffers& buffers) {
    checkAlderWindows(leftWindow, rightWindow);
    std::fill(out, out + n, 0.0f);
    const std::size_t left = static_cast<std::size_t>(leftWindow);
    const std::size_t right = static_cast<std::size_t>(rightWindow);
    if (n < left + right)
        return;
    AlderScan scan(in, out, n, left, right, slope, buffers.maximumQueue);
    for (std::size_t i = left; i + right + 1 < n; ++i)
        scan.step(i);
}

#if defined(__x86_64__)
namespace {

// "Alder" on four rows at once, each row's scan in one lane of AVX2 registers, with the
// operations of AlderScan::step in the same order per lane, so each row's result is bit
// for bit that of alderPeaks. The four rows are read interleaved and converted once
// (x[k][lane] at interleaved[4k + lane]). Per step only what every step needs is kept
// in lanes: the sums, the run counts (as doubles: they are whole numbers far below
// 2^53), x[i - up] (constant while a rising run lasts, x[i] when it breaks), whether a
// start is marked, and the latest rising pair. The rare events are taken one lane at a
// time: a rise marks the start; a fall finds the apex the way AlderScan tracks it (the
// first largest of x[start .. start + R], the start's stretch, then extended one sample
// at a time up to i + R - 2) and writes it.
__attribute__((target("avx2"))) void alderQuadAvx2(const float* const* in, float* const* out,
                                                   std::size_t n, std::size_t left,
                                                   std::size_t right, double slope,
                                                   AlderQuadBuffers& buffers) {
    buffers.interleaved.resize(4 * n + 4);
    double* x = buffers.interleaved.data();
    {
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4) {
            __m128 r0 = _mm_loadu_ps(in[0] + k), r1 = _mm_loadu_ps(in[1] + k);
            __m128 r2 = _mm_loadu_ps(in[2] + k), r3 = _mm_loadu_ps(in[3] + k);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm256_storeu_pd(x + 4 * k, _mm256_cvtps_pd(r0));
            _mm256_storeu_pd(x + 4 * k + 4, _mm256_cvtps_pd(r1));
            _mm256_storeu_pd(x + 4 * k + 8, _mm256_cvtps_pd(r2));
            _mm256_storeu_pd(x + 4 * k + 12, _mm256_cvtps_pd(r3));
        }
        for (; k < n; ++k)
            for (std::size_t lane = 0; lane < 4; ++lane)
                x[4 * k + lane] = in[lane][k];
    }
    alignas(32) double sumLeft0[4], sumRight0[4], minimalRise0[4];
    alignas(32) long long lastRiseEnd0[4];
    std::size_t start[4] = {0, 0, 0, 0};
    std::vector<FirstLargest> firstLargest;
    firstLargest.reserve(4);
    for (std::size_t lane = 0; lane < 4; ++lane) {
        const AlderStart initial(in[lane], n, left, right, slope);
        sumLeft0[lane] = initial.sumLeft;
        sumRight0[lane] = initial.sumRight;
        minimalRise0[lane] = initial.minimalRise;
        lastRiseEnd0[lane] = static_cast<long long>(initial.lastRiseEnd);
        firstLargest.emplace_back(in[lane], n, buffers.lanes[lane].maximumQueue);
    }
#define ALDER_LANES_AT(k) _mm256_loadu_pd(x + 4 * (k))
    __m256d sumLeft = _mm256_load_pd(sumLeft0), sumRight = _mm256_load_pd(sumRight0);
    const __m256d minimalRise = _mm256_load_pd(minimalRise0);
    __m256i lastRiseEnd = _mm256_load_si256(reinterpret_cast<const __m256i*>(lastRiseEnd0));
    __m256d up = _mm256_setzero_pd(), down = _mm256_setzero_pd();
    __m256d marked = _mm256_setzero_pd();     // all ones where a start is marked
    __m256d back = ALDER_LANES_AT(left - 1);  // x[i - up]
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    __m256i lastLanes = _mm256_set1_epi64x(static_cast<long long>(left + right - 2));  // i + R - 2
    __m256i iMinusLeft = _mm256_setzero_si256();
    const __m256i step = _mm256_set1_epi64x(1);

    for (std::size_t i = left; i + right + 1 < n; ++i) {
        const __m256d rising = _mm256_cmp_pd(sumRight, sumLeft, _CMP_GT_OQ);
        const __m256d falling = _mm256_cmp_pd(sumLeft, sumRight, _CMP_GT_OQ);
        up = _mm256_and_pd(_mm256_add_pd(up, one), rising);
        down = _mm256_and_pd(_mm256_add_pd(down, one), falling);
        const __m256d xi = ALDER_LANES_AT(i);
        back = _mm256_blendv_pd(xi, back, rising);
        const __m256d steep =
            _mm256_cmp_pd(_mm256_sub_pd(xi, back), _mm256_mul_pd(up, minimalRise), _CMP_GT_OQ);
        const __m256d rise =
            _mm256_and_pd(_mm256_andnot_pd(marked, _mm256_cmp_pd(up, two, _CMP_GT_OQ)), steep);
        const std::size_t last = i + right - 2;
        if (i + right >= 3) {
            const __m256d risingPair =
                _mm256_cmp_pd(ALDER_LANES_AT(last), ALDER_LANES_AT(last - 1), _CMP_GT_OQ);
            lastRiseEnd = _mm256_castpd_si256(_mm256_blendv_pd(
                _mm256_castsi256_pd(lastRiseEnd), _mm256_castsi256_pd(lastLanes), risingPair));
        }
        const __m256d fallReady =
            _mm256_and_pd(_mm256_cmp_pd(down, two, _CMP_GT_OQ),
                          _mm256_castsi256_pd(_mm256_cmpgt_epi64(lastRiseEnd, iMinusLeft)));
        if (_mm256_movemask_pd(_mm256_or_pd(rise, _mm256_and_pd(marked, fallReady)))) {
            const int riseLanes = _mm256_movemask_pd(rise);
            alignas(32) double markedLanes[4];
            _mm256_store_pd(markedLanes, marked);
            for (std::size_t lane = 0; lane < 4; ++lane)
                if (riseLanes & (1 << lane)) {
                    start[lane] = i - 2;
                    // A start at 0 counts as none, as in AlderScan.
                    std::uint64_t bits = start[lane] != 0 ? ~std::uint64_t(0) : 0;
                    std::memcpy(&markedLanes[lane], &bits, sizeof bits);
                }
            marked = _mm256_load_pd(markedLanes);
            const __m256d fall = _mm256_and_pd(marked, fallReady);
            if (const int fallLanes = _mm256_movemask_pd(fall)) {
                for (std::size_t lane = 0; lane < 4; ++lane)
                    if (fallLanes & (1 << lane)) {
                        const float* row = in[lane];
                        const std::size_t from = start[lane];
                        std::size_t apex = firstLargest[lane](from, from + right);
                        float apexValue = row[apex];
                        for (std::size_t k = from + right + 1; k <= last; ++k) {
                            apex ^= (apex ^ k) & -std::size_t(row[k] > apexValue);
                            apexValue = std::max(apexValue, row[k]);
                        }
                        out[lane][apex] = row[apex];
                        start[lane] = 0;
                    }
                marked = _mm256_andnot_pd(fall, marked);
                down = _mm256_andnot_pd(fall, down);
            }
        }
        sumLeft = _mm256_sub_pd(_mm256_add_pd(sumLeft, xi), ALDER_LANES_AT(i - left));
        sumRight = _mm256_sub_pd(_mm256_add_pd(sumRight, ALDER_LANES_AT(i + right)), xi);
        lastLanes = _mm256_add_epi64(lastLanes, step);
        iMinusLeft = _mm256_add_epi64(iMinusLeft, step);
    }
#undef ALDER_LANES_AT
}

}  // namespace
#endif

void alderPeaksQuad(const float* const* in, float* const* out, std::size_t n, int leftWindow,
                    int rightWindow, double slope, AlderQuadBuffers& buffers) {
    checkAlderWindows(leftWindow, rightWindow);
    const std::size_t left = static_cast<std::size_t>(leftWindow);
    const std::size_t right = static_cast<std::size_t>(rightWindow);
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && n >= left + right) {
        for (std::size_t lane = 0; lane < 4; ++lane)
            std::fill(out[lane], out[lane] + n, 0.0f);
        alderQuadAvx2(in, out, n, left, right, slope, buffers);
        return;
    }
#endif
    for (std::size_t lane = 0; lane < 4; ++lane)
        alderPeaks(in[lane], out[lane], n, leftWindow, rightWindow, slope, buffers.lanes[lane]);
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
    const std::size_t steps = n - 1;
    for (std::size_t k = 0; k < steps; ++k)
        d[k] = (v(k + 1) - v(k)) / (w[k + 1] - w[k]);
    // Four partial sums each: the order of a sum is free, and one running sum would
    // make a chain of dependent additions as long as the row.
    double slopeSums[4] = {0.0, 0.0, 0.0, 0.0};
    double intensitySums[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t step = 0;
    for (; step + 4 <= steps; step += 4)
        for (std::size_t lane = 0; lane < 4; ++lane) {
            slopeSums[lane] += std::fabs(d[step + lane]);
            intensitySums[lane] += std::fabs(v(step + lane));
        }
    for (; step < steps; ++step) {
        slopeSums[0] += std::fabs(d[step]);
        intensitySums[0] += std::fabs(v(step));
    }
    const double meanSlope = ((slopeSums[0] + slopeSums[1]) + (slopeSums[2] + slopeSums[3])) /
                             static_cast<double>(steps);
    const double meanIntensity =
        ((intensitySums[0] + intensitySums[1]) + (intensitySums[2] + intensitySums[3])) /
        static_cast<double>(steps);
    auto falls = [d, n](std::size_t k) { return k + 1 < n && d[k] < 0.0; };

    bool inPeak = false;
    bool justClosed = false;
    bool checkLast = false;
    std::size_t pendingStart = 0;
    std::size_t i = 0;
    while (i + 4 < n) {
        if (!justClosed && !checkLast) {
            // Nothing but an opening (outside a peak) or two falling steps (inside one)
            // can change the state here, so run to the next such place.
            if (!inPeak)
                while (i + 4 < n && !(d[i] > meanSlope))
                    ++i;
            else
                while (i + 4 < n && !(d[i] < 0.0 && d[i + 1] < 0.0))
                    ++i;
            if (i + 4 >= n)
                break;
        }
        const double d0 = d[i], d1 = d[i + 1], d2 = d[i + 2], d3 = d[i + 3];
        if (-d0 > meanSlope && -d1 > meanSlope * 0.5 && -d2 - d3 > meanSlope && justClosed) {
            // Still falling steeply: the last peak reaches further.
            peaks.back().end = i + 2;
        } else {
            justClosed = false;
            if (checkLast) {
                checkLast = false;
                // Drop a closed peak whose apex and the line joining its start and end
                // have opposite signs there, and look again from its apex. The end lies
                // inside the row here: it is at most the current position + 2.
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
