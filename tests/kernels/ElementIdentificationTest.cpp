// Element identification: hand-built catalogues for the model and the sharing of peaks,
// and synthetic spectra built from the shipped NIST line list (known elements, a known
// offset, wavelength noise and spurious peaks) for the ranking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "kernels/ElementIdentification.h"

namespace {

using kernels::CatalogueLine;
using kernels::ElementIdentifier;
using kernels::ElementScore;
using kernels::IdentificationSettings;
using kernels::LineCatalogue;
using kernels::ObservedPeak;

CatalogueLine physicsLine(double wavelength, int element, int ionization, double gk, double aki,
                          double ek) {
    CatalogueLine line;
    line.wavelength = wavelength;
    line.element = element;
    line.ionization = ionization;
    line.gk = gk;
    line.aki = aki;
    line.ek = ek;
    return line;
}

const ElementScore* scoreOf(const std::vector<ElementScore>& scores, int element) {
    for (const ElementScore& s : scores)
        if (s.element == element)
            return &s;
    return nullptr;
}

int rankOf(const std::vector<ElementScore>& scores, int element) {
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (scores[i].element == element)
            return int(i) + 1;
    return 1000;
}

TEST(ElementIdentificationModel, StrengthFollowsBoltzmannAndSaha) {
    const double kT = 1.0;
    std::vector<CatalogueLine> lines = {
        physicsLine(400.0, 26, 1, 10, 1e7, 3.0),
        physicsLine(500.0, 26, 1, 10, 1e7, 4.0),  // one eV higher, longer wavelength
        physicsLine(300.0, 26, 2, 10, 1e7, 3.0),  // the ion's copy of the 400 nm line at 300
    };
    // Intensity-only lines take their species' scale: the computed line has intensity 100
    // and emissivity e, so an intensity-50 line gets e / 2.
    lines.push_back(physicsLine(600.0, 26, 1, 10, 1e7, 3.0));
    lines.back().intensity = 100;
    CatalogueLine rated;
    rated.wavelength = 610.0;
    rated.element = 26;
    rated.ionization = 1;
    rated.intensity = 50;
    lines.push_back(rated);
    const LineCatalogue catalogue(lines);
    IdentificationSettings settings;
    settings.temperature = kT;
    settings.temperatureSpread = 0.0;
    const ElementIdentifier identifier(catalogue, settings);
    auto strengthAt = [&](double wavelength) {
        for (std::size_t i = 0; i < catalogue.size(); ++i)
            if (catalogue.line(i).wavelength == wavelength)
                return identifier.strength(i);
        return -1.0;
    };
    EXPECT_NEAR(strengthAt(500.0) / strengthAt(400.0), 400.0 / 500.0 * std::exp(-1.0), 1e-9);
    // Saha at 1 eV, 1e17 cm^-3, 7.902 eV: n_II / n_I = 4.8294e15 * 11604.5^1.5 / 1e17 *
    // exp(-7.902) = 22.3; the ion line is also at a shorter wavelength (400 / 300).
    EXPECT_NEAR(strengthAt(300.0) / strengthAt(400.0) / (400.0 / 300.0), 22.3, 0.1);
    EXPECT_NEAR(strengthAt(610.0) / strengthAt(600.0), 0.5, 1e-9);
}

// Over a range of temperatures each line keeps its mean share of its element's strongest
// line: the neutral line an ion line outshines at the centre still counts, as it does in
// the cooling plasma.
TEST(ElementIdentificationModel, StrengthOverTheCoolingPlasma) {
    const std::vector<CatalogueLine> lines = {
        physicsLine(288.0, 14, 1, 3, 2e8, 5.08),  // a neutral line, 8.15 eV to ionize
        physicsLine(233.0, 14, 2, 6, 5e8, 5.32),  // an ion line
    };
    const LineCatalogue catalogue(lines);
    auto shares = [&](double kT, double spread) {
        IdentificationSettings settings;
        settings.temperature = kT;
        settings.temperatureSpread = spread;
        const ElementIdentifier identifier(catalogue, settings);
        const double neutral = identifier.strength(1), ion = identifier.strength(0);
        const double top = std::max(neutral, ion);
        return std::make_pair(neutral / top, ion / top);  // catalogue order: by wavelength
    };
    const auto [neutralAt1, ionAt1] = shares(1.0, 0.0);
    EXPECT_EQ(ionAt1, 1.0);
    EXPECT_LT(neutralAt1, 0.1);  // below the default detection fraction at 1 eV alone
    // Four temperatures from 0.6 to 1.4 eV, each scaled to its strongest line, averaged.
    double neutral = 0.0, ion = 0.0;
    for (double kT : {0.6, 0.6 + 0.8 / 3.0, 0.6 + 1.6 / 3.0, 1.4}) {
        const auto [n, i] = shares(kT, 0.0);
        neutral += n / 4.0;
        ion += i / 4.0;
    }
    const auto [spreadNeutral, spreadIon] = shares(1.0, 0.4);
    EXPECT_NEAR(spreadNeutral, neutral / std::max(neutral, ion), 1e-9);
    EXPECT_NEAR(spreadIon, ion / std::max(neutral, ion), 1e-9);
    EXPECT_GT(spreadNeutral, 0.1);
}

// The jumps of an axis between spectrometers: midpoints of steps over 4 times the local
// median step; none on an even or a falling axis.
TEST(ElementIdentificationModel, SpectrometerBreaks) {
    auto axis = [](std::vector<std::pair<double, int>> pieces) {  // (start, channels)
        std::vector<float> out;
        for (const auto& [start, n] : pieces)
            for (int i = 0; i < n; ++i)
                out.push_back(float(start + 0.05 * i));
        return out;
    };
    const struct {
        const char* name;
        std::vector<float> axis;
        std::vector<double> breaks;
    } cases[] = {
        {"one piece", axis({{240.0, 400}}), {}},
        {"three pieces", axis({{240.0, 400}, {270.0, 400}, {300.0, 400}}), {264.975, 294.975}},
        {"overlap", axis({{240.0, 400}, {250.0, 400}}), {}},  // not ascending
        {"too short", {1.0f, 2.0f}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> breaks = kernels::spectrometerBreaks(c.axis);
        ASSERT_EQ(breaks.size(), c.breaks.size());
        for (std::size_t i = 0; i < breaks.size(); ++i)
            EXPECT_NEAR(breaks[i], c.breaks[i], 0.03);
    }
}

TEST(ElementIdentificationModel, PriorWeights) {
    EXPECT_EQ(kernels::defaultPrior(26), 1.0);
    EXPECT_EQ(kernels::defaultPrior(18), 0.5);
    EXPECT_EQ(kernels::defaultPrior(43), 0.1);
    EXPECT_EQ(kernels::defaultPrior(86), 0.1);
    EXPECT_EQ(kernels::defaultPrior(92), 1.0);
    EXPECT_EQ(kernels::defaultPrior(0), 0.0);
}

// Element 1 ("A") has three equal lines; element 2 ("B") three, one of them on A's
// 400 nm line. Peaks at A's lines only.
LineCatalogue sharedCatalogue() {
    std::vector<CatalogueLine> lines;
    for (double w : {300.0, 400.0, 500.0})
        lines.push_back(physicsLine(w, 11, 1, 1, 1e8, 0.5));
    for (double w : {400.01, 650.0, 700.0})
        lines.push_back(physicsLine(w, 12, 1, 1, 1e8, 0.5));
    return LineCatalogue(lines);
}

TEST(ElementIdentificationSpectrum, SharedPeakIsNotCountedTwice) {
    const LineCatalogue catalogue = sharedCatalogue();
    IdentificationSettings settings;
    settings.maxOffset = 0.0;
    ElementIdentifier identifier(catalogue, settings);
    const std::vector<ObservedPeak> peaks = {{300.0, 1.0}, {400.0, 1.0}, {500.0, 1.0}};
    const auto scores = identifier.identify(peaks.data(), peaks.size(), 250.0, 750.0);
    const ElementScore* a = scoreOf(scores, 11);
    const ElementScore* b = scoreOf(scores, 12);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(scores.front().element, 11);
    EXPECT_TRUE(a->present);
    EXPECT_EQ(a->linesFound, 3);
    EXPECT_EQ(a->strongMissing, 0);
    EXPECT_FALSE(b->present);
    EXPECT_EQ(b->linesFound, 1);
    EXPECT_EQ(b->strongMissing, 2);
    EXPECT_LT(b->score, 0.1 * a->score);
}

TEST(ElementIdentificationSpectrum, EdgeCases) {
    const LineCatalogue catalogue = sharedCatalogue();
    ElementIdentifier identifier(catalogue, IdentificationSettings{});
    // No peaks: every element with lines in range scores 0, offset 0.
    auto scores = identifier.identify(nullptr, 0, 250.0, 750.0);
    ASSERT_EQ(scores.size(), 2u);
    for (const ElementScore& s : scores) {
        EXPECT_EQ(s.score, 0.0);
        EXPECT_EQ(s.offset, 0.0);
        EXPECT_EQ(s.expectedLines, 3);
        EXPECT_FALSE(s.present);
    }
    // Inverted or empty range: nothing.
    EXPECT_TRUE(identifier.identify(nullptr, 0, 750.0, 250.0).empty());
    // A range holding only A's first line: B is left out, A expects one line.
    const std::vector<ObservedPeak> peaks = {{300.0, 1.0}, {std::nan(""), 1.0}};
    scores = identifier.identify(peaks.data(), peaks.size(), 250.0, 350.0);
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].expectedLines, 1);
    EXPECT_EQ(scores[0].linesFound, 1);
    EXPECT_FALSE(scores[0].present);  // one line is not enough for a presence call
}

