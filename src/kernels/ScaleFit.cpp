/*
 * Calibrates a spectrum's wavelength scale against reference lines. strongestPeaks keeps local
 * maxima whose prominence, measured against the windowed minima from windowMinima, clears five
 * times a noise estimate, and places each at a parabola vertex. fitScale seeds offset-and-stretch
 * hypotheses from peak-line pairs near the most prominent peaks, scores each with Scorer::matches,
 * and polishes the winner with Scorer::refine. resampleCorrected then sweeps the corrected axis
 * once to interpolate a row back onto the measured axis.
 */
#include "kernels/ScaleFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kernels {

// Kept in ascending wavelength order.
const ReferenceLine commonLibsLines[] = {
    {"C I", 247.8561},   {"Si I", 251.6112},  {"Mg II", 279.5528}, {"Mg II", 280.2705},
    {"Mg I", 285.2126},  {"Si I", 288.1577},  {"Al I", 308.2151},  {"Al I", 309.2708},
    {"Ti II", 334.9410}, {"Ti II", 336.1218}, {"Fe I", 373.4864},  {"Ca II", 393.3663},
    {"Al I", 394.4006},  {"Al I", 396.1520},  {"Ca II", 396.8469}, {"Mn I", 403.0753},
    {"Fe I", 404.5813},  {"Sr II", 407.7710}, {"Sr II", 421.5520}, {"Ca I", 422.6728},
    {"Cr I", 425.4332},  {"Fe I", 438.3544},  {"Mg I", 518.3604},  {"Na I", 588.9950},
    {"Na I", 589.5924},  {"Ca I", 616.2173},  {"Ca I", 643.9075},  {"K I", 766.4911},
    {"K I", 769.8974},   {"Ca II", 849.8020}, {"Ca II", 854.2090}, {"Ca II", 866.2140},
};
// Taken from the array's size, so adding a line needs no other edit.
const std::size_t commonLibsLineCount = sizeof(commonLibsLines) / sizeof(commonLibsLines[0]);

namespace {

// Minima of the `window` samples before (after) each sample, by a monotone queue of
// indices: O(n) whatever the window. NaN samples are left out of the minima; a sample
// with none before (after) it gets infinity.
template <bool before>
void windowMinima(const float* values, std::size_t n, std::size_t window,
                  std::vector<std::size_t>& queue, std::vector<float>& minima) {
    // Infinity stays for samples with no non-NaN sample within window on that side, such as the
    // first sample scanned.
    minima.assign(n, std::numeric_limits<float>::infinity());
    queue.resize(n);
    std::size_t head = 0, tail = 0;
    for (std::size_t step = 0; step < n; ++step) {
        // Forward when before, backward otherwise, so one queue logic serves both sides and the
        // distance tested below is never negative.
        const std::size_t i = before ? step : n - 1 - step;
        // Indices farther than window from i leave the front; exactly window away stays. E.g.
        // window 2, values 3, 1, 2, 5 scanned forward give minima inf, 3, 1, 1.
        while (head < tail && (before ? i - queue[head] : queue[head] - i) > window)
            ++head;
        // Read before i joins the queue, so a sample is never its own minimum.
        if (head < tail)
            minima[i] = values[queue[head]];
        if (!std::isnan(values[i])) {
            // Queued values rise from head to tail, so the head is the window's minimum; an
            // earlier sample no lower than a later one can never be a minimum again.
            while (head < tail && values[queue[tail - 1]] >= values[i])
                --tail;
            queue[tail++] = i;
        }
    }
}

}  // namespace

