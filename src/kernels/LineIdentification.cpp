/*
 * Provides calibration lookups and peak picking for a spectrum row, and identifies peaks against a
 * line catalogue. `LineCatalogue` keeps its lines sorted by wavelength and then id, and maps each
 * line to an identity shared by the lines of equal wavelength and element. `nearest` uses that
 * order to return the lines within a radius, closest first. `PeakIdentifier` matches each peak
 * wavelength to lines of the selected elements. It stamps identities with the current spectrum
 * number so that each identity adds 1/lineCount to its element's occurrence score at most once per
 * spectrum, so `startSpectrum` comes before each spectrum's peaks.
 */
#include "kernels/LineIdentification.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernels/AirVacuum.h"

namespace kernels {

bool isStrictlyAscending(const float* calibration, std::size_t n) {
    // Any NaN or repeated value fails the `>` test. A NaN at index 0 is caught by the final check.
    for (std::size_t i = 1; i < n; ++i)
        if (!(calibration[i] > calibration[i - 1]))
            return false;
    return n == 0 || !std::isnan(calibration[0]);
}

std::size_t firstIndexAbove(const float* calibration, std::size_t n, float wavelength,
                            bool ascending) {
    if (std::isnan(wavelength))
        return n;
    if (ascending)
        return std::size_t(std::upper_bound(calibration, calibration + n, wavelength) -
                           calibration);
    // Unsorted calibrations get the same meaning, the first index above the wavelength, by a
    // linear scan.
    for (std::size_t i = 0; i < n; ++i)
        if (calibration[i] > wavelength)
            return i;
    return n;
}

void peakIndices(const float* row, std::size_t n, std::vector<std::size_t>& peaks) {
    peaks.clear();
    std::size_t first = 0;
    // Leading NaNs are skipped so that the minimum starts from a number. Later NaNs never become
    // the minimum, because `<` with NaN is false.
    while (first < n && std::isnan(row[first]))
        ++first;
    if (first == n)
        return;
    float minimum = row[first];
    for (std::size_t i = first + 1; i < n; ++i)
        if (row[i] < minimum)
            minimum = row[i];
    // Every number other than the row minimum counts. For {NaN, 2, 5, 2, 7} the peaks are {2, 4}.
    for (std::size_t i = first; i < n; ++i)
        if (row[i] != minimum && !std::isnan(row[i]))
            peaks.push_back(i);
}

LineCatalogue::LineCatalogue(std::vector<CatalogueLine> lines) : table(std::move(lines)) {
    // NaN wavelengths are removed because they would break the sort order and the binary searches
    // that rely on it.
    table.erase(std::remove_if(table.begin(), table.end(),
                               [](const CatalogueLine& l) { return std::isnan(l.wavelength); }),
                table.end());
    std::sort(table.begin(), table.end(), [](const CatalogueLine& a, const CatalogueLine& b) {
        return a.wavelength < b.wavelength || (a.wavelength == b.wavelength && a.id < b.id);
    });
    // Lines of one wavelength are adjacent: the identity is the first of each
    // (wavelength, element) among them.
    identities.resize(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        identities[i] = i;
        // Walks back over the lines of equal wavelength, and the last match is the earliest line
        // of the same element. For Fe, Ni, Fe at one wavelength, the identities are {0, 1, 0}.
        for (std::size_t k = i; k > 0 && table[k - 1].wavelength == table[i].wavelength; --k)
            if (table[k - 1].element == table[i].element)
                identities[i] = identities[k - 1];
    }
}

void LineCatalogue::nearest(double centre, double radius, std::vector<std::size_t>& found) const {
    found.clear();
    // `!(radius > 0)` also rejects a NaN radius.
    if (!(radius > 0.0) || std::isnan(centre))
        return;
    const auto below = [](const CatalogueLine& line, double w) { return line.wavelength < w; };
    auto it = std::lower_bound(table.begin(), table.end(), centre - radius, below);
    // The exact test decides; the search only has to start no later than the first hit.
    while (it != table.begin() && std::fabs(std::prev(it)->wavelength - centre) < radius)
        --it;
    // The exact test is strict, so a line exactly `radius` away is excluded.
    for (; it != table.end() && it->wavelength - centre < radius; ++it)
        if (std::fabs(it->wavelength - centre) < radius)
            found.push_back(std::size_t(it - table.begin()));
    std::sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
        const double da = std::fabs(table[a].wavelength - centre);
        const double db = std::fabs(table[b].wavelength - centre);
        if (da != db)
            return da < db;
        // Equal distances on both sides put the lower wavelength first, and then the smaller id.
        if (table[a].wavelength != table[b].wavelength)
            return table[a].wavelength < table[b].wavelength;
        return table[a].id < table[b].id;
    });
}