// The shipped NIST line list (nm in air), read once.
const LineCatalogue& nist() {
    static const LineCatalogue catalogue = [] {
        std::ifstream file(SGRAPH_NIST_LINES_CSV);
        std::vector<CatalogueLine> lines;
        std::string text;
        std::getline(file, text);  // header
        std::int64_t id = 0;
        while (std::getline(file, text)) {
            std::vector<std::string> fields;
            std::stringstream row(text);
            std::string field;
            while (std::getline(row, field, ','))
                fields.push_back(field);
            fields.resize(21);
            // The leading number, as the database builder reads NIST's fields ("60bl").
            auto number = [](const std::string& s) {
                const std::size_t digit = s.find_first_of("0123456789.");
                return digit == std::string::npos ? 0.0 : std::strtod(s.c_str() + digit, nullptr);
            };
            CatalogueLine line;
            line.id = ++id;
            line.element = std::stoi(fields[1]);
            line.ionization = std::stoi(fields[2]);
            line.wavelength = number(fields[3]);
            line.intensity = number(fields[4]);
            line.aki = number(fields[5]);
            line.ek = number(fields[10]);
            line.gk = number(fields[14]);
            lines.push_back(line);
        }
        return LineCatalogue(std::move(lines));
    }();
    return catalogue;
}

