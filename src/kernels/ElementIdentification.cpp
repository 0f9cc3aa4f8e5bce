#include "kernels/ElementIdentification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace kernels {

namespace {

constexpr int elementLimit = 128;
constexpr double planckTimesLight = 1239.84198;  // hc [eV nm]
constexpr double kelvinPerElectronvolt = 11604.518;
// 2 (2 pi m_e k / h^2)^(3/2) [cm^-3 K^-3/2], the Saha equation's constant with the
// electron's two spin states.
constexpr double sahaConstant = 4.8294e15;
constexpr std::size_t offsetPeaks = 30;
constexpr std::size_t offsetMinimumMatches = 3;
constexpr int sharingPasses = 3;

// First ionization energies [eV], H to U, from the NIST Atomic Spectra Database
// (ionization energies data, rounded to 3 decimals).
constexpr std::array<double, 93> firstIonization = {
    0.0,    13.598, 24.587, 5.392,  9.323,  8.298,  11.260, 14.534, 13.618, 17.423, 21.565, 5.139,
    7.646,  5.986,  8.152,  10.487, 10.360, 12.968, 15.760, 4.341,  6.113,  6.561,  6.828,  6.746,
    6.767,  7.434,  7.902,  7.881,  7.640,  7.726,  9.394,  5.999,  7.899,  9.789,  9.752,  11.814,
    14.000, 4.177,  5.695,  6.217,  6.634,  6.759,  7.092,  7.28,   7.361,  7.459,  8.337,  7.576,
    8.994,  5.786,  7.344,  8.608,  9.010,  10.451, 12.130, 3.894,  5.212,  5.577,  5.539,  5.473,
    5.525,  5.582,  5.644,  5.670,  6.150,  5.864,  5.939,  6.022,  6.108,  6.184,  6.254,  5.426,
    6.825,  7.550,  7.864,  7.834,  8.438,  8.967,  8.959,  9.226,  10.438, 6.108,  7.417,  7.286,
    8.414,  9.318,  10.749, 4.073,  5.279,  5.380,  6.307,  5.89,   6.194};

// Fraction of an element's atoms in ion stage `ionization` (1 or 2; higher stages are
// taken with stage 2) at kT and electron density ne.
double stageFraction(int element, int ionization, double kT, double ne) {
    const double energy = ionizationEnergy(element);
    if (energy <= 0.0 || kT <= 0.0 || ne <= 0.0)
        return 0.5;
    const double ratio =
        sahaConstant * std::pow(kT * kelvinPerElectronvolt, 1.5) / ne * std::exp(-energy / kT);
    return ionization <= 1 ? 1.0 / (1.0 + ratio) : ratio / (1.0 + ratio);
}

double median(std::vector<double>& values, std::size_t first, std::size_t end) {
    const std::size_t n = end - first;
    const std::size_t middle = first + n / 2;
    std::nth_element(values.begin() + std::ptrdiff_t(first),
                     values.begin() + std::ptrdiff_t(middle), values.begin() + std::ptrdiff_t(end));
    double value = values[middle];
    if (n % 2 == 0) {
        value = (value + *std::max_element(values.begin() + std::ptrdiff_t(first),
                                           values.begin() + std::ptrdiff_t(middle))) /
                2.0;
    }
    return value;
}

}  // namespace

double defaultPrior(int element) {
    if (element < 1 || element >= elementLimit)
        return 0.0;
    switch (element) {
        case 2:
        case 10:
        case 18:
        case 36:
        case 54:
            return 0.5;  // noble gases: present in a LIBS plasma only as the ambient gas
        case 43:
        case 61:
            return 0.1;  // Tc, Pm: no stable isotope
        default:
            return element >= 84 && element != 90 && element != 92 ? 0.1 : 1.0;
    }
}

double ionizationEnergy(int element) {
    return element >= 1 && element < int(firstIonization.size()) ? firstIonization[element] : 0.0;
}

