// Plasma diagnostics: hand-checked fits, widths and partition functions, and synthetic LTE
// line lists computed from the shipped NIST line list at a known temperature, density and
// composition (a basalt), from which the temperature and the composition must come back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "kernels/ElementIdentification.h"
#include "kernels/Plasma.h"

namespace {

using namespace kernels;

const LineCatalogue& nist() {
    static const LineCatalogue catalogue = [] {
        std::ifstream file(SGRAPH_NIST_LINES_CSV);
        std::vector<CatalogueLine> lines;
        std::string text;
        std::getline(file, text);  // header
        while (std::getline(file, text)) {
            std::vector<std::string> fields;
            std::stringstream row(text);
            std::string field;
            while (std::getline(row, field, ','))
                fields.push_back(field);
            fields.resize(21);
            auto number = [](const std::string& s) {
                return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr);
            };
            CatalogueLine line;
            line.element = std::stoi(fields[1]);
            line.ionization = std::stoi(fields[2]);
            line.wavelength = number(fields[3]);
            line.aki = number(fields[5]);
            line.ei = number(fields[9]);
            line.ek = number(fields[10]);
            line.gi = number(fields[13]);
            line.gk = number(fields[14]);
            lines.push_back(line);
        }
        return LineCatalogue(std::move(lines));
    }();
    return catalogue;
}

// Standard atomic weights (IUPAC) of the elements the tests use.
std::vector<double> masses() {
    std::vector<double> m(128, 0.0);
    m[8] = 15.999;
    m[11] = 22.990;
    m[12] = 24.305;
    m[13] = 26.982;
    m[14] = 28.085;
    m[19] = 39.098;
    m[20] = 40.078;
    m[22] = 47.867;
    m[25] = 54.938;
    m[26] = 55.845;
    return m;
}

struct SyntheticLine {
    int element, stage;
    double wavelength, gk, aki, ek, intensity;
};

// The optically thin LTE lines of a plasma of the given mass fractions at kT and ne: per
// species `perSpecies` lines (with Aki, gk, Ek and the lower level) between 250 and 850 nm,
// intensity n_s / U_s gk Aki / lambda exp(-Ek / kT) times 1 + `noise` x a normal deviate.
std::vector<SyntheticLine> lteLines(const std::map<int, double>& composition, double kT, double ne,
                                    std::size_t perSpecies, double noise, unsigned seed) {
    const LineCatalogue& catalogue = nist();
    const PartitionFunctions partition(catalogue);
    const std::vector<double> m = masses();
    std::mt19937 random(seed);
    std::normal_distribution<double> deviate(0.0, 1.0);
    std::vector<SyntheticLine> result;
    for (const auto& [element, fraction] : composition) {
        const double atoms = fraction / m[std::size_t(element)];
        const double ratio = plasma::sahaConstant *
                             std::pow(kT * plasma::kelvinPerElectronvolt, 1.5) / ne *
                             partition.value(element, 2, kT) / partition.value(element, 1, kT) *
                             std::exp(-ionizationEnergy(element) / kT);
        for (int stage = 1; stage <= 2; ++stage) {
            const double n = stage == 1 ? atoms / (1 + ratio) : atoms * ratio / (1 + ratio);
            const double u = partition.value(element, stage, kT);
            std::vector<SyntheticLine> lines;
            for (std::size_t i = 0; i < catalogue.size(); ++i) {
                const CatalogueLine& l = catalogue.line(i);
                if (l.element != element || l.ionization != stage || l.wavelength < 250 ||
                    l.wavelength > 850 || !(l.aki > 0) || !(l.gk > 0) || !(l.ek > 0) || !(l.gi > 0))
                    continue;
                const double e = n / u * l.gk * l.aki / l.wavelength * std::exp(-l.ek / kT);
                lines.push_back({element, stage, l.wavelength, l.gk, l.aki, l.ek, e});
            }
            std::sort(lines.begin(), lines.end(),
                      [](const auto& a, const auto& b) { return a.intensity > b.intensity; });
            // As an analyst picks them: the strongest of each 0.5 eV of upper energy in
            // turn, among the lines within a factor 300 of the strongest (detectable).
            std::map<int, std::vector<SyntheticLine>> bins;
            for (const SyntheticLine& line : lines)
                if (line.intensity > lines.front().intensity / 300)
                    bins[int(line.ek / 0.5)].push_back(line);
            std::vector<SyntheticLine> picked;
            for (std::size_t rank = 0; picked.size() < perSpecies; ++rank) {
                const std::size_t before = picked.size();
                for (const auto& [bin, members] : bins)
                    if (rank < members.size() && picked.size() < perSpecies)
                        picked.push_back(members[rank]);
                if (picked.size() == before)
                    break;
            }
            for (SyntheticLine& line : picked) {
                line.intensity *= std::max(0.05, 1.0 + noise * deviate(random));
                result.push_back(line);
            }
        }
    }
    return result;
}

