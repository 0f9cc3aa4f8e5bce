#include "kernels/Plasma.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kernels/ElementIdentification.h"

namespace kernels {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int fitRounds = 10;
constexpr double cutDeviations = 3.0;
constexpr double madToDeviation = 1.4826;  // normal deviation per median absolute deviation

double medianOf(std::vector<double>& values) {
    if (values.empty())
        return nan;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(middle), values.end());
    double value = values[middle];
    if (values.size() % 2 == 0)
        value =
            (value + *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(middle))) /
            2.0;
    return value;
}

// Least squares with one slope and an intercept per group over the flagged points.
LineFit leastSquares(const double* x, const double* y, const int* group, std::size_t n, int groups,
                     const std::vector<char>& use, std::vector<double>& intercepts) {
    LineFit fit;
    std::vector<double> sx(std::size_t(groups), 0.0), sy(std::size_t(groups), 0.0);
    std::vector<std::size_t> count(std::size_t(groups), 0);
    for (std::size_t i = 0; i < n; ++i)
        if (use[i]) {
            const std::size_t g = std::size_t(group ? group[i] : 0);
            sx[g] += x[i];
            sy[g] += y[i];
            ++count[g];
        }
    double sxx = 0.0, sxy = 0.0;
    std::size_t used = 0;
    int active = 0;
    for (std::size_t g = 0; g < std::size_t(groups); ++g)
        if (count[g] > 0) {
            sx[g] /= double(count[g]);
            sy[g] /= double(count[g]);
            ++active;
        }
    for (std::size_t i = 0; i < n; ++i)
        if (use[i]) {
            const std::size_t g = std::size_t(group ? group[i] : 0);
            sxx += (x[i] - sx[g]) * (x[i] - sx[g]);
            sxy += (x[i] - sx[g]) * (y[i] - sy[g]);
            ++used;
        }
    fit.used = used;
    intercepts.assign(std::size_t(groups), nan);
    if (used < std::size_t(active) + 2 || !(sxx > 1e-12))
        return fit;
    fit.slope = sxy / sxx;
    double residual = 0.0, total = 0.0;
    for (std::size_t g = 0; g < std::size_t(groups); ++g)
        if (count[g] > 0)
            intercepts[g] = sy[g] - fit.slope * sx[g];
    // r2 against the one mean of all ordinates, as a plot of one line shows it.
    double meanY = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (use[i])
            meanY += y[i];
    meanY /= double(used);
    for (std::size_t i = 0; i < n; ++i)
        if (use[i]) {
            const std::size_t g = std::size_t(group ? group[i] : 0);
            const double r = y[i] - intercepts[g] - fit.slope * x[i];
            residual += r * r;
            total += (y[i] - meanY) * (y[i] - meanY);
        }
    const double dof = double(used) - double(active) - 1.0;
    const double variance = residual / dof;
    fit.slopeError = std::sqrt(variance / sxx);
    fit.r2 = total > 0.0 ? 1.0 - residual / total : 1.0;
    if (groups == 1) {
        fit.intercept = intercepts[0];
        fit.interceptError = std::sqrt(variance * (1.0 / double(used) + sx[0] * sx[0] / sxx));
    } else {
        fit.intercept = nan;
    }
    return fit;
}

LineFit robustFit(const double* x, const double* y, const int* group, std::size_t n, int groups,
                  std::vector<double>& intercepts, std::vector<char>* inlier) {
    std::vector<char> use(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const bool grouped = !group || (group[i] >= 0 && group[i] < groups);
        use[i] = grouped && std::isfinite(x[i]) && std::isfinite(y[i]) ? 1 : 0;
    }
    // Theil-Sen start: median of the slopes of pairs within a group.
    std::vector<double> slopes;
    for (std::size_t i = 0; i < n; ++i) {
        if (!use[i])
            continue;
        for (std::size_t j = i + 1; j < n; ++j)
            if (use[j] && (!group || group[i] == group[j]) && std::fabs(x[j] - x[i]) > 1e-6)
                slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
    }
    LineFit fit;
    intercepts.assign(std::size_t(groups), nan);
    if (slopes.empty()) {
        fit.used = std::size_t(std::count(use.begin(), use.end(), 1));
        if (inlier)
            *inlier = use;
        return fit;
    }
    const double start = medianOf(slopes);
    std::vector<double> offsets;
    for (int g = 0; g < groups; ++g) {
        offsets.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (use[i] && (!group || group[i] == g))
                offsets.push_back(y[i] - start * x[i]);
        intercepts[std::size_t(g)] = medianOf(offsets);
    }
    double low = INFINITY, high = -INFINITY;
    for (std::size_t i = 0; i < n; ++i)
        if (use[i]) {
            low = std::min(low, y[i]);
            high = std::max(high, y[i]);
        }
    const double floor = 1e-3 * (high - low);
    const std::vector<char> finite = use;
    double slope = start;
    std::vector<double> residuals;
    for (int round = 0; round < fitRounds; ++round) {
        residuals.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (finite[i])
                residuals.push_back(
                    std::fabs(y[i] - intercepts[std::size_t(group ? group[i] : 0)] - slope * x[i]));
        const double scale = std::max(madToDeviation * medianOf(residuals), floor);
        std::vector<char> next(n, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (finite[i]) {
                const double r =
                    y[i] - intercepts[std::size_t(group ? group[i] : 0)] - slope * x[i];
                next[i] = std::fabs(r) <= cutDeviations * scale ? 1 : 0;
            }
        const bool settled = round > 0 && next == use;
        use = next;
        std::vector<double> trial;
        fit = leastSquares(x, y, group, n, groups, use, trial);
        if (!std::isfinite(fit.slope))
            break;
        slope = fit.slope;
        for (std::size_t g = 0; g < std::size_t(groups); ++g)
            if (std::isfinite(trial[g]))
                intercepts[g] = trial[g];
        if (settled)
            break;
    }
    if (inlier)
        *inlier = use;
    return fit;
}

}  // namespace

