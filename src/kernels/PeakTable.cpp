#include "kernels/PeakTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kernels {

namespace {

constexpr double overlapNoises = 3.0;
constexpr double nearLevelNoises = 2.0;
constexpr std::size_t flatSamples = 3;
constexpr double saturationFraction = 0.99;
constexpr std::size_t maxFitSide = 8;
constexpr std::size_t levelSamples = 16;
// Candidates need only this fraction of the threshold: the noise they are measured in
// is estimated again without them, and is then lower.
constexpr double candidateFraction = 0.8;

// Standard deviation of the differences d[0 .. count): the root mean square about the
// mean of the differences within 2 deviations, divided by 0.87963 (the deviation of a
// normal distribution cut at 2 deviations), in rounds until no difference is dropped or
// added (at most 6). The flanks of lines, even of weak ones in a dense spectrum, fall
// out; cut at 2 deviations the estimate is as robust as the median absolute deviation and
// less noisy (8 % against 11 % for 128 normal differences), and each round is a sum the
// processor vectorises. `guess` (a neighbour block's value, 0 for none) sets the first
// cut, so most blocks take two rounds.
double clippedDeviation(const float* d, std::size_t count, double guess) {
    if (count == 0)
        return 0.0;
    constexpr double cut = 2.0, cutDeviation = 0.879626;
    double low = guess > 0.0 ? -cut * guess : -std::numeric_limits<double>::infinity();
    double high = -low;
    double sigma = guess;
    std::size_t kept = count + 1;
    for (int round = 0; round < 6; ++round) {
        const float lowF = float(low), highF = float(high);
        float sums[8] = {0, 0, 0, 0, 0, 0, 0, 0}, squares[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        float counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::size_t k = 0;
        for (; k + 8 <= count; k += 8)
            for (std::size_t lane = 0; lane < 8; ++lane) {
                const float v = d[k + lane];
                const float inside = float((v >= lowF) & (v <= highF));
                sums[lane] += inside * v;
                squares[lane] += inside * v * v;
                counts[lane] += inside;
            }
        for (; k < count; ++k) {
            const float v = d[k];
            const float inside = float((v >= lowF) & (v <= highF));
            sums[0] += inside * v;
            squares[0] += inside * v * v;
            counts[0] += inside;
        }
        double n = 0.0, sum = 0.0, square = 0.0;
        for (std::size_t lane = 0; lane < 8; ++lane) {
            n += counts[lane];
            sum += sums[lane];
            square += squares[lane];
        }
        if (n < 2.0 || std::size_t(n) == kept)
            break;
        kept = std::size_t(n);
        const double mean = sum / n;
        const double spread = std::sqrt(std::max(0.0, square / n - mean * mean));
        sigma = std::isinf(high) ? spread : spread / cutDeviation;
        low = mean - cut * sigma;
        high = mean + cut * sigma;
    }
    if (sigma > 0.0)
        return sigma;
    // Quantised, quiet data: most differences are equal and the cut leaves none of the
    // others. Their plain deviation stands in, so that such a row is not noise-free.
    double sum = 0.0, square = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        sum += d[k];
        square += double(d[k]) * d[k];
    }
    const double mean = sum / double(count);
    return std::sqrt(std::max(0.0, square / double(count) - mean * mean));
}

constexpr double differenceToSample = 0.7071067811865476;  // 1 / sqrt 2

// Rough level of x[0 .. count): the mean of the sub-block of 16 samples whose mean is
// the third lowest of the first eight (the lowest for fewer). Lines lie above the level
// and fill one or two sub-blocks; the lowest means are biased low by the noise.
double roughLevelOf(const float* x, std::size_t count) {
    constexpr std::size_t part = 16;
    double means[8];
    std::size_t parts = 0;
    for (; parts < 8 && (parts + 1) * part <= count; ++parts) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < part; ++k)
            sum += x[parts * part + k];
        means[parts] = double(sum) / double(part);
    }
    if (parts == 0) {
        double sum = 0.0;
        for (std::size_t k = 0; k < count; ++k)
            sum += x[k];
        return count > 0 ? sum / double(count) : 0.0;
    }
    const std::size_t pick = parts >= 6 ? 2 : 0;
    std::nth_element(means, means + pick, means + parts);
    return means[pick];
}