// Peaks of the given elements (atomic number, amount) as the model expects them, above a
// detection limit of 0.02 of the strongest, shifted by `offset` + `slope` * (wavelength -
// centre of the range), with wavelength noise of 0.01 nm and `spurious` peaks of random
// wavelength and small intensity.
std::vector<ObservedPeak> synthetic(const ElementIdentifier& model,
                                    const std::vector<std::pair<int, double>>& elements, double low,
                                    double high, double offset, int spurious, unsigned seed,
                                    double slope = 0.0) {
    const double centre = 0.5 * (low + high);
    const LineCatalogue& catalogue = nist();
    std::mt19937 random(seed);
    std::normal_distribution<double> jitter(0.0, 0.01);
    std::vector<ObservedPeak> peaks;
    for (const auto& [element, amount] : elements) {
        double strongest = 0.0;
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            const CatalogueLine& line = catalogue.line(i);
            if (line.element == element && line.wavelength >= low && line.wavelength <= high)
                strongest = std::max(strongest, model.strength(i));
        }
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            const CatalogueLine& line = catalogue.line(i);
            if (line.element != element || line.wavelength < low || line.wavelength > high)
                continue;
            const double intensity = amount * model.strength(i) / strongest;
            if (intensity >= 0.02)
                peaks.push_back(
                    {line.wavelength + offset + slope * (line.wavelength - centre) + jitter(random),
                     intensity});
        }
    }
    std::uniform_real_distribution<double> anywhere(low, high), small(0.01, 0.1);
    for (int i = 0; i < spurious; ++i)
        peaks.push_back({anywhere(random), small(random)});
    return peaks;
}