void strongestPeaks(const float* axis, const float* values, std::size_t n, std::size_t count,
                    std::size_t window, std::vector<SpectrumPeak>& peaks) {
    peaks.clear();
    struct Candidate {
        std::size_t index;
        float prominence;
    };
    std::vector<float> differences;
    differences.reserve(n);
    for (std::size_t i = 1; i < n; ++i) {
        const float d = std::fabs(values[i] - values[i - 1]);
        if (!std::isnan(d))
            differences.push_back(d);
    }
    // Stays 0 when no non-NaN difference exists, so any positive prominence then passes.
    float noise = 0.0f;
    if (!differences.empty()) {
        // For an even count this takes the upper of the two middle values.
        auto middle = differences.begin() + std::ptrdiff_t(differences.size() / 2);
        std::nth_element(differences.begin(), middle, differences.end());
        noise = *middle * 1.0484f;  // 1.4826 / sqrt(2): the median of |N(0, 2 sigma^2)| in sigma
    }
    // E.g. a median difference of 0.2 gives noise 0.2097 and a threshold of 1.048.
    const float least = 5.0f * noise;
    std::vector<float> leftMinima, rightMinima;
    std::vector<std::size_t> queue;
    windowMinima<true>(values, n, window, queue, leftMinima);
    windowMinima<false>(values, n, window, queue, rightMinima);
    std::vector<Candidate> candidates;
    // The ends are skipped because a peak needs a neighbour on each side.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const float v = values[i];
        if (!(v > values[i - 1]) || !(v >= values[i + 1]))
            continue;  // NaN compares false: never a peak, nor beside one
        // The higher side minimum is the base: v 10 with minima 2 and 4 gives prominence 6.
        const float prominence = v - std::max(leftMinima[i], rightMinima[i]);
        if (prominence > least)
            candidates.push_back({i, prominence});
    }
    // Equal prominences fall to the lower index, so the kept set does not depend on the sort's
    // internals.
    const auto higher = [](const Candidate& a, const Candidate& b) {
        return a.prominence > b.prominence || (a.prominence == b.prominence && a.index < b.index);
    };
    const std::size_t kept = std::min(count, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(kept),
                      candidates.end(), higher);
    for (std::size_t c = 0; c < kept; ++c) {
        const std::size_t i = candidates[c].index;
        const double a = values[i - 1], b = values[i], d = values[i + 1];
        const double curvature = a - 2.0 * b + d;
        // Vertex of the parabola through the three samples, in samples from i: a 1, b 3, d 2 give
        // curvature −3 and shift 0.167, towards the higher right neighbour; the clamp keeps it
        // within half a sample.
        double shift = curvature < 0.0 ? 0.5 * (a - d) / curvature : 0.0;
        shift = std::max(-0.5, std::min(0.5, shift));
        // The vertex in index units, read off the axis between the samples around it.
        const double x0 = axis[i], x1 = shift >= 0.0 ? axis[i + 1] : axis[i - 1];
        SpectrumPeak peak;
        // Interpolating towards the neighbour on the shift's side keeps this right on descending
        // axes too.
        peak.position = x0 + std::fabs(shift) * (x1 - x0);
        peak.prominence = double(candidates[c].prominence);
        // A quarter of the span across both neighbours: on a uniform 0.1 nm axis, 0.25 · 0.2 =
        // 0.05 nm, half a sample step.
        peak.step = 0.25 * std::fabs(double(axis[i + 1]) - double(axis[i - 1]));
        peaks.push_back(peak);
    }
}

namespace {

// One peak paired with one line; a positive residual means the line lies above the corrected peak.
struct Match {
    std::size_t peak;
    std::size_t line;
    double residual;  // line - corrected peak
};

// Scores hypotheses against one fixed set of peaks and lines, held by reference rather than
// copied.
class Scorer {
public:
    Scorer(const std::vector<SpectrumPeak>& peaks, const std::vector<double>& lines, double centre,
           const ScaleFitSettings& settings)
        : peaks(peaks), lines(lines), centre(centre), settings(settings) {}

