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
//   (partition functions taken as equal), so neutral and ion lines of one element compare;
// - a time-integrated spectrum is emitted while the plasma cools: with a temperature
//   spread s the strengths are computed at four kT from kT (1 - s) to kT (1 + s), each
//   scaled to its element's strongest line, and averaged.
//
// Per spectrum:
// - only lines inside [low, high] count; each element's lines are scaled to its
//   strongest line in that range (relative strength r), and lines with r below the
//   detection fraction are not expected;
// - the wavelength offset (peak minus line): between the 30 most intense peaks and the
//   expected lines up to maxOffset away, the element with the most matches that agree
//   within the tolerance gives it (their median); fewer than 3 such matches leave it 0.
//   The same choice on parts of the axis follows an offset that changes along it: on the
//   pieces between the given breaks (spectrometers), from each piece's 20 most intense
//   peaks (a part holds few strong lines: two agreeing lines of one element may propose
//   an offset there), a piece keeps its own offset when at least 3 more of its matches
//   agree with it than with the overall one; a piece's offset may reach twice maxOffset
//   (its own calibration) when lines of at least 3 elements agree on it; without breaks, on four
//   parts holding as many peaks each, whose offsets give a straight line (least squares weighted by
//   their agreeing matches, refined on the matches near it) that replaces the single offset when at
//   least 3 more matches agree with it. Matching then uses the tolerance around peak - offset at
//   the peak;
// - a line is found when it is the line nearest to a peak's corrected wavelength among
//   that element's lines and the peak is the nearest to it; a peak explained by lines of
//   several elements is shared between them in proportion to prior * r * the element's
//   score of the previous pass (three passes), so it is never counted whole twice;
// - F = sum over found lines of r * share / (sum over found lines of r + sum over missing
//   lines of r * v), where v = min(1, A * r / D) says how visible the missing line would
//   be: A is the element's scale (median peak intensity / r over its found lines), D the
//   lower quartile of the peak intensities. A missing strong line of an element whose
//   lines sit on large peaks counts fully; the weak lines of a trace element hardly.
//   The chance share p of lines that would match a random peak list of the same local
//   density (peaks within 20 nm of each expected line * 2 * tolerance / 40 nm, averaged
//   over the element's lines by r) is taken off: F' = (F - p) / (1 - p), at least 0;
//   the score is prior * F' * n / (n + 1) * c with n the lines found, so one coincident
//   line is weak evidence, and c the line-ratio consistency: with 3 or more lines found,
//   the spread (median absolute deviation) of ln(peak intensity / r) over them beyond
//   ln 3 lowers it, c = exp(-(spread - ln 3)); the lines of an element match their
//   expected ratios within a few times (self-absorption, blends), while chance matches
//   on other elements' peaks scatter over orders of magnitude;
// - the temperature: with fitTemperature, a Boltzmann plot pooled over the species of the
//   elements scored at least the threshold (or half the best score, if lower) at the
//   starting kT (at least 3 lines of one
//   species found, whole peaks only, lines with gk, Aki and Ek): ln(I lambda / gk Aki)
//   against Ek, one intercept per species, one slope -1/kT, outliers beyond 2.5 robust
//   deviations dropped once. A kT between 0.4 and 3 eV from lines spanning at least 1 eV
//   replaces the starting one and the spectrum is scored again; otherwise the starting
//   kT stays;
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
    double tolerance = 0.1;      // nm, around the offset-corrected peak
    double maxOffset = 0.25;     // nm, the largest offset searched; 0 fits none
    double temperature = 1.0;    // kT [eV], the starting value when fitted
    bool fitTemperature = true;  // fit kT from the spectrum's lines where they allow
    // Lines are weighted over kT * (1 -+ spread), the cooling plasma's range; 0 weighs them
    // at kT alone.
    double temperatureSpread = 0.4;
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
    int strongMissing = 0;     // expected lines with r >= strongFraction not found
    double offset = 0.0;       // nm, the spectrum's fitted offset (peak minus line) at the
                               // centre of the range
    double offsetSlope = 0.0;  // nm per nm: the offset's change along the axis
    int offsetPieces = 0;      // pieces of the axis with an offset of their own
    double temperature = 0.0;  // kT [eV] the spectrum was scored at
};

// The offset of a spectrum along its axis: one value per piece of the axis between
// `breaks` (a spectrometer's own range) when there are breaks, else offset + slope *
// (wavelength - centre).
struct OffsetModel {
    double offset = 0.0;
    double slope = 0.0;
    double centre = 0.0;
    std::vector<double> breaks;        // ascending
    std::vector<double> pieceOffsets;  // breaks.size() + 1 values, or none
    double at(double wavelength) const;
    int pieces() const;  // pieces whose offset differs from the overall one
};

// Prior weights: 1, noble gases 0.5, elements without a stable isotope (Tc, Pm, Po and
// beyond) 0.1. Atomic numbers outside 1..127 weigh 0.
double defaultPrior(int element);
// Where an axis jumps from one spectrometer to the next (midpoints of the jumps, ascending);
// none for an axis that is not ascending.
std::vector<double> spectrometerBreaks(const std::vector<float>& axis);
// First ionization energy [eV] (NIST ASD); 0 when not tabulated (beyond U).
double ionizationEnergy(int element);

class ElementIdentifier {
public:
    ElementIdentifier(const LineCatalogue& catalogue, IdentificationSettings settings);

    // Scores of the elements with expected lines in [low, high], best first (equal scores
    // by atomic number). Peaks in any order. `breaks`: wavelengths where the axis jumps
    // from one spectrometer to the next (each piece may have its own offset).
    std::vector<ElementScore> identify(const ObservedPeak* peaks, std::size_t n, double low,
                                       double high, const std::vector<double>& breaks = {});
    // The expected emission of catalogue line `index` (arbitrary units, >= 0).
    double strength(std::size_t index) const { return strengths[index]; }
    const IdentificationSettings& settings() const { return config; }

private:
    struct Evaluation;
    void computeStrengths(double kT, std::vector<double>& out) const;
    void computeStrengthsAt(double kT, std::vector<double>& out) const;
    const std::vector<double>& strengthsAt(double kT);
    OffsetModel fitOffset(const std::vector<ObservedPeak>& peaks, std::size_t first,
                          std::size_t end, double low, double high,
                          const std::vector<double>& breaks);
    void evaluate(const std::vector<ObservedPeak>& peaks, std::size_t first, std::size_t end,
                  double low, double high, const std::vector<double>& lineStrengths,
                  const OffsetModel* knownOffset, const std::vector<double>& breaks,
                  Evaluation& result);
    double fitTemperature(const std::vector<ObservedPeak>& peaks, const Evaluation& evaluation,
                          std::size_t first) const;

    const LineCatalogue& catalogue;
    IdentificationSettings config;
    std::vector<double> strengths;  // by catalogue index, at the starting temperature
    // Strengths at fitted temperatures, by kT in steps of temperatureStep.
    std::vector<std::pair<int, std::vector<double>>> fittedStrengths;
    // Per spectrum scratch, by catalogue index or atomic number.
    std::vector<double> relative;
    std::vector<double> elementMax;
    std::vector<std::size_t> found;
};

}  // namespace kernels