struct RankingCase {
    const char* name;
    std::vector<std::pair<int, double>> elements;
    double low, high, offset;
    double slope = 0.0;  // nm per nm
};

// The true elements take the first places, the offset is recovered, every true element
// is called present and at most one other element is.
TEST(ElementIdentificationSynthetic, TrueElementsRankFirst) {
    const std::vector<RankingCase> cases = {
        {"steel", {{26, 1.0}, {24, 0.5}, {28, 0.3}, {25, 0.2}}, 240.0, 850.0, 0.0},
        {"basalt",
         {{14, 1.0}, {13, 0.6}, {26, 0.6}, {20, 0.6}, {12, 0.5}, {11, 0.5}, {22, 0.3}},
         240.0,
         850.0,
         0.12},
        {"brass UV", {{29, 1.0}, {30, 0.6}, {82, 0.3}}, 200.0, 400.0, -0.2},
        {"alloy", {{13, 1.0}, {22, 0.5}, {23, 0.3}}, 300.0, 700.0, 0.2},
        // A drifting scale: -0.16 nm at 240 nm to +0.24 nm at 850 nm, more than the
        // tolerance apart, so no single offset serves the whole range.
        {"steel, drifting",
         {{26, 1.0}, {24, 0.5}, {28, 0.3}, {25, 0.2}},
         240.0,
         850.0,
         0.04,
         6.5e-4},
        {"basalt, drifting back",
         {{14, 1.0}, {13, 0.6}, {26, 0.6}, {20, 0.6}, {12, 0.5}, {11, 0.5}, {22, 0.3}},
         240.0,
         850.0,
         0.0,
         -5e-4},
    };
    const ElementIdentifier model(nist(), IdentificationSettings{});
    for (const RankingCase& c : cases) {
        SCOPED_TRACE(c.name);
        IdentificationSettings settings;
        settings.tolerance = 0.05;  // five times the wavelength noise
        settings.prior.resize(128);
        for (int z = 0; z < 128; ++z)
            settings.prior[std::size_t(z)] = kernels::defaultPrior(z);
        ElementIdentifier identifier(nist(), settings);
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const auto peaks =
                synthetic(model, c.elements, c.low, c.high, c.offset, 20, seed, c.slope);
            const auto scores = identifier.identify(peaks.data(), peaks.size(), c.low, c.high);
            ASSERT_FALSE(scores.empty());
            // Where the lines are: within half the matching tolerance at the peaks' median
            // wavelength, within the tolerance at their 10th and 90th percentiles.
            std::vector<double> where;
            for (const ObservedPeak& peak : peaks)
                where.push_back(peak.wavelength);
            std::sort(where.begin(), where.end());
            const double centre = 0.5 * (c.low + c.high);
            for (double fraction : {0.1, 0.5, 0.9}) {
                const double w = where[std::size_t(fraction * double(where.size() - 1))] - centre;
                EXPECT_NEAR(scores[0].offset + w * scores[0].offsetSlope, c.offset + w * c.slope,
                            fraction == 0.5 ? 0.025 : 0.05)
                    << seed << " at " << w + centre;
            }
            for (const auto& [element, amount] : c.elements) {
                EXPECT_LE(rankOf(scores, element), int(c.elements.size())) << element;
                EXPECT_TRUE(scoreOf(scores, element)->present) << element;
            }
            // Known limit: an element whose two or three strongest lines fall on peaks of
            // others (Pt, Sb among Ti and V lines) can pass the threshold; at most one may.
            int falseCalls = 0;
            std::string called;
            for (std::size_t i = c.elements.size(); i < scores.size(); ++i)
                if (scores[i].present) {
                    ++falseCalls;
                    called += " " + std::to_string(scores[i].element) + ":" +
                              std::to_string(scores[i].score) + "/" +
                              std::to_string(scores[i].linesFound);
                }
            EXPECT_LE(falseCalls, 1) << "seed " << seed << called;
        }
    }
}

