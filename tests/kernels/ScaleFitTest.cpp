#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/AirVacuum.h"
#include "kernels/ScaleFit.h"

using namespace kernels;

namespace {

std::vector<double> defaultLines(bool vacuum) {
    std::vector<double> lines;
    for (std::size_t i = 0; i < commonLibsLineCount; ++i)
        lines.push_back(vacuum ? listLineToVacuum(commonLibsLines[i].wavelength)
                               : commonLibsLines[i].wavelength);
    return lines;
}

struct Spectrum {
    std::vector<float> axis, values;
};

// Gaussian lines (0.06 nm wide) at `lines` with three strong peaks that match no line,
// on a continuum with deterministic noise, recorded on a distorted axis:
// measured = true + shift + stretch * (true - centre).
Spectrum synthetic(const std::vector<double>& lines, double shift, double stretch, double centre) {
    Spectrum s;
    std::uint32_t seed = 12345;
    const std::vector<double> decoys{300.03, 450.31, 700.77};
    for (double t = 240.0; t <= 900.0; t += 0.05) {
        double v = 10.0;
        for (std::size_t k = 0; k < lines.size(); ++k)
            v += (200.0 + 50.0 * double(k % 7)) *
                 std::exp(-0.5 * std::pow((t - lines[k]) / 0.06, 2));
        for (double d : decoys)
            v += 2000.0 * std::exp(-0.5 * std::pow((t - d) / 0.06, 2));
        seed = seed * 1664525u + 1013904223u;
        v += double(seed >> 8) / double(1u << 24) - 0.5;
        s.axis.push_back(float(t + shift + stretch * (t - centre)));
        s.values.push_back(float(v));
    }
    return s;
}

ScaleCorrection fit(const Spectrum& s, const std::vector<double>& lines, std::size_t peaks = 40) {
    std::vector<SpectrumPeak> found;
    strongestPeaks(s.axis.data(), s.values.data(), s.axis.size(), peaks, 20, found);
    const double centre = 0.5 * (double(s.axis.front()) + double(s.axis.back()));
    return fitScale(found, lines, centre, ScaleFitSettings());
}

// Largest distance between the corrected distorted axis and the true axis.
double worstError(const std::vector<float>& measured, const std::vector<double>& truth,
                  const ScaleCorrection& c) {
    double worst = 0.0;
    for (std::size_t i = 0; i < measured.size(); i += 97)
        worst = std::max(worst, std::fabs(c.apply(measured[i]) - truth[i]));
    return worst;
}

}  // namespace

TEST(StrongestPeaks, HandCheckedRows) {
    // On zeros: peaks at 4 (5 above the minima around it; the vertex of 0, 5, 1 lies 1/18
    // sample right) and 10 (2, 4, 3: 1/6 sample right); none at 14 (a NaN neighbour) nor
    // at the ends.
    std::vector<float> values(30, 0.0f);
    values[0] = 9;
    values[4] = 5;
    values[5] = 1;
    values[9] = 2;
    values[10] = 4;
    values[11] = 3;
    values[14] = 7;
    values[15] = std::nanf("");
    values[29] = 8;
    std::vector<float> axis;
    for (std::size_t i = 0; i < values.size(); ++i)
        axis.push_back(100.0f + 0.5f * float(i));
    std::vector<SpectrumPeak> peaks;
    strongestPeaks(axis.data(), values.data(), values.size(), 10, 3, peaks);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0].position, 102.0 + 0.5 / 18.0, 1e-9);
    EXPECT_DOUBLE_EQ(peaks[0].prominence, 5.0);
    EXPECT_NEAR(peaks[1].position, 105.0 + 0.5 / 6.0, 1e-6);
    EXPECT_DOUBLE_EQ(peaks[1].step, 0.25);
    strongestPeaks(axis.data(), values.data(), values.size(), 1, 3, peaks);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].position, 102.0 + 0.5 / 18.0, 1e-9);
    strongestPeaks(axis.data(), values.data(), 2, 10, 3, peaks);
    EXPECT_TRUE(peaks.empty());
    // Alternating 0, 1 (noise 1.05): its maxima are no peaks, a 20 among them is.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float(i % 2);
    values[10] = 20;
    strongestPeaks(axis.data(), values.data(), values.size(), 10, 3, peaks);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_DOUBLE_EQ(peaks[0].position, 105.0);
}