// BHVO-2 (USGS certificate), oxygen included as the balance of the oxides.
const std::map<int, double> basalt = {{14, 0.2333}, {13, 0.0714}, {26, 0.0861},
                                      {20, 0.0815}, {12, 0.0436}, {11, 0.0165},
                                      {22, 0.0164}, {19, 0.0043}, {25, 0.0013}};

TEST(PlasmaFit, RobustLineIgnoresOutliersAndReportsUncertainty) {
    std::mt19937 random(7);
    std::normal_distribution<double> deviate(0.0, 0.05);
    std::vector<double> x, y;
    for (int i = 0; i < 30; ++i) {
        x.push_back(2.0 + 0.15 * i);
        y.push_back(3.0 - x.back() / 0.8 + deviate(random));
    }
    // Self-absorbed lines fall far below their line; one misassigned line far above.
    y[0] -= 2.0;
    y[1] -= 1.5;
    y[15] += 3.0;
    y[20] = std::nan("");
    std::vector<char> inlier;
    const LineFit fit = robustLineFit(x.data(), y.data(), x.size(), &inlier);
    EXPECT_NEAR(temperatureOf(fit).kT, 0.8, 0.02);
    EXPECT_FALSE(inlier[0]);
    EXPECT_FALSE(inlier[1]);
    EXPECT_FALSE(inlier[15]);
    EXPECT_FALSE(inlier[20]);
    EXPECT_GE(fit.used, 24u);
    EXPECT_GT(fit.r2, 0.98);
    // The uncertainty covers the scatter: 0.05 noise over a 4.35 eV span of 26 points
    // gives a slope error near 0.05 / (4.35 / sqrt(12) sqrt(26)) = 0.0078.
    EXPECT_NEAR(fit.slopeError, 0.0078, 0.003);
    EXPECT_NEAR(temperatureOf(fit).error, 0.0078 * 0.64, 0.002);

    // Exact points: no error, R2 of 1, the intercept as drawn.
    const double ex[] = {1, 2, 3, 4};
    const double ey[] = {5, 3, 1, -1};
    const LineFit exact = robustLineFit(ex, ey, 4);
    EXPECT_DOUBLE_EQ(exact.slope, -2.0);
    EXPECT_DOUBLE_EQ(exact.intercept, 7.0);
    EXPECT_NEAR(exact.slopeError, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(exact.r2, 1.0);

    // Too few or coincident points: no fit.
    const double one[] = {1, 1, 1};
    EXPECT_TRUE(std::isnan(robustLineFit(one, ey, 3).slope));
    EXPECT_TRUE(std::isnan(robustLineFit(ex, ey, 2).slope));
    EXPECT_TRUE(std::isnan(temperatureOf(robustLineFit(ex, ex, 4)).kT));  // rising: no T
}

TEST(PlasmaFit, CommonSlopeKeepsOneInterceptPerGroup) {
    const double x[] = {1, 2, 3, 1.5, 2.5, 3.5, 4.5};
    const int g[] = {0, 0, 0, 1, 1, 1, 1};
    double y[7];
    for (int i = 0; i < 7; ++i)
        y[i] = (g[i] == 0 ? 4.0 : -1.0) - x[i];
    std::vector<double> intercepts;
    const LineFit fit = commonSlopeFit(x, y, g, 7, 3, intercepts);
    EXPECT_NEAR(fit.slope, -1.0, 1e-12);
    ASSERT_EQ(intercepts.size(), 3u);
    EXPECT_NEAR(intercepts[0], 4.0, 1e-12);
    EXPECT_NEAR(intercepts[1], -1.0, 1e-12);
    EXPECT_TRUE(std::isnan(intercepts[2]));  // a group without points
}

TEST(PlasmaPartition, SumsTheLevelsOnce) {
    PartitionFunctions u;
    u.addLevel(26, 1, 0.0, 9);
    u.addLevel(26, 1, 1.0, 7);
    u.addLevel(26, 1, 1.00001, 7);  // the same level from another line
    u.addLevel(26, 1, -1.0, 3);     // unreadable: ignored
    EXPECT_NEAR(u.value(26, 1, 0.5), 9 + 7 * std::exp(-2.0), 1e-12);
    EXPECT_EQ(u.levels(26, 1), 2u);
    EXPECT_DOUBLE_EQ(u.value(26, 2, 1.0), 1.0);  // no levels: a bare ground level
    // From the line list: a cold Fe I plasma is in its ground level (a5D4, g = 9); U grows
    // with the temperature as the excited levels fill.
    const PartitionFunctions listed(nist());
    EXPECT_NEAR(listed.value(26, 1, 0.005), 9.0, 0.01);
    EXPECT_GT(listed.value(26, 1, 1.0), 2 * listed.value(26, 1, 0.5));
    EXPECT_GT(listed.levels(14, 1), 20u);
}

TEST(PlasmaStark, WidthDensityAndMcWhirter) {
    // Forward Voigt widths (Olivero and Longbothum) of known Lorentzian parts come back.
    struct Case {
        double lorentz, instrument;
    } cases[] = {{0.2, 0.1}, {0.05, 0.2}, {1.0, 0.0}, {0.3, 0.3}};
    for (const Case& c : cases) {
        const double voigt = 0.5346 * c.lorentz + std::sqrt(0.2166 * c.lorentz * c.lorentz +
                                                            c.instrument * c.instrument);
        EXPECT_NEAR(starkWidth(voigt, c.instrument, LineProfile::Voigt), c.lorentz, 1e-9)
            << c.lorentz << " " << c.instrument;
        EXPECT_NEAR(starkWidth(c.lorentz + c.instrument, c.instrument, LineProfile::Lorentzian),
                    c.lorentz, 1e-12);
    }
    EXPECT_TRUE(std::isnan(starkWidth(0.1, 0.2, LineProfile::Voigt)));  // narrower than the slit
    EXPECT_TRUE(std::isnan(starkWidth(0.1, 0.1, LineProfile::Lorentzian)));
    EXPECT_TRUE(std::isnan(starkWidth(std::nan(""), 0.1, LineProfile::Voigt)));

    // H-alpha: 1.098 nm at 1e17 cm^-3; synthetic measured widths at 3e16 through a 0.15 nm
    // instrument with 5 % width noise stay within 20 %.
    const StarkParameter* h = findStark(starkTable(), 1, 1, 656.28, 0.05);
    ASSERT_NE(h, nullptr);
    EXPECT_NEAR(densityFromStark(*h, 1.098), 1e17, 1e9);
    const double ne = 3e16;
    const double lorentz = 1.098 * std::pow(ne / 1e17, 0.67965);
    for (double error : {-0.05, 0.0, 0.05}) {
        const double measured =
            (0.5346 * lorentz + std::sqrt(0.2166 * lorentz * lorentz + 0.15 * 0.15)) * (1 + error);
        const double found = densityFromStark(*h, starkWidth(measured, 0.15, LineProfile::Voigt));
        EXPECT_NEAR(found / ne, 1.0, 0.2) << error;
    }
    EXPECT_EQ(findStark(starkTable(), 1, 1, 600.0, 0.05), nullptr);
    EXPECT_TRUE(std::isnan(densityFromStark(*h, 0.0)));

    // 1.6e12 x sqrt(11604.5 K) x 3^3 = 4.654e15 cm^-3.
    EXPECT_NEAR(mcWhirterDensity(1.0, 3.0), 4.654e15, 0.001e15);
    EXPECT_TRUE(std::isnan(mcWhirterDensity(0.0, 3.0)));
}

TEST(PlasmaSynthetic, BoltzmannAndSahaBoltzmannFindTheTemperature) {
    for (double kT : {0.7, 1.0, 1.3}) {
        const auto lines = lteLines({{26, 1.0}}, kT, 1e17, 25, 0.05, 11);
        std::vector<double> x, y, xi, yi;
        std::vector<int> stage;
        for (const SyntheticLine& l : lines) {
            const double ordinate = boltzmannOrdinate(l.intensity, l.wavelength, l.gk, l.aki);
            if (l.stage == 1) {
                xi.push_back(l.ek);
                yi.push_back(ordinate);
            }
            x.push_back(l.ek);
            y.push_back(ordinate);
            stage.push_back(l.stage - 1);
        }
        const Temperature neutral = temperatureOf(robustLineFit(xi.data(), yi.data(), xi.size()));
        EXPECT_NEAR(neutral.kT / kT, 1.0, 0.05) << kT;
        EXPECT_GT(neutral.error, 0.0);
        const SahaBoltzmann both = sahaBoltzmann(x, y, stage, ionizationEnergy(26), 1e17, 1.0);
        EXPECT_NEAR(both.temperature.kT / kT, 1.0, 0.05) << kT;
        // A wider span of energies: a smaller error than the neutral lines' alone.
        EXPECT_LT(both.temperature.error, neutral.error);
        EXPECT_GT(both.fit.r2, 0.95);
    }
}

TEST(PlasmaSynthetic, ClosureGivesTheBasaltComposition) {
    const double kT = 0.9, ne = 5e16;
    const auto lines = lteLines(basalt, kT, ne, 12, 0.05, 3);
    // Species as groups of one Boltzmann plot with a common slope.
    std::map<std::pair<int, int>, int> groups;
    std::vector<double> x, y;
    std::vector<int> g;
    for (const SyntheticLine& l : lines) {
        auto [it, added] = groups.try_emplace({l.element, l.stage}, int(groups.size()));
        x.push_back(l.ek);
        y.push_back(boltzmannOrdinate(l.intensity, l.wavelength, l.gk, l.aki));
        g.push_back(it->second);
    }
    std::vector<double> intercepts;
    const LineFit fit =
        commonSlopeFit(x.data(), y.data(), g.data(), x.size(), int(groups.size()), intercepts);
    const double found = temperatureOf(fit).kT;
    EXPECT_NEAR(found / kT, 1.0, 0.05);
    std::vector<SpeciesIntercept> species;
    for (const auto& [key, index] : groups)
        species.push_back({key.first, key.second, intercepts[std::size_t(index)]});
    // The Saha balance of each element measured in both stages gives ne back.
    for (int element : {12, 14, 20, 22, 26}) {
        SCOPED_TRACE(element);
        const double density = sahaDensity(intercepts[std::size_t(groups.at({element, 1}))],
                                           intercepts[std::size_t(groups.at({element, 2}))], found,
                                           ionizationEnergy(element));
        EXPECT_NEAR(density / ne, 1.0, 0.2);
    }
    EXPECT_TRUE(std::isnan(sahaDensity(1.0, 1.0, 0.0, 7.9)));
    const PartitionFunctions partition(nist());
    const auto fractions = closureComposition(species, found, ne, partition, masses());
    double sum = 0.0, oxygenFree = 0.0;
    for (const auto& [element, w] : basalt)
        oxygenFree += w;
    ASSERT_EQ(fractions.size(), basalt.size());
    for (const ElementFraction& f : fractions) {
        sum += f.massFraction;
        const double expected = basalt.at(f.element) / oxygenFree;
        EXPECT_NEAR(100 * f.massFraction, 100 * expected, 1.0) << f.element;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);

    // As oxides: the rock fractions are the certified ones (oxygen as the oxides' balance;
    // BHVO-2's oxides sum to about 99.5 %, so within a tenth of that of each element).
    const auto oxides = asOxides(fractions, masses());
    double oxideSum = 0.0;
    for (const OxideFraction& o : oxides) {
        oxideSum += o.oxideFraction;
        EXPECT_NEAR(100 * o.rockFraction, 100 * basalt.at(o.element), 1.0) << o.element;
    }
    EXPECT_NEAR(oxideSum, 1.0, 1e-12);
}

TEST(PlasmaComposition, EdgeCases) {
    const PartitionFunctions none;
    const std::vector<double> m = masses();
    EXPECT_THROW(closureComposition({{14, 1, 0.0}}, 0.0, 1e17, none, m), std::invalid_argument);
    EXPECT_THROW(closureComposition({{14, 1, 0.0}}, 1.0, -1, none, m), std::invalid_argument);
    EXPECT_TRUE(closureComposition({}, 1.0, 1e17, none, m).empty());
    // Unknown mass or a NaN intercept: left out; the rest still sums to 1.
    const auto f =
        closureComposition({{14, 1, 0.0}, {99, 1, 0.0}, {26, 1, std::nan("")}}, 1.0, 1e17, none, m);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_DOUBLE_EQ(f[0].massFraction, 1.0);
    // SiO2 alone: the rock holds 28.085 / 60.083 silicon.
    const auto o = asOxides(f, m);
    EXPECT_NEAR(o[0].rockFraction, 28.085 / (28.085 + 2 * 15.999), 1e-12);
}

}  // namespace