    // The matches of a hypothesis, one per line (its nearest peak), in line order.
    void matches(double offset, double stretch, std::vector<Match>& out) const {
        out.clear();
        for (std::size_t p = 0; p < peaks.size(); ++p) {
            const double x = peaks[p].position;
            const double corrected = x + offset + stretch * (x - centre);
            const auto it = std::lower_bound(lines.begin(), lines.end(), corrected);
            std::size_t best = lines.size();
            double distance = std::numeric_limits<double>::infinity();
            if (it != lines.end()) {
                best = std::size_t(it - lines.begin());
                distance = *it - corrected;
            }
            // The line below wins only when strictly nearer, so an exact midpoint goes to the
            // upper line.
            if (it != lines.begin() && corrected - *std::prev(it) < distance) {
                best = std::size_t(it - lines.begin()) - 1;
                distance = corrected - lines[best];
            }
            // The acceptance distance is the larger of tolerance and the peak's step: step 0.08
            // with tolerance 0.05 accepts up to 0.08 nm.
            if (best < lines.size() && distance <= std::max(settings.tolerance, peaks[p].step))
                out.push_back({p, best, lines[best] - corrected});
        }
        // Sorting by line, then by distance, puts each line's nearest peak first for unique to
        // keep; corrected peaks at 393.35 and 393.40 both nearest 393.3663 keep the first,
        // residual 0.0163.
        std::sort(out.begin(), out.end(), [](const Match& a, const Match& b) {
            return a.line < b.line ||
                   (a.line == b.line && std::fabs(a.residual) < std::fabs(b.residual));
        });
        out.erase(std::unique(out.begin(), out.end(),
                              [](const Match& a, const Match& b) { return a.line == b.line; }),
                  out.end());
    }

    // Least squares of the shift (line - measured) on (measured - centre); the stretch
    // only when the matched lines are spread widely enough to tell it.
    void refine(const std::vector<Match>& found, double& offset, double& stretch) const {
        if (found.empty())
            return;
        double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Match& m : found) {
            const double x = peaks[m.peak].position - centre;
            const double y = lines[m.line] - peaks[m.peak].position;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            lowest = std::min(lowest, x);
            highest = std::max(highest, x);
        }
        const double count = double(found.size());
        // n times the variance of x; zero when every match has the same position, which would
        // divide by zero below.
        const double variance = sxx - sx * sx / count;
        stretch = 0.0;
        if (found.size() >= 3 && highest - lowest >= settings.minimumSpread && variance > 0.0)
            stretch = std::max(-settings.maxStretch,
                               std::min(settings.maxStretch, (sxy - sx * sy / count) / variance));
        // With stretch 0 this is the mean shift; otherwise the fitted shift at centre.
        offset = (sy - stretch * sx) / count;
    }

    static double squares(const std::vector<Match>& found) {
        double sum = 0.0;
        for (const Match& m : found)
            sum += m.residual * m.residual;
        return sum;
    }

private:
    const std::vector<SpectrumPeak>& peaks;
    const std::vector<double>& lines;
    double centre;
    const ScaleFitSettings& settings;
};

}  // namespace

