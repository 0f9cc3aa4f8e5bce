#include "kernels/ElementIdentification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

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
constexpr std::size_t regionCount = 4;        // parts of the axis for an offset along it
constexpr std::size_t regionPeaks = 20;       // the most intense peaks of each part
constexpr double chanceWindow = 20.0;         // nm either side: the peak density around a line
constexpr double widePieceReach = 2.0;        // of the largest offset, for a piece's own
constexpr std::size_t widePieceElements = 3;  // elements that must agree on it
constexpr double temperatureStep = 0.05;      // eV: fitted kT are rounded to this
constexpr std::size_t temperatureCache = 64;
constexpr double minimumTemperature = 0.4;  // eV: fits outside these are not believed
constexpr double maximumTemperature = 3.0;
constexpr int temperatureSamples = 4;   // over the cooling plasma's range
constexpr double unblendedShare = 0.8;  // of a peak, for the Boltzmann plot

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

// Where the axis jumps between spectrometers: a step over 4 times the median step of the
// 20 channels around it (each spectrometer's scale may carry an offset of its own). An axis
// that is not ascending gives none.
std::vector<double> spectrometerBreaks(const std::vector<float>& axis) {
    std::vector<double> breaks;
    const std::size_t n = axis.size();
    if (n < 3)
        return breaks;
    std::vector<double> steps(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        steps[i] = double(axis[i + 1]) - double(axis[i]);
        if (!(steps[i] > 0.0))
            return {};
    }
    std::vector<double> window;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        window.assign(steps.begin() + std::ptrdiff_t(i >= 10 ? i - 10 : 0),
                      steps.begin() + std::ptrdiff_t(std::min(steps.size(), i + 11)));
        std::nth_element(window.begin(), window.begin() + std::ptrdiff_t(window.size() / 2),
                         window.end());
        if (steps[i] > 4.0 * window[window.size() / 2])
            breaks.push_back(0.5 * (double(axis[i]) + double(axis[i + 1])));
    }
    return breaks;
}

double ionizationEnergy(int element) {
    return element >= 1 && element < int(firstIonization.size()) ? firstIonization[element] : 0.0;
}

ElementIdentifier::ElementIdentifier(const LineCatalogue& lines, IdentificationSettings settings)
    : catalogue(lines), config(std::move(settings)) {
    computeStrengths(config.temperature > 0.0 ? config.temperature : 1.0, strengths);
    elementMax.assign(elementLimit, 0.0);
}

const std::vector<double>& ElementIdentifier::strengthsAt(double kT) {
    const int key = int(std::lround(kT / temperatureStep));
    for (const auto& [k, values] : fittedStrengths)
        if (k == key)
            return values;
    if (fittedStrengths.size() >= temperatureCache)
        fittedStrengths.clear();
    fittedStrengths.emplace_back(key, std::vector<double>());
    computeStrengths(key * temperatureStep, fittedStrengths.back().second);
    return fittedStrengths.back().second;
}