// Three spectrometers, the middle one 0.4 nm off (beyond the largest offset searched):
// its offset is its own, found because the lines of several elements agree on it, and
// the elements of that piece rank with the others.
TEST(ElementIdentificationSynthetic, SpectrometerPieceBeyondTheLargestOffset) {
    const std::vector<std::pair<int, double>> basalt = {{14, 1.0}, {13, 0.6}, {26, 0.6}, {20, 0.6},
                                                        {12, 0.5}, {11, 0.5}, {22, 0.3}};
    const std::vector<double> breaks = {340.0, 470.0};
    const ElementIdentifier model(nist(), IdentificationSettings{});
    IdentificationSettings settings;
    settings.tolerance = 0.05;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        auto peaks = synthetic(model, basalt, 240.0, 850.0, 0.05, 20, seed);
        for (ObservedPeak& peak : peaks)
            if (peak.wavelength > breaks[0] && peak.wavelength < breaks[1])
                peak.wavelength += 0.35;
        ElementIdentifier identifier(nist(), settings);
        const auto scores = identifier.identify(peaks.data(), peaks.size(), 240.0, 850.0, breaks);
        ASSERT_FALSE(scores.empty());
        EXPECT_EQ(scores[0].offsetPieces, 1);
        EXPECT_NEAR(scores[0].offset, 0.05, 0.025);
        for (const auto& [element, amount] : basalt)
            EXPECT_LE(rankOf(scores, element), int(basalt.size())) << element;
        // Without the pieces the one offset leaves the middle piece's lines unmatched.
        const auto flat = identifier.identify(peaks.data(), peaks.size(), 240.0, 850.0);
        EXPECT_GT(scoreOf(scores, 20)->linesFound, scoreOf(flat, 20)->linesFound);
    }
}

// One peak on the strongest line of an absent element, in a spectrum of others: that
// element is not called present and stays behind every true element.
TEST(ElementIdentificationSynthetic, OneCoincidentLineIsNotPresence) {
    const ElementIdentifier model(nist(), IdentificationSettings{});
    ElementIdentifier identifier(nist(), IdentificationSettings{});
    const std::vector<std::pair<int, double>> truth = {{26, 1.0}, {20, 0.5}, {12, 0.4}};
    for (int absent : {3, 24, 38, 56, 22}) {  // Li, Cr, Sr, Ba, Ti
        SCOPED_TRACE(absent);
        auto peaks = synthetic(model, truth, 240.0, 850.0, 0.05, 20, 7);
        std::size_t strongest = 0;
        double best = -1.0;
        for (std::size_t i = 0; i < nist().size(); ++i) {
            const CatalogueLine& line = nist().line(i);
            if (line.element == absent && line.wavelength >= 240.0 && line.wavelength <= 850.0 &&
                model.strength(i) > best) {
                best = model.strength(i);
                strongest = i;
            }
        }
        peaks.push_back({nist().line(strongest).wavelength + 0.05, 0.8});
        const auto scores = identifier.identify(peaks.data(), peaks.size(), 240.0, 850.0);
        const ElementScore* s = scoreOf(scores, absent);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->present);
        EXPECT_GT(rankOf(scores, absent), int(truth.size()));
    }
}