// ---------------------------------------------------------------------------------------

PartitionFunctions::PartitionFunctions(const LineCatalogue& catalogue) {
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const CatalogueLine& line = catalogue.line(i);
        if (line.gi > 0.0 && line.ei >= 0.0 && line.ek > 0.0 && line.gk > 0.0) {
            addLevel(line.element, line.ionization, line.ei, line.gi);
            addLevel(line.element, line.ionization, line.ek, line.gk);
        }
    }
}

void PartitionFunctions::addLevel(int element, int stage, double energy, double weight) {
    if (!(energy >= 0.0) || !(weight > 0.0) || !std::isfinite(energy))
        return;
    std::vector<Level>& levels = table[{element, stage}];
    for (const Level& level : levels)
        if (std::fabs(level.energy - energy) < 1e-4 && level.weight == weight)
            return;
    levels.push_back({energy, weight});
}

double PartitionFunctions::value(int element, int stage, double kT) const {
    const auto found = table.find({element, stage});
    if (found == table.end() || found->second.empty() || !(kT > 0.0))
        return 1.0;
    double sum = 0.0;
    for (const Level& level : found->second)
        sum += level.weight * std::exp(-level.energy / kT);
    return sum;
}

std::size_t PartitionFunctions::levels(int element, int stage) const {
    const auto found = table.find({element, stage});
    return found == table.end() ? 0 : found->second.size();
}

// ---------------------------------------------------------------------------------------

double boltzmannOrdinate(double intensity, double wavelength, double gk, double aki) {
    if (!(intensity > 0.0) || !(wavelength > 0.0) || !(gk > 0.0) || !(aki > 0.0) ||
        !std::isfinite(intensity) || !std::isfinite(wavelength) || !std::isfinite(gk * aki))
        return nan;
    return std::log(intensity * wavelength / (gk * aki));
}

LineFit robustLineFit(const double* x, const double* y, std::size_t n, std::vector<char>* inlier) {
    std::vector<double> intercepts;
    return robustFit(x, y, nullptr, n, 1, intercepts, inlier);
}

LineFit commonSlopeFit(const double* x, const double* y, const int* group, std::size_t n,
                       int groups, std::vector<double>& intercepts, std::vector<char>* inlier) {
    if (groups < 1) {
        intercepts.clear();
        if (inlier)
            inlier->assign(n, 0);
        return {};
    }
    return robustFit(x, y, group, n, groups, intercepts, inlier);
}

Temperature temperatureOf(const LineFit& fit) {
    Temperature t;
    if (fit.slope < 0.0 && std::isfinite(fit.slope)) {
        t.kT = -1.0 / fit.slope;
        t.error = fit.slopeError / (fit.slope * fit.slope);
    }
    return t;
}