ScaleCorrection fitScale(const std::vector<SpectrumPeak>& peaks, const std::vector<double>& lines,
                         double centre, const ScaleFitSettings& settings) {
    ScaleCorrection result;
    result.centre = centre;
    const Scorer scorer(peaks, lines, centre, settings);

    std::vector<Match> candidates;  // every peak-line pair within the search range
    // Only these peaks seed hypotheses; every peak is still scored in matches.
    for (std::size_t p = 0; p < std::min(peaks.size(), settings.hypothesisPeaks); ++p) {
        const double x = peaks[p].position;
        auto it = std::lower_bound(lines.begin(), lines.end(), x - settings.searchRange);
        for (; it != lines.end() && *it <= x + settings.searchRange; ++it)
            candidates.push_back({p, std::size_t(it - lines.begin()), *it - x});
    }

    std::vector<Match> found, bestFound;
    double bestSquares = std::numeric_limits<double>::infinity();
    double bestOffset = 0.0, bestStretch = 0.0;
    const auto consider = [&](double offset, double stretch) {
        scorer.matches(offset, stretch, found);
        const double sum = Scorer::squares(found);
        // More matches always wins; an equal count wins only with a smaller sum, and the empty
        // check keeps a hypothesis matching nothing from being adopted.
        if (found.size() > bestFound.size() ||
            (found.size() == bestFound.size() && !found.empty() && sum < bestSquares)) {
            bestFound.swap(found);
            bestSquares = sum;
            bestOffset = offset;
            bestStretch = stretch;
        }
    };
    for (std::size_t a = 0; a < candidates.size(); ++a) {
        const Match& first = candidates[a];
        // A single pair gives a pure offset hypothesis.
        consider(first.residual, 0.0);
        const double xa = peaks[first.peak].position;
        for (std::size_t b = a + 1; b < candidates.size(); ++b) {
            const Match& second = candidates[b];
            const double xb = peaks[second.peak].position;
            // Pairs that cannot define a stretch are skipped; the spread check also keeps xb − xa
            // away from zero.
            if (second.peak == first.peak || second.line == first.line ||
                std::fabs(xb - xa) < settings.minimumSpread)
                continue;
            // E.g. xa 393.30 with residual 0.07 and xb 589.10 with −0.10 give stretch −0.17 /
            // 195.8 ≈ −8.68e-4.
            const double stretch = (second.residual - first.residual) / (xb - xa);
            if (std::fabs(stretch) > settings.maxStretch)
                continue;
            // Re-expressed at centre so the correction still puts peak a on its line: with centre
            // 500, 0.07 − 0.0926 = −0.0226.
            consider(first.residual - stretch * (xa - centre), stretch);
        }
    }
    if (bestFound.empty())
        return result;

    double offset = bestOffset, stretch = bestStretch;
    // Each round refits on the previous matches; matches gained by a refit feed the next round.
    for (int round = 0; round < 2; ++round) {
        scorer.refine(bestFound, offset, stretch);
        scorer.matches(offset, stretch, found);
        if (found.size() < bestFound.size())
            break;  // the refit lost matches: keep the one before
        bestFound.swap(found);
        bestOffset = offset;
        bestStretch = stretch;
    }
    // Recomputed so matched and rms describe the kept parameters, not a rejected refit.
    scorer.matches(bestOffset, bestStretch, found);
    result.offset = bestOffset;
    result.stretch = bestStretch;
    result.matched = found.size();
    result.rms = found.empty() ? 0.0 : std::sqrt(Scorer::squares(found) / double(found.size()));
    return result;
}

void resampleCorrected(const float* axis, const float* in, float* out, std::size_t n,
                       const ScaleCorrection& correction) {
    if (n == 0)
        return;
    std::size_t i = 0;  // corrected(axis[i]) <= axis[j] < corrected(axis[i + 1]), swept
    double low = correction.apply(axis[0]);
    // With one sample, high equals low and out[0] is in[0].
    double high = n > 1 ? correction.apply(axis[1]) : low;
    for (std::size_t j = 0; j < n; ++j) {
        const double target = axis[j];
        // i + 2 < n keeps i + 1 in range; i only advances, so one sweep serves every j.
        while (i + 2 < n && high <= target) {
            ++i;
            low = high;
            high = correction.apply(axis[i + 1]);
        }
        // Reached only at the left end; e.g. offset 0.1 on axis 400, 400.1, 400.2 gives out in[0],
        // in[0], in[1].
        if (n == 1 || target <= low) {
            out[j] = in[i];
        } else if (target >= high) {
            out[j] = in[i + 1];
        } else {
            const double t = (target - low) / (high - low);
            out[j] = float(double(in[i]) + t * (double(in[i + 1]) - double(in[i])));
        }
    }
}

}  // namespace kernels