TEST(ScaleFit, RecoversKnownShiftAndStretchDespiteStrayPeaks) {
    const std::vector<double> lines = defaultLines(false);
    struct Case {
        double shift, stretch;
    };
    for (const Case& c :
         {Case{0.0, 0.0}, Case{0.2, 1e-4}, Case{-0.25, -2e-4}, Case{0.4, 0.0}, Case{-0.1, 5e-4}}) {
        const double centre = 570.0;
        const Spectrum s = synthetic(lines, c.shift, c.stretch, centre);
        std::vector<double> truth;
        for (double t = 240.0; t <= 900.0; t += 0.05)
            truth.push_back(t);
        const ScaleCorrection result = fit(s, lines);
        EXPECT_GE(result.matched, lines.size() - 2) << c.shift << " " << c.stretch;
        EXPECT_LT(result.rms, 0.01) << c.shift << " " << c.stretch;
        EXPECT_LT(worstError(s.axis, truth, result), 0.01) << c.shift << " " << c.stretch;
    }
}

TEST(ScaleFit, TooFewLinesMatchNothingOrLittle) {
    // Only the decoys and two lines: the fit cannot claim more than the two.
    const Spectrum s = synthetic({393.3663, 396.8469}, 0.1, 0.0, 570.0);
    EXPECT_LE(fit(s, defaultLines(false)).matched, 2u);
    const ScaleCorrection none = fitScale({}, defaultLines(false), 500.0, ScaleFitSettings());
    EXPECT_EQ(none.matched, 0u);
    EXPECT_EQ(none.offset, 0.0);
    EXPECT_EQ(none.stretch, 0.0);
}

TEST(ScaleFit, ResampleMovesTheRowOntoTheCorrectedAxis) {
    // A ramp equal to its axis: after a correction of +0.5 the value at wavelength w is the
    // one measured at w - 0.5; the ends keep the end values.
    std::vector<float> axis, ramp;
    for (int i = 0; i < 10; ++i) {
        axis.push_back(float(i));
        ramp.push_back(float(i));
    }
    std::vector<float> out(10);
    ScaleCorrection shift;
    shift.offset = 0.5;
    resampleCorrected(axis.data(), ramp.data(), out.data(), 10, shift);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    for (int j = 1; j < 10; ++j)
        EXPECT_FLOAT_EQ(out[std::size_t(j)], float(j) - 0.5f) << j;
    ScaleCorrection stretch;
    stretch.stretch = 0.1;
    stretch.centre = 5.0;
    resampleCorrected(axis.data(), ramp.data(), out.data(), 10, stretch);
    for (int j = 0; j < 10; ++j)
        EXPECT_NEAR(out[std::size_t(j)], std::clamp(5.0 + (j - 5.0) / 1.1, 0.0, 9.0), 1e-5) << j;
}

namespace {

// Reads the CSV of a ChemCam CCS product: the wavelength and the mean over the shots.
Spectrum readChemCam(const std::string& path) {
    Spectrum s;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream fields(line);
        std::string field;
        std::vector<double> row;
        while (std::getline(fields, field, ','))
            if (!field.empty() && field.find_first_not_of(' ') != std::string::npos)
                row.push_back(std::stod(field));
        if (row.size() >= 33) {
            s.axis.push_back(float(row[0]));
            s.values.push_back(float(row[32]));
        }
    }
    return s;
}