void ElementIdentifier::computeStrengths(double kT, std::vector<double>& out) const {
    // A time-integrated spectrum is emitted while the plasma cools: the lines of every
    // stage of its temperatures count. Each temperature's strengths are scaled to their
    // element's strongest line, and a line keeps its largest share over the range.
    const double spread = std::clamp(config.temperatureSpread, 0.0, 0.9);
    if (!(spread > 0.0)) {
        computeStrengthsAt(kT, out);
        return;
    }
    const std::size_t n = catalogue.size();
    out.assign(n, 0.0);
    std::vector<double> at, top(elementLimit);
    for (int k = 0; k < temperatureSamples; ++k) {
        const double t = kT * (1.0 - spread + 2.0 * spread * k / (temperatureSamples - 1));
        computeStrengthsAt(t, at);
        std::fill(top.begin(), top.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const int z = catalogue.line(i).element;
            if (z >= 1 && z < elementLimit)
                top[std::size_t(z)] = std::max(top[std::size_t(z)], at[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const int z = catalogue.line(i).element;
            if (z >= 1 && z < elementLimit && top[std::size_t(z)] > 0.0)
                out[i] += at[i] / top[std::size_t(z)] / temperatureSamples;
        }
    }
}

void ElementIdentifier::computeStrengthsAt(double kT, std::vector<double>& out) const {
    const std::size_t n = catalogue.size();
    out.assign(n, 0.0);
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
            out[i] = e;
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
    // lines keeps its intensities as they are.
    std::vector<std::vector<double>> elementRatios(elementLimit);
    std::vector<double> elementEmissivity(elementLimit, 0.0);
    for (auto& [key, s] : species) {
        const double fraction = stageFraction(key.first, key.second, kT, config.electronDensity);
        for (std::size_t i : s.computed)
            out[i] *= fraction;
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
            out[i] = catalogue.line(i).intensity * scale;
    }
}

double OffsetModel::at(double wavelength) const {
    if (!pieceOffsets.empty()) {
        const auto piece = std::upper_bound(breaks.begin(), breaks.end(), wavelength);
        return pieceOffsets[std::size_t(piece - breaks.begin())];
    }
    return offset + slope * (wavelength - centre);
}

int OffsetModel::pieces() const {
    int count = 0;
    for (double value : pieceOffsets)
        count += value != offset ? 1 : 0;
    return count;
}

namespace {

// A vote: a strong peak and an expected line up to the largest offset away.
struct Vote {
    int element;
    double offset;  // peak minus line
    double wavelength;
    bool operator<(const Vote& o) const {
        return element != o.element ? element < o.element : offset < o.offset;
    }
};

// The offset most votes agree with (votes sorted by element, then offset) and how many
// agree within half the tolerance; 0 votes when no element has 3 agreeing votes. Each
// element's densest window of agreeing votes is a candidate; the candidate that most votes
// of all elements agree with wins, so the lines of the sample's several elements outvote
// one element's chance alignment.
std::pair<double, std::size_t> agreedOffset(const std::vector<Vote>& votes, double tolerance,
                                            std::size_t perElement = offsetMinimumMatches) {
    std::vector<double> candidates, window;
    for (std::size_t i = 0; i < votes.size();) {
        std::size_t next = i;
        while (next < votes.size() && votes[next].element == votes[i].element)
            ++next;
        std::size_t bestFirst = i, bestEnd = i;
        for (std::size_t a = i, b = i; a < next; ++a) {
            b = std::max(b, a);
            while (b < next && votes[b].offset - votes[a].offset <= tolerance)
                ++b;
            if (b - a > bestEnd - bestFirst) {
                bestFirst = a;
                bestEnd = b;
            }
        }
        if (bestEnd - bestFirst >= perElement) {
            window.clear();
            for (std::size_t k = bestFirst; k < bestEnd; ++k)
                window.push_back(votes[k].offset);
            candidates.push_back(median(window, 0, window.size()));
        }
        i = next;
    }
    std::vector<double> offsets;
    for (const Vote& vote : votes)
        offsets.push_back(vote.offset);
    std::sort(offsets.begin(), offsets.end());
    auto agreeing = [&](double centre, double half) {
        const auto from = std::lower_bound(offsets.begin(), offsets.end(), centre - half);
        return std::make_pair(from, std::upper_bound(from, offsets.end(), centre + half));
    };
    double best = 0.0;
    std::ptrdiff_t bestVotes = -1;
    for (double candidate : candidates) {
        const auto [from, to] = agreeing(candidate, 0.5 * tolerance);
        if (to - from > bestVotes ||
            (to - from == bestVotes && std::abs(candidate) < std::abs(best))) {
            bestVotes = to - from;
            best = candidate;
        }
    }
    if (bestVotes < 0)
        return {0.0, 0};
    // One element's window is as wide as the tolerance; the median of every vote close
    // to it sheds the coincidences at its edges.
    for (int pass = 0; pass < 2; ++pass) {
        const auto [from, to] = agreeing(best, (pass == 0 ? 0.5 : 0.25) * tolerance);
        if (to - from < std::ptrdiff_t(offsetMinimumMatches))
            break;
        std::vector<double> kept(from, to);
        best = median(kept, 0, kept.size());
    }
    const auto [from, to] = agreeing(best, 0.5 * tolerance);
    return {best, std::size_t(to - from)};
}

}  // namespace

OffsetModel ElementIdentifier::fitOffset(const std::vector<ObservedPeak>& peaks, std::size_t first,
                                         std::size_t end, double low, double high,
                                         const std::vector<double>& breaks) {
    OffsetModel model;
    model.centre = 0.5 * (low + high);
    if (!(config.maxOffset > 0.0))
        return model;
    // Votes (element, offset, wavelength) between the most intense of the given peaks and
    // every expected line up to maxOffset away: an element's lines shift together, while
    // coincidences of all the other elements spread over the search range.
    auto votesOf = [&](const std::vector<std::size_t>& chosen, std::size_t count, double reach) {
        std::vector<std::size_t> order = chosen;
        const std::size_t strongest = std::min(count, order.size());
        std::partial_sort(
            order.begin(), order.begin() + std::ptrdiff_t(strongest), order.end(),
            [&](std::size_t a, std::size_t b) { return peaks[a].intensity > peaks[b].intensity; });
        std::vector<Vote> votes;
        for (std::size_t k = 0; k < strongest; ++k) {
            const double wavelength = peaks[order[k]].wavelength;
            catalogue.nearest(wavelength, reach, found);
            for (std::size_t i : found)
                if (i >= first && i < end && relative[i - first] >= config.detectionFraction)
                    votes.push_back({catalogue.line(i).element,
                                     wavelength - catalogue.line(i).wavelength, wavelength});
        }
        std::sort(votes.begin(), votes.end());
        return votes;
    };
    std::vector<std::size_t> all(peaks.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    const std::vector<Vote> votes = votesOf(all, offsetPeaks, config.maxOffset);
    model.offset = agreedOffset(votes, config.tolerance).first;

    // The same choice on parts of the axis: the spectrometers between the breaks, or four
    // parts with as many peaks each (lines crowd where the elements emit most), whose
    // offsets may lie on a line (a stretched scale).
    std::vector<double> edges;
    for (double b : breaks)
        if (b > low && b < high && (edges.empty() || b > edges.back()))
            edges.push_back(b);
    const bool pieces = !edges.empty();
    std::vector<std::vector<std::size_t>> members;
    if (pieces) {
        members.resize(edges.size() + 1);
        for (std::size_t i = 0; i < peaks.size(); ++i)
            members[std::size_t(std::upper_bound(edges.begin(), edges.end(), peaks[i].wavelength) -
                                edges.begin())]
                .push_back(i);
    } else {
        std::vector<std::size_t> order = all;
        const std::size_t strongest = order.size();
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return peaks[a].wavelength < peaks[b].wavelength;
        });
        for (std::size_t k = 0; k < regionCount; ++k)
            members.emplace_back(order.begin() + std::ptrdiff_t(strongest * k / regionCount),
                                 order.begin() + std::ptrdiff_t(strongest * (k + 1) / regionCount));
    }
    auto agreeingWith = [&](const std::vector<Vote>& local, const OffsetModel& m) {
        std::size_t count = 0;
        for (const Vote& v : local)
            count += std::abs(v.offset - m.at(v.wavelength)) <= 0.5 * config.tolerance ? 1 : 0;
        return count;
    };
    if (pieces) {
        model.breaks = edges;
        model.pieceOffsets.assign(members.size(), model.offset);
        OffsetModel overall;
        overall.offset = model.offset;
        for (std::size_t k = 0; k < members.size(); ++k) {
            // A spectrometer's piece holds few strong lines: two of one element may
            // propose its offset, which the lines of all elements must then confirm.
            // A piece may be set apart further than the largest offset (its own
            // calibration), but only where the lines of several elements agree on it:
            // at twice the reach one element's chance alignments are many.
            const std::vector<Vote> local =
                votesOf(members[k], regionPeaks, widePieceReach * config.maxOffset);
            auto [offset, agreeing] = agreedOffset(local, config.tolerance, 2);
            if (std::abs(offset) > config.maxOffset) {
                std::vector<int> elements;
                for (const Vote& v : local)
                    if (std::abs(v.offset - offset) <= 0.5 * config.tolerance)
                        elements.push_back(v.element);
                std::sort(elements.begin(), elements.end());
                const auto distinct = std::unique(elements.begin(), elements.end());
                if (distinct - elements.begin() < std::ptrdiff_t(widePieceElements)) {
                    std::vector<Vote> near;
                    for (const Vote& v : local)
                        if (std::abs(v.offset) <= config.maxOffset)
                            near.push_back(v);
                    std::tie(offset, agreeing) = agreedOffset(near, config.tolerance, 2);
                }
            }
            if (agreeing >= agreeingWith(local, overall) + offsetMinimumMatches)
                model.pieceOffsets[k] = offset;
        }
        return model;
    }
    // A line through the parts' offsets, weighted by their agreeing votes.
    std::vector<Vote> partVotes;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    int parts = 0;
    for (const std::vector<std::size_t>& part : members) {
        const std::vector<Vote> local = votesOf(part, regionPeaks, config.maxOffset);
        partVotes.insert(partVotes.end(), local.begin(), local.end());
        const auto [offset, agreeing] = agreedOffset(local, config.tolerance, 2);
        if (agreeing < offsetMinimumMatches)
            continue;
        double where = 0.0;
        std::size_t count = 0;
        for (const Vote& v : local)
            if (std::abs(v.offset - offset) <= 0.5 * config.tolerance) {
                where += v.wavelength;
                ++count;
            }
        const double x = where / double(count) - model.centre, w = double(agreeing);
        n += w;
        sx += w * x;
        sy += w * offset;
        sxx += w * x * x;
        sxy += w * x * offset;
        ++parts;
    }
    const double det = n * sxx - sx * sx;
    if (parts < 2 || !(det > 1e-12 * n * n))
        return model;
    OffsetModel line = model;
    line.slope = (n * sxy - sx * sy) / det;
    line.offset = (sy - line.slope * sx) / n;
    // Least squares on the votes near the line, the last time with a narrower band: the
    // parts' offsets place it, the votes of all their peaks set it.
    for (const double half : {0.5 * config.tolerance, 0.5 * config.tolerance,
                              0.5 * config.tolerance, 0.25 * config.tolerance}) {
        double m = 0, mx = 0, my = 0, mxx = 0, mxy = 0;
        for (const Vote& v : partVotes) {
            const double x = v.wavelength - line.centre;
            if (std::abs(v.offset - line.at(v.wavelength)) > half)
                continue;
            m += 1;
            mx += x;
            my += v.offset;
            mxx += x * x;
            mxy += x * v.offset;
        }
        const double d = m * mxx - mx * mx;
        if (m < double(2 * offsetMinimumMatches) || !(d > 1e-12 * m * m))
            break;
        line.slope = (m * mxy - mx * my) / d;
        line.offset = (my - line.slope * mx) / m;
    }
    const std::size_t flat = agreeingWith(partVotes, model);
    if (agreeingWith(partVotes, line) >= flat + std::max(offsetMinimumMatches, flat / 8))
        return line;
    return model;
}

struct ElementIdentifier::Evaluation {
    struct Match {
        std::size_t peak;
        std::size_t line;
        int element;
        double distance;
    };
    OffsetModel offset;
    std::vector<double> relative;  // by catalogue index - first
    std::vector<int> expected, strong, foundCount;
    std::vector<double> score;
    std::vector<Match> matches;
    std::vector<double> share;  // by match
};

void ElementIdentifier::evaluate(const std::vector<ObservedPeak>& peaks, std::size_t first,
                                 std::size_t end, double low, double high,
                                 const std::vector<double>& lineStrengths,
                                 const OffsetModel* knownOffset, const std::vector<double>& breaks,
                                 Evaluation& result) {
    // The lines in range and their strength relative to their element's strongest there.
    std::fill(elementMax.begin(), elementMax.end(), 0.0);
    for (std::size_t i = first; i < end; ++i) {
        const int z = catalogue.line(i).element;
        if (z >= 1 && z < elementLimit)
            elementMax[std::size_t(z)] = std::max(elementMax[std::size_t(z)], lineStrengths[i]);
    }
    relative.assign(end - first, 0.0);
    std::vector<int>& expected = result.expected;
    std::vector<int>& strong = result.strong;
    expected.assign(elementLimit, 0);
    strong.assign(elementLimit, 0);
    for (std::size_t i = first; i < end; ++i) {
        const int z = catalogue.line(i).element;
        if (z < 1 || z >= elementLimit || !(elementMax[std::size_t(z)] > 0.0))
            continue;
        const double r = lineStrengths[i] / elementMax[std::size_t(z)];
        relative[i - first] = r;
        if (r >= config.detectionFraction) {
            ++expected[std::size_t(z)];
            if (r >= config.strongFraction)
                ++strong[std::size_t(z)];
        }
    }

    const OffsetModel offset =
        knownOffset ? *knownOffset : fitOffset(peaks, first, end, low, high, breaks);
    result.offset = offset;

    // Candidate (peak, line) pairs: per peak the nearest expected line of each element,
    // kept only where the peak is also the nearest to that line.
    using Match = Evaluation::Match;
    std::vector<Match>& matches = result.matches;
    matches.clear();
    std::vector<double> nearestPeak(end - first, config.tolerance * 2.0 + 1.0);
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        const double corrected = peaks[p].wavelength - offset.at(peaks[p].wavelength);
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
    // The chance that a line meets a peak where none of its element is: the density of
    // the peaks around it (lines crowd in parts of the axis: a steel's Fe lines fill the
    // UV), averaged over the element's expected lines by their strength.
    std::vector<double> chance(elementLimit, 0.0);
    {
        std::vector<double> where;
        where.reserve(peaks.size());
        for (const ObservedPeak& peak : peaks)
            where.push_back(peak.wavelength - offset.at(peak.wavelength));
        std::sort(where.begin(), where.end());
        const double half = std::min(0.5 * range, chanceWindow);
        std::vector<double> weight(elementLimit, 0.0);
        for (std::size_t i = first; i < end; ++i) {
            const double r = relative[i - first];
            const int z = catalogue.line(i).element;
            if (r < config.detectionFraction || z < 1 || z >= elementLimit)
                continue;
            const double w = catalogue.line(i).wavelength;
            const double from = std::clamp(w - half, low, high - 2.0 * half);
            const auto count = std::upper_bound(where.begin(), where.end(), from + 2.0 * half) -
                               std::lower_bound(where.begin(), where.end(), from);
            chance[std::size_t(z)] += r * std::min(0.95, double(count) * config.tolerance / half);
            weight[std::size_t(z)] += r;
        }
        for (int z = 1; z < elementLimit; ++z)
            if (weight[std::size_t(z)] > 0.0)
                chance[std::size_t(z)] /= weight[std::size_t(z)];
    }
    // A missing line counts against its element as far as it would have been seen: the
    // element's scale (median peak intensity / r over its found lines) times r, against
    // a detection level (the lower quartile of the peak intensities). The strongest line
    // of a trace element may match a small peak while its weaker lines stay unseen; an
    // element whose lines fall on strong peaks of others should show the rest as well.
    std::vector<double> denominator(elementLimit, 0.0);
    // The line-ratio consistency: how far the found lines' peaks keep their expected
    // ratios (the spread of ln(intensity / r) beyond a factor of 3).
    std::vector<double> consistency(elementLimit, 1.0);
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
        std::vector<double> scale(elementLimit, 0.0), logs;
        for (int z = 1; z < elementLimit; ++z) {
            std::vector<double>& r = ratios[std::size_t(z)];
            if (r.empty())
                continue;
            scale[std::size_t(z)] = median(r, 0, r.size());
            logs.clear();
            for (double value : r)
                if (value > 0.0)
                    logs.push_back(std::log(value));
            if (logs.size() < 3)
                continue;
            const double centre = median(logs, 0, logs.size());
            for (double& value : logs)
                value = std::abs(value - centre);
            const double spread = median(logs, 0, logs.size());
            consistency[std::size_t(z)] = std::min(1.0, std::exp(std::log(3.0) - spread));
        }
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
    std::vector<double> plausibility(elementLimit, 1.0), foundSum(elementLimit, 0.0);
    std::vector<double>& score = result.score;
    std::vector<int>& foundCount = result.foundCount;
    score.assign(elementLimit, 0.0);
    foundCount.assign(elementLimit, 0);
    std::vector<double>& share = result.share;
    share.assign(matches.size(), 0.0);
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
            const double p = chance[std::size_t(z)];
            const double corrected = std::max(0.0, (fraction - p) / (1.0 - p));
            const double lines = double(foundCount[std::size_t(z)]);
            score[std::size_t(z)] =
                priorOf(z) * corrected * lines / (lines + 1.0) * consistency[std::size_t(z)];
            // A floor keeps an element that lost every share in this pass able to win
            // some back in the next.
            plausibility[std::size_t(z)] = std::max(score[std::size_t(z)], 0.02);
        }
    }
    result.relative = relative;
}