// Median of the five values of `v` nearest to index b (fewer when v is shorter).
double medianOfFiveAround(const std::vector<double>& v, std::size_t b) {
    const std::size_t count = std::min<std::size_t>(5, v.size());
    std::size_t first = b >= 2 ? b - 2 : 0;
    first = std::min(first, v.size() - count);
    double window[5];
    // Insertion sort: five values need no more.
    for (std::size_t i = 0; i < count; ++i) {
        const double value = v[first + i];
        std::size_t j = i;
        for (; j > 0 && window[j - 1] > value; --j)
            window[j] = window[j - 1];
        window[j] = value;
    }
    return window[count / 2];
}

struct Walk {
    std::size_t anchor;
    double level;
};

// Walks from `start` (the edge of an apex plateau) by `step` (+1 or -1); see the header.
Walk walkDown(const float* x, std::size_t n, std::size_t start, int step, double rise,
              double nearLevel) {
    double lowest = x[start];
    std::size_t anchor = start;
    std::size_t stall = 0;
    std::size_t j = start;
    bool flat = false;
    for (std::size_t reach = 0; reach < maxReach; ++reach) {
        if ((step < 0 && j == 0) || (step > 0 && j + 1 >= n))
            break;
        j = step < 0 ? j - 1 : j + 1;
        const double v = x[j];
        if (v < lowest) {
            lowest = v;
            anchor = j;
            stall = 0;
            continue;
        }
        if (v > lowest + rise)
            break;
        if (lowest <= nearLevel && ++stall >= flatSamples) {
            flat = true;
            break;
        }
    }
    if (!flat)
        return {anchor, lowest};
    // The anchor is the lowest of many noisy samples and so lies below the baseline; the
    // samples beyond it (up to levelSamples in all, until one rises into another line) do not,
    // and their mean with it is nearer the level and less noisy.
    double sum = x[anchor];
    std::size_t count = 1;
    for (std::size_t k = anchor; count < levelSamples;) {
        if ((step < 0 && k == 0) || (step > 0 && k + 1 >= n))
            break;
        k = step < 0 ? k - 1 : k + 1;
        if (x[k] > lowest + rise)
            break;
        sum += x[k];
        ++count;
    }
    return {anchor, sum / double(count)};
}

double wavelengthAt(const double* w, std::size_t n, double channel) {
    if (channel <= 0.0)
        return w[0];
    const std::size_t i = std::size_t(channel);
    if (i + 1 >= n)
        return w[n - 1];
    return w[i] + (channel - double(i)) * (w[i + 1] - w[i]);
}

bool inRanges(double wavelength, const std::vector<std::pair<double, double>>& ranges) {
    if (ranges.empty())
        return true;
    for (const auto& range : ranges)
        if (wavelength >= range.first && wavelength <= range.second)
            return true;
    return false;
}

// The straight baseline through two anchors (channel positions and levels).
struct Baseline {
    double position0 = 0.0, level0 = 0.0, slope = 0.0;
    Baseline() = default;
    Baseline(std::size_t a, double levelA, std::size_t b, double levelB)
        : position0(double(a)),
          level0(levelA),
          slope(b > a ? (levelB - levelA) / double(b - a) : 0.0) {}
    double at(double channel) const { return level0 + slope * (channel - position0); }
};