// Reads a lab spectrometer export with a wavelength row (after two label fields) and one
// row per shot (a time and a time stamp, then the values): the axis and the mean row.
Spectrum readLabRows(const std::string& path) {
    Spectrum s;
    std::ifstream in(path);
    std::string line;
    std::size_t rows = 0;
    std::vector<double> sum;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string field;
        std::vector<std::string> cells;
        while (std::getline(fields, field, '\t'))
            cells.push_back(field);
        if (cells.size() < 100)
            continue;
        if (s.axis.empty()) {
            for (std::size_t c = 2; c < cells.size(); ++c)
                s.axis.push_back(std::stof(cells[c]));
            sum.assign(s.axis.size(), 0.0);
            continue;
        }
        for (std::size_t c = 2; c < cells.size() && c - 2 < sum.size(); ++c)
            sum[c - 2] += std::stod(cells[c]);
        ++rows;
    }
    for (double v : sum)
        s.values.push_back(float(v / double(rows)));
    return s;
}

}  // namespace

TEST(ScaleFit, RealSpectraKnownDistortionIsUndone) {
    // The Mars spectrum is on the vacuum scale (the lines go there too); the lab basalt
    // file is on the air scale, its spectrometer reading 0.12-0.16 nm short at the Ca II
    // and Al I lines of 393-397 nm (less further up).
    const std::string data = SGRAPH_EXAMPLE_DATA;
    struct Case {
        const char* name;
        Spectrum spectrum;
        bool vacuum;
        double at, low, high;  // the spectrum's own correction at `at` nm
    };
    const Case cases[] = {
        {"ChemCam",
         readChemCam(data + "/chemcam-mars-ccs/CL5_398645626CCS_F0030004CCAM02013P3.csv"), true,
         400.0, -0.05, 0.05},
        {"lab basalt VIS", readLabRows(data + "/libs-lab-basalt-steel/TestBasalt_VIS_01.txt"),
         false, 394.0, 0.12, 0.16},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.spectrum.axis.size(), 1000u) << c.name;
        const std::vector<double> lines = defaultLines(c.vacuum);
        const ScaleCorrection own = fit(c.spectrum, lines);
        EXPECT_GE(own.matched, 5u) << c.name;
        EXPECT_GE(own.apply(c.at) - c.at, c.low) << c.name;
        EXPECT_LE(own.apply(c.at) - c.at, c.high) << c.name;
        // The same spectrometer drifted: what it showed at t it now shows 0.2 nm and a
        // stretch of 1e-4 (about the axis centre) further up, on the same axis.
        const double centre = 0.5 * (double(c.spectrum.axis.front()) + c.spectrum.axis.back());
        ScaleCorrection drift;
        drift.offset = 0.2;
        drift.stretch = 1e-4;
        drift.centre = centre;
        Spectrum drifted = c.spectrum;
        resampleCorrected(c.spectrum.axis.data(), c.spectrum.values.data(), drifted.values.data(),
                          c.spectrum.axis.size(), drift);
        const ScaleCorrection result = fit(drifted, lines);
        EXPECT_GE(result.matched + 1, own.matched) << c.name;
        // Compared with the spectrum's own correction where lines were matched (an undrifted
        // reading at t is corrected to own(t); the drifted one at drift(t) must give the same).
        double worst = 0.0;
        for (double t = lines.front(); t <= lines.back(); t += 1.0)
            if (t > c.spectrum.axis.front() + 1.0 && t < c.spectrum.axis.back() - 1.0)
                worst = std::max(worst, std::fabs(result.apply(drift.apply(t)) - own.apply(t)));
        EXPECT_LT(worst, 0.01) << c.name;
        std::printf(
            "%s: own correction %+.4f nm at %.0f nm (offset %+.4f at %.1f nm, stretch "
            "%.2e), %zu lines, rms %.4f nm; drifted: offset %+.4f, stretch %.2e, %zu "
            "lines, rms %.4f nm; largest difference %.4f nm\n",
            c.name, own.apply(c.at) - c.at, c.at, own.offset, own.centre, own.stretch, own.matched,
            own.rms, result.offset, result.stretch, result.matched, result.rms, worst);
    }
}