double ElementIdentifier::fitTemperature(const std::vector<ObservedPeak>& peaks,
                                         const Evaluation& evaluation, std::size_t first) const {
    (void)first;
    // A Boltzmann plot per species of the elements the first pass believes in, from whole
    // peaks only (a shared peak's intensity belongs to several lines).
    // A starting kT far from the plasma's misjudges every element: then the best ones
    // (at least half the best score) stand in for those above the threshold.
    const double best = *std::max_element(evaluation.score.begin(), evaluation.score.end());
    const double believed = std::min(config.threshold, 0.5 * best);
    std::map<std::pair<int, int>, std::vector<std::pair<double, double>>> species;
    for (std::size_t k = 0; k < evaluation.matches.size(); ++k) {
        const auto& m = evaluation.matches[k];
        if (!(evaluation.score[std::size_t(m.element)] >= believed) ||
            evaluation.share[k] < unblendedShare)
            continue;
        const CatalogueLine& line = catalogue.line(m.line);
        const double intensity = peaks[m.peak].intensity;
        if (!(line.gk > 0.0 && line.aki > 0.0 && line.ek > 0.0 && intensity > 0.0))
            continue;
        species[{line.element, std::max(1, line.ionization)}].push_back(
            {line.ek, std::log(intensity * line.wavelength / (line.gk * line.aki))});
    }
    struct Point {
        double x, y;
        int group;
    };
    std::vector<Point> points;
    int groups = 0;
    double widest = 0.0;
    for (const auto& [key, values] : species) {
        if (values.size() < 3)
            continue;
        double lo = INFINITY, hi = -INFINITY;
        for (const auto& [x, y] : values) {
            points.push_back({x, y, groups});
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        widest = std::max(widest, hi - lo);
        ++groups;
    }
    if (groups == 0 || widest < 1.0)
        return 0.0;
    // One slope for all species, one intercept each: the slope of the deviations from
    // their species' means.
    std::vector<char> kept(points.size(), 1);
    double slope = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> n(std::size_t(groups), 0.0), mx(std::size_t(groups), 0.0),
            my(std::size_t(groups), 0.0);
        for (std::size_t i = 0; i < points.size(); ++i)
            if (kept[i]) {
                const std::size_t g = std::size_t(points[i].group);
                n[g] += 1;
                mx[g] += points[i].x;
                my[g] += points[i].y;
            }
        double sxx = 0.0, sxy = 0.0;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (kept[i]) {
                const std::size_t g = std::size_t(points[i].group);
                const double dx = points[i].x - mx[g] / n[g];
                sxx += dx * dx;
                sxy += dx * (points[i].y - my[g] / n[g]);
            }
        if (!(sxx > 0.0))
            return 0.0;
        slope = sxy / sxx;
        if (pass == 1)
            break;
        std::vector<double> residuals(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::size_t g = std::size_t(points[i].group);
            residuals[i] =
                std::abs(points[i].y - my[g] / n[g] - slope * (points[i].x - mx[g] / n[g]));
        }
        std::vector<double> sorted = residuals;
        const double deviation = 1.4826 * median(sorted, 0, sorted.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            kept[i] = residuals[i] <= 2.5 * deviation ? 1 : 0;
    }
    if (!(slope < 0.0))
        return 0.0;
    const double kT = -1.0 / slope;
    return kT >= minimumTemperature && kT <= maximumTemperature ? kT : 0.0;
}

std::vector<ElementScore> ElementIdentifier::identify(const ObservedPeak* input, std::size_t n,
                                                      double low, double high,
                                                      const std::vector<double>& breaks) {
    std::vector<ElementScore> result;
    if (!(high > low))
        return result;
    std::vector<ObservedPeak> peaks;
    peaks.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(input[i].wavelength) && std::isfinite(input[i].intensity))
            peaks.push_back(input[i]);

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

    Evaluation evaluation;
    evaluate(peaks, first, end, low, high, strengths, nullptr, breaks, evaluation);
    double kT = config.temperature > 0.0 ? config.temperature : 1.0;
    if (config.fitTemperature && !peaks.empty()) {
        const double fitted = fitTemperature(peaks, evaluation, first);
        const double rounded = std::lround(fitted / temperatureStep) * temperatureStep;
        if (fitted > 0.0 && std::abs(rounded - kT) > 0.5 * temperatureStep) {
            kT = rounded;
            const OffsetModel offset = evaluation.offset;
            evaluate(peaks, first, end, low, high, strengthsAt(kT), &offset, breaks, evaluation);
        }
    }

    std::vector<int> strongFound(elementLimit, 0);
    for (const auto& m : evaluation.matches)
        if (evaluation.relative[m.line - first] >= config.strongFraction)
            ++strongFound[std::size_t(m.element)];
    for (int z = 1; z < elementLimit; ++z) {
        if (evaluation.expected[std::size_t(z)] == 0)
            continue;
        ElementScore s;
        s.element = z;
        s.score = evaluation.score[std::size_t(z)];
        s.expectedLines = evaluation.expected[std::size_t(z)];
        s.linesFound = evaluation.foundCount[std::size_t(z)];
        s.strongMissing = evaluation.strong[std::size_t(z)] - strongFound[std::size_t(z)];
        s.present = s.score >= config.threshold && s.linesFound >= config.minimumLines;
        s.offset = evaluation.offset.offset;
        s.offsetSlope = evaluation.offset.slope;
        s.offsetPieces = evaluation.offset.pieces();
        s.temperature = kT;
        result.push_back(s);
    }
    std::stable_sort(
        result.begin(), result.end(),
        [](const ElementScore& a, const ElementScore& b) { return a.score > b.score; });
    return result;
}

}  // namespace kernels