// Centre and height of the top of a line: a Gaussian fitted to the samples above half
// the apex (at least the apex and one sample on each side, at most maxFitSide per side)
// as a parabola through their logarithms, each weighted by its squared value. Weighted
// so, the fit does not follow the noise of the low samples (H. Guo, "A simple algorithm
// for fitting a Gaussian function", IEEE Signal Processing Magazine 28(5), 2011,
// 134-137). A parabola through the top three samples when a sample is not above the
// baseline or the fit does not curve down; the apex sample when neither vertex lies
// within a sample of it.
template <class Above>
void fitTop(const Above& y, std::size_t apex, std::size_t first, std::size_t last, PeakLine& line) {
    const double top = y(apex), left = y(apex - 1), right = y(apex + 1);
    double offset = 0.0;
    double height = top;
    bool fitted = false;
    if (left > 0.0 && top > 0.0 && right > 0.0) {
        std::size_t from = apex - 1, to = apex + 1;
        while (from > first && apex - from < maxFitSide && y(from - 1) >= 0.5 * top)
            --from;
        while (to < last && to - apex < maxFitSide && y(to + 1) >= 0.5 * top)
            ++to;
        // Weighted sums of u^p and u^p ln y, u = k - apex.
        double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
        for (std::size_t k = from; k <= to; ++k) {
            const double v = y(k);
            if (!(v > 0.0))
                continue;
            const double u = double(k) - double(apex), weight = v * v, logValue = std::log(v);
            double power = weight;
            for (int p = 0; p < 5; ++p) {
                s[p] += power;
                if (p < 3)
                    t[p] += power * logValue;
                power *= u;
            }
        }
        // Normal equations [s0 s1 s2; s1 s2 s3; s2 s3 s4] (a b c) = t, by Cramer's rule.
        auto det3 = [](double a, double b, double c, double d, double e, double f, double g,
                       double h, double i) {
            return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        };
        const double d = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
        if (d != 0.0) {
            const double a = det3(t[0], s[1], s[2], t[1], s[2], s[3], t[2], s[3], s[4]) / d;
            const double b = det3(s[0], t[0], s[2], s[1], t[1], s[3], s[2], t[2], s[4]) / d;
            const double c = det3(s[0], s[1], t[0], s[1], s[2], t[1], s[2], s[3], t[2]) / d;
            if (c < 0.0) {
                offset = -b / (2.0 * c);
                height = std::exp(a - b * b / (4.0 * c));
                fitted = true;
            }
        }
    }
    if (!fitted) {
        const double curvature = left - 2.0 * top + right;
        if (curvature < 0.0) {
            offset = 0.5 * (left - right) / curvature;
            height = top - 0.25 * (left - right) * offset;
        }
    }
    if (!(std::fabs(offset) <= 1.0)) {
        offset = 0.0;
        height = top;
    }
    line.centreChannel = double(apex) + offset;
    line.height = height;
}

// Fills the measures of `line` (apex plateau, extent, noise set) over `base`.
void measure(const float* x, const double* w, std::size_t n, std::size_t plateauFirst,
             std::size_t plateauLast, const Baseline& base, PeakLine& line) {
    auto y = [&](std::size_t k) { return double(x[k]) - base.at(double(k)); };
    const std::size_t apex = line.apex;
    if (plateauLast > plateauFirst) {
        line.centreChannel = 0.5 * double(plateauFirst + plateauLast);
        line.height = y(apex);
    } else {
        fitTop(y, apex, line.first, line.last, line);
    }
    line.centre = wavelengthAt(w, n, line.centreChannel);
    line.baseline = base.at(line.centreChannel);

    const double half = 0.5 * line.height;
    double leftCrossing = std::numeric_limits<double>::quiet_NaN();
    double rightCrossing = leftCrossing;
    for (std::size_t k = plateauFirst; k > line.first; --k)
        if (y(k - 1) < half) {
            const double inner = y(k), outer = y(k - 1);
            leftCrossing = double(k) - (inner - half) / (inner - outer);
            break;
        }
    for (std::size_t k = plateauLast; k < line.last; ++k)
        if (y(k + 1) < half) {
            const double inner = y(k), outer = y(k + 1);
            rightCrossing = double(k) + (inner - half) / (inner - outer);
            break;
        }
    if (std::isnan(leftCrossing) && !std::isnan(rightCrossing))
        leftCrossing = 2.0 * line.centreChannel - rightCrossing;
    if (std::isnan(rightCrossing) && !std::isnan(leftCrossing))
        rightCrossing = 2.0 * line.centreChannel - leftCrossing;
    line.fwhmChannels = rightCrossing - leftCrossing;
    line.fwhm = std::isnan(line.fwhmChannels)
                    ? line.fwhmChannels
                    : wavelengthAt(w, n, rightCrossing) - wavelengthAt(w, n, leftCrossing);

    double area = 0.0;
    for (std::size_t k = line.first; k < line.last; ++k)
        area += 0.5 * (y(k) + y(k + 1)) * (w[k + 1] - w[k]);
    line.area = area;
    line.snr =
        line.noise > 0.0 ? line.height / line.noise : std::numeric_limits<double>::infinity();
}

}  // namespace

double differenceNoise(const float* in, std::size_t n) {
    if (n < 2)
        return 0.0;
    std::vector<float> d(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k)
        d[k] = in[k + 1] - in[k];
    return differenceToSample * clippedDeviation(d.data(), d.size(), 0.0);
}