ElementIdentifier::ElementIdentifier(const LineCatalogue& lines, IdentificationSettings settings)
    : catalogue(lines), config(std::move(settings)) {
    computeStrengths();
    elementMax.assign(elementLimit, 0.0);
}

void ElementIdentifier::computeStrengths() {
    const std::size_t n = catalogue.size();
    strengths.assign(n, 0.0);
    const double kT = config.temperature > 0.0 ? config.temperature : 1.0;
    struct Species {
        std::vector<std::size_t> computed, rated;  // lines with gk Aki; with intensity only
        std::vector<double> ratios;                // emissivity / intensity where both exist
        double maxEmissivity = 0.0;
        double maxIntensity = 0.0;
    };
    std::map<std::pair<int, int>, Species> species;
    for (std::size_t i = 0; i < n; ++i) {
        const CatalogueLine& line = catalogue.line(i);
        if (line.element < 1 || line.element >= elementLimit || !(line.wavelength > 0.0))
            continue;
        Species& s = species[{line.element, std::max(1, line.ionization)}];
        if (line.gk > 0.0 && line.aki > 0.0) {
            const double upper = line.ek > 0.0 ? line.ek : planckTimesLight / line.wavelength;
            const double e = line.gk * line.aki / line.wavelength * std::exp(-upper / kT);
            strengths[i] = e;
            s.computed.push_back(i);
            s.maxEmissivity = std::max(s.maxEmissivity, e);
            if (line.intensity > 0.0)
                s.ratios.push_back(e / line.intensity);
        } else if (line.intensity > 0.0) {
            s.rated.push_back(i);
            s.maxIntensity = std::max(s.maxIntensity, line.intensity);
        }
    }
    // Computed lines carry their stage's Saha fraction. Intensity-only lines are put on
    // that scale through the ratio strength / intensity of their species' lines that have
    // both, else of their element's other species (NIST's intensities of one element's
    // spectra come from common sources; they already hold the observed stage balance),
    // else strongest to strongest (species, then element); an element without computed
    // lines keeps its
    // intensities as they are.
    std::vector<std::vector<double>> elementRatios(elementLimit);
    std::vector<double> elementEmissivity(elementLimit, 0.0);
    for (auto& [key, s] : species) {
        const double fraction = stageFraction(key.first, key.second, kT, config.electronDensity);
        for (std::size_t i : s.computed)
            strengths[i] *= fraction;
        s.maxEmissivity *= fraction;
        elementEmissivity[key.first] = std::max(elementEmissivity[key.first], s.maxEmissivity);
        for (double& ratio : s.ratios)
            ratio *= fraction;
        elementRatios[key.first].insert(elementRatios[key.first].end(), s.ratios.begin(),
                                        s.ratios.end());
    }
    for (auto& [key, s] : species) {
        if (s.rated.empty())
            continue;
        std::vector<double>& element = elementRatios[key.first];
        double scale = 1.0;
        if (!s.ratios.empty())
            scale = median(s.ratios, 0, s.ratios.size());
        else if (s.maxEmissivity > 0.0)
            scale = s.maxEmissivity / s.maxIntensity;
        else if (!element.empty())
            scale = median(element, 0, element.size());
        else if (elementEmissivity[key.first] > 0.0)
            scale = elementEmissivity[key.first] / s.maxIntensity;
        for (std::size_t i : s.rated)
            strengths[i] = catalogue.line(i).intensity * scale;
    }
}