SahaBoltzmann sahaBoltzmann(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<int>& stage, double ionizationEnergy, double ne,
                            double kT0) {
    SahaBoltzmann result;
    const std::size_t n = std::min({x.size(), y.size(), stage.size()});
    double kT = kT0;
    result.x.resize(n);
    result.y.resize(n);
    if (!(ne > 0.0) || !(kT0 > 0.0))
        return result;
    for (int round = 1; round <= 50; ++round) {
        result.rounds = round;
        const double shift =
            std::log(plasma::sahaConstant * std::pow(kT * plasma::kelvinPerElectronvolt, 1.5) / ne);
        for (std::size_t i = 0; i < n; ++i) {
            const bool ion = stage[i] == 1;
            result.x[i] = ion ? x[i] + ionizationEnergy : x[i];
            result.y[i] = ion ? y[i] - shift : y[i];
        }
        result.fit = robustLineFit(result.x.data(), result.y.data(), n, &result.inlier);
        result.temperature = temperatureOf(result.fit);
        const double next = result.temperature.kT;
        // A fit without a falling line has no temperature to go on with.
        if (!(next > 0.0) || next > 100.0)
            break;
        const bool settled = std::fabs(next - kT) < 1e-5 * kT;
        kT = next;
        if (settled)
            break;
    }
    return result;
}

// ---------------------------------------------------------------------------------------

double starkWidth(double measured, double instrument, LineProfile profile) {
    if (!std::isfinite(measured) || !std::isfinite(instrument) || instrument < 0.0 ||
        !(measured > instrument))
        return nan;
    if (profile == LineProfile::Lorentzian)
        return measured - instrument;
    // (fV - a fL)^2 = b fL^2 + fG^2, solved for the root with fL <= fV.
    const double a = 0.5346, b = 0.2166;
    const double qa = a * a - b, qb = -2.0 * a * measured,
                 qc = measured * measured - instrument * instrument;
    const double discriminant = qb * qb - 4.0 * qa * qc;
    if (discriminant < 0.0)
        return nan;
    return (-qb - std::sqrt(discriminant)) / (2.0 * qa);
}

const std::vector<StarkParameter>& starkTable() {
    // Hydrogen Balmer lines, whose Stark widths hardly depend on the temperature: fits to
    // computer-simulated profiles (ion dynamics included) of M. A. Gigosos, M. A. Gonzalez,
    // V. Cardenoso, Spectrochim. Acta B 58 (2003) 1489: FWHM(H-alpha) = 1.098 nm x
    // (ne / 1e23 m^-3)^0.67965, FWHM(H-beta) = 4.800 nm x (ne / 1e23 m^-3)^0.68116.
    static const std::vector<StarkParameter> table = {
        {1, 1, 656.279, 1.098, 0.67965, 1e17,
         "Gigosos, Gonzalez, Cardenoso, Spectrochim. Acta B 58 (2003) 1489"},
        {1, 1, 486.135, 4.800, 0.68116, 1e17,
         "Gigosos, Gonzalez, Cardenoso, Spectrochim. Acta B 58 (2003) 1489"},
    };
    return table;
}

const StarkParameter* findStark(const std::vector<StarkParameter>& table, int element, int stage,
                                double wavelength, double tolerance) {
    const StarkParameter* best = nullptr;
    for (const StarkParameter& line : table) {
        const double distance = std::fabs(line.wavelength - wavelength);
        if (line.element == element && line.stage == stage && distance <= tolerance &&
            (!best || distance < std::fabs(best->wavelength - wavelength)))
            best = &line;
    }
    return best;
}

double densityFromStark(const StarkParameter& line, double width) {
    if (!(width > 0.0) || !(line.width > 0.0) || !(line.exponent > 0.0) || !std::isfinite(width))
        return nan;
    return line.referenceDensity * std::pow(width / line.width, 1.0 / line.exponent);
}

double mcWhirterDensity(double kT, double energyGap) {
    if (!(kT > 0.0) || !std::isfinite(energyGap))
        return nan;
    const double gap = std::fabs(energyGap);
    return 1.6e12 * std::sqrt(kT * plasma::kelvinPerElectronvolt) * gap * gap * gap;
}

// ---------------------------------------------------------------------------------------

double sahaDensity(double neutralIntercept, double ionIntercept, double kT,
                   double ionizationEnergy) {
    if (!(kT > 0.0) || !(ionizationEnergy > 0.0) || !std::isfinite(neutralIntercept) ||
        !std::isfinite(ionIntercept))
        return nan;
    return plasma::sahaConstant * std::pow(kT * plasma::kelvinPerElectronvolt, 1.5) *
           std::exp(-ionizationEnergy / kT + neutralIntercept - ionIntercept);
}

