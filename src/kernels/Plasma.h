#pragma once

// Plasma diagnostics of an LTE plasma from measured emission lines: Boltzmann and
// Saha-Boltzmann plots, electron density from Stark widths, the McWhirter criterion,
// partition functions and the calibration-free composition (closure equation). Energies
// and temperatures (kT) in eV, wavelengths and widths in nm, densities in cm^-3. No Qt.
//
// Edge behaviour: lines with a non-positive or non-finite intensity, wavelength, gk or Aki
// give no Boltzmann point (NaN ordinate); fits need at least 3 points spread over at least
// 1e-6 eV, else their results are NaN and `used` tells how many points they had.

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernels/LineIdentification.h"

namespace kernels {

namespace plasma {
// e / k_B [K per eV] (CODATA 2018).
constexpr double kelvinPerElectronvolt = 11604.518;
// 2 (2 pi m_e k_B / h^2)^(3/2) [cm^-3 K^-3/2], the Saha equation's constant with the
// electron's two spin states (CODATA 2018 constants: 2 x 2.4147e15).
constexpr double sahaConstant = 4.8294e15;
// Atomic weight of oxygen (IUPAC 2021 standard atomic weights, abridged value).
constexpr double oxygenMass = 15.999;
}  // namespace plasma

// ---------------------------------------------------------------------------------------
// Partition functions U(T) = sum of g exp(-E / kT) over the levels of a species.
//
// The levels are those the line list implies: the lower (Ei, gi) and upper (Ek, gk) level
// of every line that has both (levels equal within 1e-4 eV and of equal weight are one
// level). This is a lower bound of the true level list (levels without a listed line are
// missing); near 1 eV the missing high levels weigh little for the light and mid-Z species
// of LIBS (their Boltzmann factor is below exp(-5)), and the closure takes U of both
// stages from the same list. A species without levels has U = 1 (its ground level taken
// as a singlet), and levels() tells it has none.
class PartitionFunctions {
public:
    PartitionFunctions() = default;
    explicit PartitionFunctions(const LineCatalogue& catalogue);
    // Adds one level of `element` in ion stage `stage` (1 neutral).
    void addLevel(int element, int stage, double energy, double weight);
    double value(int element, int stage, double kT) const;
    std::size_t levels(int element, int stage) const;

private:
    struct Level {
        double energy, weight;
    };
    std::map<std::pair<int, int>, std::vector<Level>> table;
};

// ---------------------------------------------------------------------------------------
// Boltzmann plot.

// ln(I lambda / (gk Aki)): the ordinate of a line of intensity I (energy units, e.g. the
// area of a line of a radiance spectrum) at `wavelength`; NaN when any is not positive.
double boltzmannOrdinate(double intensity, double wavelength, double gk, double aki);

struct LineFit {
    double slope = std::numeric_limits<double>::quiet_NaN();
    double intercept = slope;
    double slopeError = slope;  // standard errors of the least-squares fit on the inliers
    double interceptError = slope;
    double r2 = slope;     // of the inliers
    std::size_t used = 0;  // inliers
};

// A straight line through (x, y) robust to outliers (self-absorbed or misassigned lines):
// the Theil-Sen slope (median of pairwise slopes) and the median intercept start it; points
// farther than 3 robust deviations (1.4826 x the median absolute residual, at least 1e-3
// of the ordinates' spread) are dropped and the rest fitted by least squares, in rounds
// until the inlier set settles (at most 10). `inlier` (when given) gets one flag per point.
// NaN points are never inliers.
LineFit robustLineFit(const double* x, const double* y, std::size_t n,
                      std::vector<char>* inlier = nullptr);

// One straight line per group sharing one slope (the species of a multi-element plot: a
// common temperature, an intercept per species), fitted as robustLineFit does, with the
// pairwise slopes taken within groups. Groups are 0..groups-1; `intercepts` gets one value
// per group (NaN for a group without inliers). r2 is that of the fit on the inliers.
LineFit commonSlopeFit(const double* x, const double* y, const int* group, std::size_t n,
                       int groups, std::vector<double>& intercepts,
                       std::vector<char>* inlier = nullptr);

struct Temperature {
    double kT = std::numeric_limits<double>::quiet_NaN();  // eV; NaN: slope not negative
    double error = kT;                                     // eV, from the slope's standard error
};
// kT = -1 / slope and its error slopeError / slope^2.
Temperature temperatureOf(const LineFit& fit);

// Saha-Boltzmann plot of two stages of one element: the ion's points (stage + 1) are moved
// onto the neutral's line, x + E_ion and y - ln(S T^1.5 / ne) (S: plasma::sahaConstant,
// T in K), so one line through both gives T from a span of energies several eV wider.
// The shift depends on T: it is fitted again from the last temperature until kT changes
// by less than 1e-5 relative (at most 50 rounds; kT0 starts it). The partition functions
// cancel (the ion's ordinates are per its own U as the neutral's are). Group 0 of the
// points is the lower stage, group 1 the upper one.
struct SahaBoltzmann {
    LineFit fit;
    Temperature temperature;
    std::vector<double> x, y;  // the points as plotted (ion points shifted)
    std::vector<char> inlier;
    int rounds = 0;
};
SahaBoltzmann sahaBoltzmann(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<int>& stage, double ionizationEnergy, double ne,
                            double kT0);

// ---------------------------------------------------------------------------------------
// Electron density.

enum class LineProfile { Lorentzian, Voigt };

// The Stark (Lorentzian) FWHM inside a measured FWHM broadened by an instrument of FWHM
// `instrument`. Lorentzian: both profiles Lorentzian, widths add. Voigt: a Gaussian
// instrument, the measured width inverted through Olivero and Longbothum's approximation
// fV = 0.5346 fL + sqrt(0.2166 fL^2 + fG^2) (J. Quant. Spectrosc. Radiat. Transfer 17
// (1977) 233, within 0.02 %). NaN when the measured width does not exceed the
// instrument's or either is not finite.
double starkWidth(double measured, double instrument, LineProfile profile);

// A line whose Stark FWHM is w = width x (ne / referenceDensity)^exponent.
struct StarkParameter {
    int element = 0;
    int stage = 1;
    double wavelength = 0.0;  // nm (air)
    double width = 0.0;       // nm, FWHM at referenceDensity
    double exponent = 1.0;
    double referenceDensity = 1e16;  // cm^-3
    std::string source;
};
// The shipped table (see Plasma.cpp for the sources).
const std::vector<StarkParameter>& starkTable();
// The table's line of that element and stage nearest `wavelength` within `tolerance`, or
// null.
const StarkParameter* findStark(const std::vector<StarkParameter>& table, int element, int stage,
                                double wavelength, double tolerance);
// ne from a Stark FWHM; NaN for a width that is not positive.
double densityFromStark(const StarkParameter& line, double width);

// McWhirter's necessary criterion for LTE: ne >= 1.6e12 T^1/2 dE^3 [cm^-3], T in K, dE the
// largest energy gap of the transitions used [eV] (McWhirter 1965, in Plasma Diagnostic
// Techniques, Academic Press; as quoted by Cristoforetti et al., Spectrochim. Acta B 65
// (2010) 86).
double mcWhirterDensity(double kT, double energyGap);

// ---------------------------------------------------------------------------------------
// Calibration-free composition (closure equation; Ciucci et al., Appl. Spectrosc. 53 (1999)
// 960). Each species' Boltzmann intercept q_s = ln(F n_s / U_s(T)) with one factor F for
// the whole plasma, so n_s = U_s(T) exp(q_s) / F. An element's amount is the sum over its
// measured stages; a stage that was not measured is added from the Saha equation
// (n_II / n_I = S T^1.5 / ne U_II / U_I exp(-E_ion / kT)). Number amounts times atomic
// masses, divided by their sum (the closure: the measured elements make the whole) give
// the mass fractions.

struct SpeciesIntercept {
    int element = 0;
    int stage = 1;  // 1 or 2
    double intercept = 0.0;
};

// The electron density at which the Saha equation holds between the Boltzmann intercepts
// of the two stages of one element (q = ln(F n / U), so the partition functions cancel):
// ne = S T^1.5 exp(-E_ion / kT) exp(q_I - q_II). NaN for unusable inputs.
double sahaDensity(double neutralIntercept, double ionIntercept, double kT,
                   double ionizationEnergy);

struct ElementFraction {
    int element = 0;
    double numberFraction = 0.0;
    double massFraction = 0.0;
    double neutralShare = 0.0;  // share of its atoms in the neutral stage
};

// `masses` by atomic number; first ionization energies from ionizationEnergy(). Elements
// with no finite intercept, or without a positive mass, are left out; an empty result when
// none is left. Throws std::invalid_argument for kT or ne that is not positive.
std::vector<ElementFraction> closureComposition(const std::vector<SpeciesIntercept>& species,
                                                double kT, double ne,
                                                const PartitionFunctions& partition,
                                                const std::vector<double>& masses);

// Oxides of the rock-forming elements, as geochemists report them (iron as Fe2O3 total).
struct Oxide {
    int element = 0;
    int cations = 1;
    int oxygens = 1;
    const char* name = "";
};
const std::vector<Oxide>& oxideTable();
const Oxide* oxideOf(int element);

// Mass fractions recomputed as oxides: every element with an oxide gets oxide mass =
// element mass x (cations m + oxygens m_O) / (cations m); elements without one count as
// themselves; the result (by element, in the input's order) sums to 1. `rockFraction`
// gives each element's share of the whole sample (oxygen included), the way certified
// compositions list them.
struct OxideFraction {
    int element = 0;
    double oxideFraction = 0.0;
    double rockFraction = 0.0;
};
std::vector<OxideFraction> asOxides(const std::vector<ElementFraction>& fractions,
                                    const std::vector<double>& masses);

}  // namespace kernels