// The temperature is fitted from the lines: spectra modelled at 0.8 and 1.5 eV, scored
// from the default start of 1 eV, give back their kT; a fixed temperature stays.
TEST(ElementIdentificationSynthetic, TemperatureFromTheLines) {
    const std::vector<std::pair<int, double>> steel = {{26, 1.0}, {24, 0.5}, {28, 0.3}};
    for (double kT : {0.8, 1.5}) {
        SCOPED_TRACE(kT);
        IdentificationSettings truth;
        truth.temperature = kT;
        truth.temperatureSpread = 0.0;  // one temperature, the one to fit
        const ElementIdentifier model(nist(), truth);
        const auto peaks = synthetic(model, steel, 240.0, 850.0, 0.0, 20, 3);
        IdentificationSettings settings;
        settings.tolerance = 0.05;
        ElementIdentifier identifier(nist(), settings);
        const auto scores = identifier.identify(peaks.data(), peaks.size(), 240.0, 850.0);
        ASSERT_FALSE(scores.empty());
        EXPECT_NEAR(scores[0].temperature, kT, 0.1 * kT);
        for (const auto& [element, amount] : steel)
            EXPECT_LE(rankOf(scores, element), 3) << element;
        settings.fitTemperature = false;
        ElementIdentifier fixed(nist(), settings);
        EXPECT_EQ(fixed.identify(peaks.data(), peaks.size(), 240.0, 850.0)[0].temperature, 1.0);
    }
    // No lines, no fit: the starting value.
    ElementIdentifier identifier(nist(), IdentificationSettings{});
    const auto empty = identifier.identify(nullptr, 0, 240.0, 850.0);
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty[0].temperature, 1.0);
}

// Two elements with four equal lines each, all found: one on peaks of equal height, one on
// peaks spread over four orders of magnitude (lines that coincide with others' peaks). The
// second loses by the spread beyond a factor of 3: exp(ln 3 - ln 10) = 0.3.
TEST(ElementIdentificationSpectrum, LineRatiosAgainstCoincidences) {
    std::vector<CatalogueLine> lines;
    for (double w : {300.0, 400.0, 500.0, 600.0}) {
        lines.push_back(physicsLine(w, 11, 1, 1, 1e8, 0.5));
        lines.push_back(physicsLine(w + 10.0, 12, 1, 1, 1e8, 0.5));
    }
    const LineCatalogue catalogue(lines);
    IdentificationSettings settings;
    settings.maxOffset = 0.0;
    ElementIdentifier identifier(catalogue, settings);
    // Expected intensities go as 1 / wavelength (gk Aki / lambda): the first element's peaks
    // follow them, the second's are those times 100, 1, 0.01 and 10.
    std::vector<ObservedPeak> peaks;
    for (double w : {300.0, 400.0, 500.0, 600.0})
        peaks.push_back({w, 300.0 / w});
    const double factors[] = {100.0, 1.0, 0.01, 10.0};
    for (int k = 0; k < 4; ++k)
        peaks.push_back({310.0 + 100.0 * k, factors[k] * 310.0 / (310.0 + 100.0 * k)});
    const auto scores = identifier.identify(peaks.data(), peaks.size(), 250.0, 650.0);
    const ElementScore* even = scoreOf(scores, 11);
    const ElementScore* spread = scoreOf(scores, 12);
    ASSERT_TRUE(even && spread);
    EXPECT_EQ(even->linesFound, 4);
    EXPECT_EQ(spread->linesFound, 4);
    EXPECT_TRUE(even->present);
    EXPECT_NEAR(spread->score / even->score, 0.3, 0.01);
}

}  // namespace