LineCatalogue onVacuumScale(const LineCatalogue& catalogue) {
    std::vector<CatalogueLine> lines;
    lines.reserve(catalogue.size());
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        CatalogueLine line = catalogue.line(i);
        line.wavelength = listLineToVacuum(line.wavelength);
        lines.push_back(line);
    }
    // Rebuilt through the constructor, so sorting and identities are recomputed for the converted
    // wavelengths.
    return LineCatalogue(std::move(lines));
}

PeakIdentifier::PeakIdentifier(const LineCatalogue& catalogue, std::vector<bool> selected,
                               double radius, LineCount lineCount)
    : catalogue(catalogue),
      selected(std::move(selected)),
      radius(radius),
      lineCount(std::move(lineCount)),
      countedIn(catalogue.size(), 0) {}

void PeakIdentifier::startSpectrum() {
    ++spectrum;
    if (spectrum == 0) {  // wrapped: stamps of old spectra could match again
        std::fill(countedIn.begin(), countedIn.end(), 0);
        spectrum = 1;
    }
}

double PeakIdentifier::countOf(int element) {
    if (element < 0)
        return 0.0;
    // -1 marks an element whose count has not been fetched yet, so `lineCount` is called at most
    // once per element.
    if (std::size_t(element) >= counts.size())
        counts.resize(std::size_t(element) + 1, -1);
    if (counts[std::size_t(element)] < 0)
        counts[std::size_t(element)] = std::max<std::int64_t>(lineCount(element), 0);
    return double(counts[std::size_t(element)]);
}

void PeakIdentifier::identify(double wavelength, PeakIdentity& identity) {
    identity.clear();
    catalogue.nearest(wavelength, radius, found);
    for (std::size_t index : found) {
        const CatalogueLine& line = catalogue.line(index);
        if (line.element < 0 || std::size_t(line.element) >= selected.size() ||
            !selected[std::size_t(line.element)])
            continue;
        // Stamping by identity counts lines of equal wavelength and element once. A line near two
        // peaks in one spectrum scores only for the first peak.
        std::uint32_t& stamp = countedIn[catalogue.identity(index)];
        if (stamp != spectrum) {
            stamp = spectrum;
            const double n = countOf(line.element);
            if (n > 0.0) {
                auto score = std::find_if(identity.occurrence.begin(), identity.occurrence.end(),
                                          [&](const auto& s) { return s.first == line.element; });
                if (score == identity.occurrence.end())
                    identity.occurrence.emplace_back(line.element, 1.0 / n);
                else
                    score->second += 1.0 / n;
            }
        }
        // Elements and labels are deduplicated and keep the distance order of `found`. Elements
        // whose line count is 0 still appear in them.
        if (std::find(identity.elements.begin(), identity.elements.end(), line.element) ==
            identity.elements.end())
            identity.elements.push_back(line.element);
        const std::pair<int, int> label(line.element, line.ionization);
        if (std::find(identity.labels.begin(), identity.labels.end(), label) ==
            identity.labels.end())
            identity.labels.push_back(label);
    }
}

}  // namespace kernels