double ElementIdentifier::fitOffset(const std::vector<ObservedPeak>& peaks, std::size_t first,
                                    std::size_t end) {
    if (!(config.maxOffset > 0.0))
        return 0.0;
    std::vector<std::size_t> order(peaks.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const std::size_t strongest = std::min(offsetPeaks, order.size());
    std::partial_sort(
        order.begin(), order.begin() + std::ptrdiff_t(strongest), order.end(),
        [&](std::size_t a, std::size_t b) { return peaks[a].intensity > peaks[b].intensity; });
    // Votes (element, offset) between the strongest peaks and every expected line up to
    // maxOffset away. The element whose lines agree on one offset most often sets it:
    // an element's lines shift together, while coincidences of all the other elements
    // spread over the search range.
    std::vector<std::pair<int, double>> votes;
    for (std::size_t k = 0; k < strongest; ++k) {
        const double wavelength = peaks[order[k]].wavelength;
        catalogue.nearest(wavelength, config.maxOffset, found);
        for (std::size_t i : found)
            if (i >= first && i < end && relative[i - first] >= config.detectionFraction)
                votes.push_back(
                    {catalogue.line(i).element, wavelength - catalogue.line(i).wavelength});
    }
    std::sort(votes.begin(), votes.end());
    // Each element's densest window of agreeing votes is a candidate; the candidate that
    // most votes of all elements agree with wins, so the lines of the sample's several
    // elements outvote one element's chance alignment.
    std::vector<double> candidates;
    for (std::size_t i = 0; i < votes.size();) {
        std::size_t next = i;
        while (next < votes.size() && votes[next].first == votes[i].first)
            ++next;
        std::size_t bestFirst = i, bestEnd = i;
        for (std::size_t a = i, b = i; a < next; ++a) {
            b = std::max(b, a);
            while (b < next && votes[b].second - votes[a].second <= config.tolerance)
                ++b;
            if (b - a > bestEnd - bestFirst) {
                bestFirst = a;
                bestEnd = b;
            }
        }
        if (bestEnd - bestFirst >= offsetMinimumMatches) {
            offsets.clear();
            for (std::size_t k = bestFirst; k < bestEnd; ++k)
                offsets.push_back(votes[k].second);
            candidates.push_back(median(offsets, 0, offsets.size()));
        }
        i = next;
    }
    offsets.clear();
    for (const auto& vote : votes)
        offsets.push_back(vote.second);
    std::sort(offsets.begin(), offsets.end());
    double best = 0.0;
    std::ptrdiff_t bestVotes = -1;
    for (double candidate : candidates) {
        const auto from =
            std::lower_bound(offsets.begin(), offsets.end(), candidate - 0.5 * config.tolerance);
        const auto to = std::upper_bound(from, offsets.end(), candidate + 0.5 * config.tolerance);
        if (to - from > bestVotes ||
            (to - from == bestVotes && std::abs(candidate) < std::abs(best))) {
            bestVotes = to - from;
            best = candidate;
        }
    }
    // One element's window is as wide as the tolerance; the median of every vote close
    // to it sheds the coincidences at its edges.
    for (int pass = 0; pass < 2 && bestVotes > 0; ++pass) {
        const double half = (pass == 0 ? 0.5 : 0.25) * config.tolerance;
        const auto from = std::lower_bound(offsets.begin(), offsets.end(), best - half);
        const auto to = std::upper_bound(from, offsets.end(), best + half);
        if (to - from < std::ptrdiff_t(offsetMinimumMatches))
            break;
        std::vector<double> kept(from, to);
        best = median(kept, 0, kept.size());
    }
    return best;
}

std::vector<ElementScore> ElementIdentifier::identify(const ObservedPeak* input, std::size_t n,
                                                      double low, double high) {
    std::vector<ElementScore> result;
    if (!(high > low))
        return result;
    std::vector<ObservedPeak> peaks;
    peaks.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(input[i].wavelength) && std::isfinite(input[i].intensity))
            peaks.push_back(input[i]);

    // The lines in range and their strength relative to their element's strongest there.
    std::size_t first = 0, end = catalogue.size();
    {
        std::size_t lo = 0, hi = catalogue.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            (catalogue.line(mid).wavelength < low ? lo = mid + 1 : hi = mid);
        }
        first = lo;
        hi = catalogue.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            (catalogue.line(mid).wavelength <= high ? lo = mid + 1 : hi = mid);
        }
        end = lo;
    }
    std::fill(elementMax.begin(), elementMax.end(), 0.0);
    for (std::size_t i = first; i < end; ++i) {
        const int z = catalogue.line(i).element;
        if (z >= 1 && z < elementLimit)
            elementMax[std::size_t(z)] = std::max(elementMax[std::size_t(z)], strengths[i]);
    }
    relative.assign(end - first, 0.0);
    std::vector<int> expected(elementLimit, 0), strong(elementLimit, 0);
    for (std::size_t i = first; i < end; ++i) {
        const int z = catalogue.line(i).element;
        if (z < 1 || z >= elementLimit || !(elementMax[std::size_t(z)] > 0.0))
            continue;
        const double r = strengths[i] / elementMax[std::size_t(z)];
        relative[i - first] = r;
        if (r >= config.detectionFraction) {
            ++expected[std::size_t(z)];
            if (r >= config.strongFraction)
                ++strong[std::size_t(z)];
        }
    }

    const double offset = fitOffset(peaks, first, end);

    // Candidate (peak, line) pairs: per peak the nearest expected line of each element,
    // kept only where the peak is also the nearest to that line.
    struct Match {
        std::size_t peak;
        std::size_t line;
        int element;
        double distance;
    };
    std::vector<Match> matches;
    std::vector<double> nearestPeak(end - first, config.tolerance * 2.0 + 1.0);
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        const double corrected = peaks[p].wavelength - offset;
        catalogue.nearest(corrected, config.tolerance, found);
        std::array<bool, elementLimit> seen{};
        for (std::size_t i : found) {
            const int z = catalogue.line(i).element;
            if (i < first || i >= end || z < 1 || z >= elementLimit ||
                relative[i - first] < config.detectionFraction || seen[std::size_t(z)])
                continue;
            seen[std::size_t(z)] = true;
            const double distance = std::abs(catalogue.line(i).wavelength - corrected);
            matches.push_back({p, i, z, distance});
            nearestPeak[i - first] = std::min(nearestPeak[i - first], distance);
        }
    }
    matches.erase(
        std::remove_if(matches.begin(), matches.end(),
                       [&](const Match& m) { return m.distance > nearestPeak[m.line - first]; }),
        matches.end());
    // Equal distances leave one line at two peaks; the first peak keeps it.
    {
        std::vector<bool> taken(end - first, false);
        std::vector<Match> kept;
        for (const Match& m : matches)
            if (!taken[m.line - first]) {
                taken[m.line - first] = true;
                kept.push_back(m);
            }
        matches.swap(kept);
    }

    auto priorOf = [this](int z) {
        return std::size_t(z) < config.prior.size() ? config.prior[std::size_t(z)] : 1.0;
    };
    const double range = high - low;
    const double chance = std::min(0.95, double(peaks.size()) * 2.0 * config.tolerance / range);
    // A missing line counts against its element as far as it would have been seen: the
    // element's scale (median peak intensity / r over its found lines) times r, against
    // a detection level (the lower quartile of the peak intensities). The strongest line
    // of a trace element may match a small peak while its weaker lines stay unseen; an
    // element whose lines fall on strong peaks of others should show the rest as well.
    std::vector<double> denominator(elementLimit, 0.0);
    {
        std::vector<double> heights;
        for (const ObservedPeak& peak : peaks)
            heights.push_back(std::abs(peak.intensity));
        double detection = 0.0;
        if (!heights.empty()) {
            const auto quartile = heights.begin() + std::ptrdiff_t(heights.size() / 4);
            std::nth_element(heights.begin(), quartile, heights.end());
            detection = *quartile;
        }
        std::vector<std::vector<double>> ratios(elementLimit);
        std::vector<char> isFound(end - first, 0);
        for (const Match& m : matches) {
            isFound[m.line - first] = 1;
            ratios[std::size_t(m.element)].push_back(std::abs(peaks[m.peak].intensity) /
                                                     relative[m.line - first]);
        }
        std::vector<double> scale(elementLimit, 0.0);
        for (int z = 1; z < elementLimit; ++z)
            if (!ratios[std::size_t(z)].empty())
                scale[std::size_t(z)] =
                    median(ratios[std::size_t(z)], 0, ratios[std::size_t(z)].size());
        for (std::size_t i = first; i < end; ++i) {
            const double r = relative[i - first];
            const int z = catalogue.line(i).element;
            if (r < config.detectionFraction || z < 1 || z >= elementLimit)
                continue;
            const double seen = isFound[i - first] || !(detection > 0.0)
                                    ? 1.0
                                    : std::min(1.0, scale[std::size_t(z)] * r / detection);
            denominator[std::size_t(z)] += r * seen;
        }
    }
    std::vector<double> plausibility(elementLimit, 1.0), score(elementLimit, 0.0),
        foundSum(elementLimit, 0.0);
    std::vector<int> foundCount(elementLimit, 0);
    std::vector<double> share(matches.size(), 0.0);
    for (int pass = 0; pass < sharingPasses; ++pass) {
        // Matches are in peak order: share each peak among its candidates.
        for (std::size_t a = 0; a < matches.size();) {
            std::size_t b = a;
            double total = 0.0;
            while (b < matches.size() && matches[b].peak == matches[a].peak) {
                const Match& m = matches[b];
                share[b] = priorOf(m.element) * relative[m.line - first] *
                           plausibility[std::size_t(m.element)];
                total += share[b];
                ++b;
            }
            for (std::size_t k = a; k < b; ++k)
                share[k] = total > 0.0 ? share[k] / total : 0.0;
            a = b;
        }
        std::fill(foundSum.begin(), foundSum.end(), 0.0);
        std::fill(foundCount.begin(), foundCount.end(), 0);
        for (std::size_t k = 0; k < matches.size(); ++k) {
            foundSum[std::size_t(matches[k].element)] +=
                relative[matches[k].line - first] * share[k];
            ++foundCount[std::size_t(matches[k].element)];
        }
        for (int z = 1; z < elementLimit; ++z) {
            if (expected[std::size_t(z)] == 0)
                continue;
            const double fraction = denominator[std::size_t(z)] > 0.0
                                        ? foundSum[std::size_t(z)] / denominator[std::size_t(z)]
                                        : 0.0;
            const double corrected = std::max(0.0, (fraction - chance) / (1.0 - chance));
            const double lines = double(foundCount[std::size_t(z)]);
            score[std::size_t(z)] = priorOf(z) * corrected * lines / (lines + 1.0);
            // A floor keeps an element that lost every share in this pass able to win
            // some back in the next.
            plausibility[std::size_t(z)] = std::max(score[std::size_t(z)], 0.02);
        }
    }

    std::vector<int> strongFound(elementLimit, 0);
    for (const Match& m : matches)
        if (relative[m.line - first] >= config.strongFraction)
            ++strongFound[std::size_t(m.element)];
    for (int z = 1; z < elementLimit; ++z) {
        if (expected[std::size_t(z)] == 0)
            continue;
        ElementScore s;
        s.element = z;
        s.score = score[std::size_t(z)];
        s.expectedLines = expected[std::size_t(z)];
        s.linesFound = foundCount[std::size_t(z)];
        s.strongMissing = strong[std::size_t(z)] - strongFound[std::size_t(z)];
        s.present = s.score >= config.threshold && s.linesFound >= config.minimumLines;
        s.offset = offset;
        result.push_back(s);
    }
    std::stable_sort(
        result.begin(), result.end(),
        [](const ElementScore& a, const ElementScore& b) { return a.score > b.score; });
    return result;
}

}  // namespace kernels
