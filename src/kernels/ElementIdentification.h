#pragma once

// Which chemical elements explain the peaks of one spectrum, scored from the expected
// line intensities of an LTE plasma. Wavelengths in nm, energies and temperatures in eV.
// No Qt.
//
// The model, per line of the catalogue (computed once per identifier):
// - emissivity e = gk Aki / lambda * exp(-Ek / kT); where Ek is missing the photon energy
//   hc / lambda stands in (the lower level taken as the ground level);
// - lines with only the database's relative intensity are put on the scale of their
//   species' computed lines (median ratio over lines that have both, else strongest to
//   strongest); lines with neither never count;
// - each ion stage is weighted by its Saha fraction at kT and the electron density
//   (partition functions taken as equal), so neutral and ion lines of one element compare.
//
// Per spectrum:
// - only lines inside [low, high] count; each element's lines are scaled to its
//   strongest line in that range (relative strength r), and lines with r below the
//   detection fraction are not expected;
// - the wavelength offset (peak minus line): between the 30 most intense peaks and the
//   expected lines up to maxOffset away, the element with the most matches that agree
//   within the tolerance gives it (their median); fewer than 3 such matches leave it 0.
//   Matching then uses the tolerance around peak - offset;
// - a line is found when it is the line nearest to a peak's corrected wavelength among
//   that element's lines and the peak is the nearest to it; a peak explained by lines of
//   several elements is shared between them in proportion to prior * r * the element's
//   score of the previous pass (three passes), so it is never counted whole twice;
// - F = sum over found lines of r * share / (sum over found lines of r + sum over missing
//   lines of r * v), where v = min(1, A * r / D) says how visible the missing line would
//   be: A is the element's scale (median peak intensity / r over its found lines), D the
//   lower quartile of the peak intensities. A missing strong line of an element whose
//   lines sit on large peaks counts fully; the weak lines of a trace element hardly.
//   The chance share p of lines that would match a random peak list of the same density
//   (peaks * 2 * tolerance / range) is taken off: F' = (F - p) / (1 - p), at least 0;
//   the score is prior * F' * n / (n + 1) with n the lines found, so one coincident line
//   is weak evidence;
// - present: score >= threshold and at least minimumLines lines found.
//
// Edge behaviour: peaks with a NaN or infinite wavelength or intensity are ignored; no
// peaks give score 0 and offset 0 for every element; an empty or inverted range (or one
// holding no expected line of an element) leaves that element out of the result.
// Elements outside 1..127 are ignored.

#include <cstddef>
#include <vector>

#include "kernels/LineIdentification.h"

namespace kernels {

// A peak of one spectrum as the identification takes it (a name of its own: the scale fit
// has its SpectrumPeak).
struct ObservedPeak {
    double wavelength = 0.0;  // nm
    double intensity = 0.0;
};

struct IdentificationSettings {
    double tolerance = 0.1;          // nm, around the offset-corrected peak
    double maxOffset = 0.25;         // nm, the largest offset searched; 0 fits none
    double temperature = 1.0;        // kT [eV]
    double electronDensity = 1e17;   // cm^-3, for the ion stage balance
    double detectionFraction = 0.1;  // of the element's strongest line in range
    double strongFraction = 0.5;     // lines this strong that are absent are "missing"
    double threshold = 0.3;          // presence: score at least this ...
    int minimumLines = 2;            // ... and at least this many lines found
    std::vector<double> prior;       // by atomic number; 1 where missing
};

struct ElementScore {
    int element = 0;  // atomic number
    double score = 0.0;
    bool present = false;
    int expectedLines = 0;  // lines in range with r >= detection fraction
    int linesFound = 0;
    int strongMissing = 0;  // expected lines with r >= strongFraction not found
    double offset = 0.0;    // nm, the spectrum's fitted offset (peak minus line)
};

// Prior weights: 1, noble gases 0.5, elements without a stable isotope (Tc, Pm, Po and
// beyond) 0.1. Atomic numbers outside 1..127 weigh 0.
double defaultPrior(int element);
// First ionization energy [eV] (NIST ASD); 0 when not tabulated (beyond U).
double ionizationEnergy(int element);

class ElementIdentifier {
public:
    ElementIdentifier(const LineCatalogue& catalogue, IdentificationSettings settings);

    // Scores of the elements with expected lines in [low, high], best first (equal scores
    // by atomic number). Peaks in any order.
    std::vector<ElementScore> identify(const ObservedPeak* peaks, std::size_t n, double low,
                                       double high);
    // The expected emission of catalogue line `index` (arbitrary units, >= 0).
    double strength(std::size_t index) const { return strengths[index]; }
    const IdentificationSettings& settings() const { return config; }

private:
    void computeStrengths();
    double fitOffset(const std::vector<ObservedPeak>& peaks, std::size_t first, std::size_t end);

    const LineCatalogue& catalogue;
    IdentificationSettings config;
    std::vector<double> strengths;  // by catalogue index
    // Per spectrum scratch, by catalogue index or atomic number.
    std::vector<double> relative;
    std::vector<double> elementMax;
    std::vector<std::size_t> found;
    std::vector<double> offsets;
};

}  // namespace kernels