std::vector<ElementFraction> closureComposition(const std::vector<SpeciesIntercept>& species,
                                                double kT, double ne,
                                                const PartitionFunctions& partition,
                                                const std::vector<double>& masses) {
    if (!(kT > 0.0) || !std::isfinite(kT))
        throw std::invalid_argument("the temperature is not positive");
    if (!(ne > 0.0) || !std::isfinite(ne))
        throw std::invalid_argument("the electron density is not positive");
    // Amounts n_s F per element and stage (1, 2), from the intercepts.
    std::map<int, std::pair<double, double>> amounts;
    std::map<int, std::pair<bool, bool>> measured;
    for (const SpeciesIntercept& s : species) {
        if (!std::isfinite(s.intercept) || (s.stage != 1 && s.stage != 2))
            continue;
        const std::size_t z = std::size_t(s.element);
        if (s.element < 1 || z >= masses.size() || !(masses[z] > 0.0))
            continue;
        const double n = partition.value(s.element, s.stage, kT) * std::exp(s.intercept);
        if (s.stage == 1) {
            amounts[s.element].first += n;
            measured[s.element].first = true;
        } else {
            amounts[s.element].second += n;
            measured[s.element].second = true;
        }
    }
    std::vector<ElementFraction> result;
    double numberSum = 0.0, massSum = 0.0;
    for (auto& [element, amount] : amounts) {
        const auto [neutral, ion] = measured[element];
        if (!neutral || !ion) {
            const double energy = ionizationEnergy(element);
            // ion / neutral by the Saha equation; an element without a tabulated ionization
            // energy counts its measured stage alone.
            const double ratio = energy > 0.0
                                     ? plasma::sahaConstant *
                                           std::pow(kT * plasma::kelvinPerElectronvolt, 1.5) / ne *
                                           partition.value(element, 2, kT) /
                                           partition.value(element, 1, kT) * std::exp(-energy / kT)
                                     : 0.0;
            if (neutral)
                amount.second = amount.first * ratio;
            else
                amount.first = ratio > 0.0 ? amount.second / ratio : 0.0;
        }
        ElementFraction f;
        f.element = element;
        f.numberFraction = amount.first + amount.second;
        f.neutralShare = f.numberFraction > 0.0 ? amount.first / f.numberFraction : 0.0;
        f.massFraction = f.numberFraction * masses[std::size_t(element)];
        if (!(f.numberFraction > 0.0) || !std::isfinite(f.massFraction))
            continue;
        numberSum += f.numberFraction;
        massSum += f.massFraction;
        result.push_back(f);
    }
    for (ElementFraction& f : result) {
        f.numberFraction /= numberSum;
        f.massFraction /= massSum;
    }
    return result;
}

const std::vector<Oxide>& oxideTable() {
    // The oxides of the major and minor elements of silicate rocks, as the USGS certificates
    // and Jochum et al. (Geostand. Geoanal. Res. 40 (2016) 333) list them; iron as Fe2O3T.
    static const std::vector<Oxide> table = {
        {3, 2, 1, "Li2O"},   {4, 1, 1, "BeO"},    {5, 2, 3, "B2O3"},   {11, 2, 1, "Na2O"},
        {12, 1, 1, "MgO"},   {13, 2, 3, "Al2O3"}, {14, 1, 2, "SiO2"},  {15, 2, 5, "P2O5"},
        {19, 2, 1, "K2O"},   {20, 1, 1, "CaO"},   {22, 1, 2, "TiO2"},  {23, 2, 3, "V2O3"},
        {24, 2, 3, "Cr2O3"}, {25, 1, 1, "MnO"},   {26, 2, 3, "Fe2O3"}, {27, 1, 1, "CoO"},
        {28, 1, 1, "NiO"},   {29, 1, 1, "CuO"},   {30, 1, 1, "ZnO"},   {37, 2, 1, "Rb2O"},
        {38, 1, 1, "SrO"},   {40, 1, 2, "ZrO2"},  {56, 1, 1, "BaO"},
    };
    return table;
}

const Oxide* oxideOf(int element) {
    for (const Oxide& oxide : oxideTable())
        if (oxide.element == element)
            return &oxide;
    return nullptr;
}

std::vector<OxideFraction> asOxides(const std::vector<ElementFraction>& fractions,
                                    const std::vector<double>& masses) {
    std::vector<OxideFraction> result;
    double sum = 0.0;
    for (const ElementFraction& f : fractions) {
        OxideFraction o;
        o.element = f.element;
        const Oxide* oxide = oxideOf(f.element);
        const double m =
            std::size_t(f.element) < masses.size() ? masses[std::size_t(f.element)] : 0.0;
        const double factor =
            oxide && m > 0.0
                ? (oxide->cations * m + oxide->oxygens * plasma::oxygenMass) / (oxide->cations * m)
                : 1.0;
        o.oxideFraction = f.massFraction * factor;
        o.rockFraction = f.massFraction;  // the element's mass, divided by the total below
        sum += o.oxideFraction;
        result.push_back(o);
    }
    if (sum > 0.0)
        for (OxideFraction& o : result) {
            o.oxideFraction /= sum;
            o.rockFraction /= sum;
        }
    return result;
}

}  // namespace kernels