void measureLines(const float* x, const double* w, std::size_t n, const PeakTableOptions& options,
                  std::vector<PeakLine>& lines, PeakTableBuffers& buffers) {
    if (!(options.threshold > 0.0))
        throw std::invalid_argument("The detection threshold must be above 0 noises");
    lines.clear();
    if (n < 3)
        return;

    // Noise and rough level per block; a last block shorter than a quarter joins the
    // one before, so that no estimate rests on a handful of samples.
    const std::size_t steps = n - 1;
    std::size_t blocks = (steps + noiseBlock - 1) / noiseBlock;
    if (blocks > 1 && steps - (blocks - 1) * noiseBlock < noiseBlock / 4)
        --blocks;
    auto blockFirst = [](std::size_t b) { return b * noiseBlock; };
    auto blockEnd = [&](std::size_t b) { return b + 1 == blocks ? steps : (b + 1) * noiseBlock; };
    buffers.blockNoise.resize(blocks);
    buffers.blockLevel.resize(blocks);
    buffers.differences.resize(steps);
    float* d = buffers.differences.data();
    for (std::size_t k = 0; k < steps; ++k)
        d[k] = x[k + 1] - x[k];
    double guess = 0.0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = blockFirst(b), end = blockEnd(b);
        guess = clippedDeviation(d + first, end - first, guess);
        buffers.blockNoise[b] = differenceToSample * guess;
        buffers.blockLevel[b] = roughLevelOf(x + first, end - first + 1);
    }
    buffers.localNoise.resize(blocks);
    buffers.roughLevel.resize(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        buffers.localNoise[b] = medianOfFiveAround(buffers.blockNoise, b);
        double level = buffers.blockLevel[b];
        if (b > 0)
            level = std::min(level, buffers.blockLevel[b - 1]);
        if (b + 1 < blocks)
            level = std::min(level, buffers.blockLevel[b + 1]);
        buffers.roughLevel[b] = level;
    }
    auto blockOf = [&](std::size_t k) { return std::min(k / noiseBlock, blocks - 1); };

    // Candidates and their extents.
    auto& candidates = buffers.candidates;
    candidates.clear();
    // Maxima inside the last candidate's extent and not above it would be dropped as
    // part of it below; they are not walked at all.
    std::size_t coveredUntil = 0;
    float coveredTop = 0.0f;
    std::size_t scanFrom = 1;  // past the last plateau looked at
    // Most samples lie below their block's candidate height: one predictable comparison
    // each skips them, instead of a test for a maximum that noise makes a coin toss.
    for (std::size_t b = 0; b < blocks; ++b) {
        const double noise = buffers.localNoise[b];
        const double rise = options.threshold * noise;
        const double candidateHeight = candidateFraction * rise;
        const float lowest = float(buffers.roughLevel[b] + candidateHeight);
        const double nearLevel = buffers.roughLevel[b] + nearLevelNoises * noise;
        const std::size_t blockStart = std::max<std::size_t>(1, b * noiseBlock);
        const std::size_t blockStop = b + 1 == blocks ? n - 1 : (b + 1) * noiseBlock;
        for (std::size_t k = std::max(blockStart, scanFrom); k < blockStop; ++k) {
            if (!(x[k] >= lowest) || !(x[k] > x[k - 1]))
                continue;
            std::size_t e = k;
            while (e + 1 < n && x[e + 1] == x[k])
                ++e;
            scanFrom = e + 1;
            if (e + 1 >= n)
                break;
            if (x[e + 1] > x[k] || (k <= coveredUntil && x[k] <= coveredTop)) {
                k = e;
                continue;
            }
            if (inRanges(w[(k + e) / 2], options.ranges)) {
                const Walk left = walkDown(x, n, k, -1, rise, nearLevel);
                const Walk right = walkDown(x, n, e, +1, rise, nearLevel);
                const Baseline base(left.anchor, left.level, right.anchor, right.level);
                const std::size_t apex = (k + e) / 2;
                if (double(x[apex]) - base.at(double(apex)) >= candidateHeight) {
                    candidates.push_back(
                        {k, e, left.anchor, right.anchor, left.level, right.level});
                    coveredUntil = right.anchor;
                    coveredTop = x[k];
                }
            }
            k = e;
        }
    }

    // A candidate whose apex lies in a higher one's extent is part of that line.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        const float top = x[c.plateauFirst];
        bool drop = false;
        while (kept > 0) {
            const auto& previous = candidates[kept - 1];
            const bool insidePrevious = c.plateauFirst <= previous.rightAnchor;
            const bool previousInside = previous.plateauLast >= c.leftAnchor;
            if (insidePrevious && x[previous.plateauFirst] >= top) {
                drop = true;
                break;
            }
            if (previousInside && top > x[previous.plateauFirst]) {
                --kept;
                continue;
            }
            break;
        }
        if (!drop)
            candidates[kept++] = c;
    }
    candidates.resize(kept);

    // The noise again, without the differences inside the candidates' extents (where
    // there are enough left), now that the lines are known.
    {
        buffers.block.resize(2 * noiseBlock);
        std::size_t c = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t first = blockFirst(b), end = blockEnd(b);
            while (c < kept && candidates[c].rightAnchor < first)
                ++c;
            if (c == kept || candidates[c].leftAnchor >= end + 1)
                continue;  // no line in this block: its noise stands
            // Difference k joins x[k] and x[k + 1]; those touching an extent are left out.
            float* free = buffers.block.data();
            std::size_t count = 0;
            std::size_t k = first;
            for (std::size_t line = c; line < kept && k < end; ++line) {
                const std::size_t stop = std::min(
                    end, candidates[line].leftAnchor >= 1 ? candidates[line].leftAnchor - 1 : 0);
                if (stop > k) {
                    std::copy(d + k, d + stop, free + count);
                    count += stop - k;
                }
                k = std::max(k, candidates[line].rightAnchor + 1);
            }
            if (k < end) {
                std::copy(d + k, d + end, free + count);
                count += end - k;
            }
            if (count >= noiseBlock / 4)
                buffers.blockNoise[b] =
                    differenceToSample *
                    clippedDeviation(free, count, buffers.blockNoise[b] / differenceToSample);
        }
        for (std::size_t b = 0; b < blocks; ++b)
            buffers.localNoise[b] = medianOfFiveAround(buffers.blockNoise, b);
    }

    // Overlaps: neighbours whose extents meet, with a valley above their joint baseline.
    const std::size_t count = candidates.size();
    std::vector<bool> overlapsNext(count, false);
    std::vector<std::size_t> valley(count, 0);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const auto& a = candidates[i];
        const auto& b = candidates[i + 1];
        if (a.rightAnchor < b.leftAnchor)
            continue;
        std::size_t low = a.plateauLast;
        for (std::size_t k = a.plateauLast; k <= b.plateauFirst; ++k)
            if (x[k] < x[low])
                low = k;
        valley[i] = low;
        const Baseline joint(a.leftAnchor, a.leftLevel, b.rightAnchor, b.rightLevel);
        const double noise = buffers.localNoise[blockOf(low)];
        overlapsNext[i] = double(x[low]) - joint.at(double(low)) > overlapNoises * noise;
    }

    // Measures; runs of overlapping lines share the baseline through their outer anchors.
    for (std::size_t i = 0; i < count;) {
        std::size_t end = i;
        while (end + 1 < count && overlapsNext[end])
            ++end;
        const Baseline base(candidates[i].leftAnchor, candidates[i].leftLevel,
                            candidates[end].rightAnchor, candidates[end].rightLevel);
        for (std::size_t m = i; m <= end; ++m) {
            const auto& c = candidates[m];
            PeakLine line;
            line.apex = (c.plateauFirst + c.plateauLast) / 2;
            line.first = m > i ? valley[m - 1] : c.leftAnchor;
            line.last = m < end ? valley[m] : c.rightAnchor;
            line.overlap = end > i;
            line.noise = buffers.localNoise[blockOf(line.apex)];
            measure(x, w, n, c.plateauFirst, c.plateauLast, base, line);
            double top = x[c.plateauFirst];
            line.saturated = c.plateauLast >= c.plateauFirst + 2 ||
                             (options.saturationLevel > 0.0 &&
                              top >= saturationFraction * options.saturationLevel);
            const bool strong = line.height >= options.threshold * line.noise;
            const bool wide =
                std::isnan(line.fwhmChannels) || line.fwhmChannels >= options.minimumWidth;
            if (strong && wide)
                lines.push_back(line);
        }
        i = end + 1;
    }
}

}  // namespace kernels
