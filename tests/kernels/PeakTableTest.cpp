#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kernels/PeakTable.h"

namespace {

constexpr double pi = 3.141592653589793;

struct GaussianLine {
    double centre;  // channels
    double sigma;   // channels
    double height;
};

// A row of n channels (0.02 nm apart from 300 nm) on the baseline 100 + slope k, with
// Gaussian lines and Gaussian noise of deviation `noise`.
struct Row {
    std::vector<double> wavelengths;
    std::vector<float> values;
    Row(std::size_t n, const std::vector<GaussianLine>& lines, double noise, unsigned seed,
        double slope = 0.01)
        : wavelengths(n), values(n) {
        std::mt19937 random(seed);
        std::normal_distribution<double> gauss(0.0, noise);
        for (std::size_t k = 0; k < n; ++k) {
            wavelengths[k] = 300.0 + 0.02 * double(k);
            double v = 100.0 + slope * double(k) + (noise > 0.0 ? gauss(random) : 0.0);
            for (const GaussianLine& line : lines) {
                const double u = (double(k) - line.centre) / line.sigma;
                v += line.height * std::exp(-0.5 * u * u);
            }
            values[k] = float(v);
        }
    }
    std::vector<kernels::PeakLine> measure(const kernels::PeakTableOptions& options = {}) const {
        std::vector<kernels::PeakLine> lines;
        kernels::PeakTableBuffers buffers;
        kernels::measureLines(values.data(), wavelengths.data(), values.size(), options, lines,
                              buffers);
        return lines;
    }
};

double fwhmOf(double sigma) {
    return 2.0 * std::sqrt(2.0 * std::log(2.0)) * sigma;
}

double rms(const std::vector<double>& v) {
    double sum = 0.0;
    for (double e : v)
        sum += e * e;
    return std::sqrt(sum / double(v.size()));
}

}  // namespace

// Nearly noise-free Gaussians (SNR 40000 and more): the fit is exact for a Gaussian,
// so every measure matches closely.
TEST(PeakTable, NoiseFreeGaussianMeasuredExactly) {
    const std::vector<GaussianLine> truth = {
        {100.3, 1.5, 1000.0}, {300.0, 2.5, 400.0}, {500.77, 1.0, 2000.0}};
    const Row row(640, truth, 0.01, 1, 0.0001);
    const auto lines = row.measure();
    ASSERT_EQ(lines.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(lines[i].centreChannel, truth[i].centre, 1e-3);
        EXPECT_NEAR(lines[i].centre, 300.0 + 0.02 * truth[i].centre, 1e-4);
        EXPECT_NEAR(lines[i].height, truth[i].height, 1e-3 * truth[i].height);
        EXPECT_NEAR(lines[i].fwhmChannels, fwhmOf(truth[i].sigma), 0.02 * fwhmOf(truth[i].sigma));
        EXPECT_NEAR(lines[i].baseline, 100.0 + 0.0001 * truth[i].centre, 0.05);
        const double area = truth[i].height * truth[i].sigma * 0.02 * std::sqrt(2.0 * pi);
        EXPECT_NEAR(lines[i].area, area, 0.005 * area);
        EXPECT_FALSE(lines[i].overlap);
        EXPECT_FALSE(lines[i].saturated);
    }
}

// Many isolated lines at SNR 50 with random sub-channel centres and widths: the typical
// errors (median absolute error) stay within 0.05 channel, 5 % of the FWHM and 2 % of
// the area, without bias, and no line is far off.
TEST(PeakTable, AccuracyAtSnr50) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    std::vector<double> centreErrors, widthErrors, areaErrors, noiseRatios;
    for (int r = 0; r < 20; ++r) {
        std::vector<GaussianLine> truth;
        for (int i = 0; i < 10; ++i)
            truth.push_back(
                {100.0 + 200.0 * i + fraction(random), 1.0 + 1.5 * fraction(random), 50.0});
        const Row row(2100, truth, 1.0, unsigned(100 + r));
        const auto lines = row.measure();
        ASSERT_EQ(lines.size(), truth.size()) << "row " << r;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const double width = fwhmOf(truth[i].sigma);
            const double area = truth[i].height * truth[i].sigma * 0.02 * std::sqrt(2.0 * pi);
            centreErrors.push_back(lines[i].centreChannel - truth[i].centre);
            widthErrors.push_back(lines[i].fwhmChannels / width - 1.0);
            areaErrors.push_back(lines[i].area / area - 1.0);
            noiseRatios.push_back(lines[i].noise);
            EXPECT_NEAR(lines[i].snr, lines[i].height / lines[i].noise, 1e-9);
        }
    }
    // Half the lines are at least as close as the median absolute error; its bounds are
    // those of a single typical line. At SNR 50 the area's own noise (about 15 noisy
    // samples summed, and the baseline levels) is near 2 % RMS, so the bias is checked
    // apart, and the worst line within four times the bound.
    struct Check {
        const char* measure;
        std::vector<double>& errors;
        double bound;
    } checks[] = {{"centre [channels]", centreErrors, 0.05},
                  {"FWHM [relative]", widthErrors, 0.05},
                  {"area [relative]", areaErrors, 0.02}};
    for (Check& check : checks) {
        SCOPED_TRACE(check.measure);
        std::vector<double> absolute;
        double sum = 0.0;
        for (double e : check.errors) {
            absolute.push_back(std::fabs(e));
            sum += e;
        }
        std::sort(absolute.begin(), absolute.end());
        EXPECT_LT(absolute[absolute.size() / 2], check.bound);
        EXPECT_LT(std::fabs(sum / double(absolute.size())), 0.25 * check.bound);
        EXPECT_LT(absolute.back(), 4.0 * check.bound);
        EXPECT_LT(rms(check.errors), 1.2 * check.bound);
    }
    std::sort(noiseRatios.begin(), noiseRatios.end());
    EXPECT_NEAR(noiseRatios[noiseRatios.size() / 2], 1.0, 0.05);
}

// Two lines closer than their widths: both found, both flagged, and each keeps its
// own centre; an isolated line beside them is not flagged.
TEST(PeakTable, OverlappingLinesFlagged) {
    const Row row(800, {{200.0, 2.0, 500.0}, {206.0, 2.0, 300.0}, {500.0, 2.0, 400.0}}, 1.0, 3);
    const auto lines = row.measure();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].overlap);
    EXPECT_TRUE(lines[1].overlap);
    EXPECT_FALSE(lines[2].overlap);
    EXPECT_NEAR(lines[0].centreChannel, 200.0, 0.3);
    EXPECT_NEAR(lines[1].centreChannel, 206.0, 0.5);
    // The two share the valley as the border of their extents.
    EXPECT_EQ(lines[0].last, lines[1].first);
    EXPECT_GT(lines[0].height, 450.0);
}

// Resolved neighbours (back to the baseline between them) are not an overlap.
TEST(PeakTable, ResolvedNeighboursNotFlagged) {
    const Row row(600, {{200.0, 1.5, 500.0}, {216.0, 1.5, 300.0}}, 1.0, 4);
    const auto lines = row.measure();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].overlap);
    EXPECT_FALSE(lines[1].overlap);
}

// A line clipped by the detector: its flat top is found whatever the level, and the
// level test flags a line whose top reaches 99 % of the given ceiling.
TEST(PeakTable, ClippedLineFlaggedSaturated) {
    Row row(600, {{150.0, 3.0, 5000.0}, {400.0, 2.0, 900.0}}, 1.0, 5);
    const float ceiling = 3000.0f;
    for (float& v : row.values)
        v = std::min(v, ceiling);
    auto lines = row.measure();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].saturated);
    EXPECT_NEAR(lines[0].centreChannel, 150.0, 0.51);
    EXPECT_FALSE(lines[1].saturated);

    kernels::PeakTableOptions options;
    options.saturationLevel = 1010.0;  // the second line's top is about 1004
    lines = row.measure(options);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].saturated);
    options.saturationLevel = 1100.0;
    EXPECT_FALSE(row.measure(options)[1].saturated);
}

// Noise alone gives (almost) no line at 5 sigma: 20 rows of 20000 channels hold 400,000
// samples, and even with a perfect noise estimate about 0.3 of them would pass (a sample
// 5 sigma above a baseline known to a quarter sigma), so one may; a noise estimate from
// too few samples (blocks of 64 differences) gave 2 to 4.
TEST(PeakTable, ThresholdInNoiseUnits) {
    std::size_t falseLines = 0;
    for (unsigned seed = 0; seed < 20; ++seed)
        falseLines += Row(20000, {}, 10.0, seed).measure().size();
    EXPECT_LE(falseLines, 1u);
    // A line of 4 noises: found at 3 sigma, at 5 sigma only where the noise lifts it;
    // a line of 8 noises always. (Heights are measured with noise, so the counts are
    // ranges.)
    int found3 = 0, found5 = 0, strong5 = 0;
    kernels::PeakTableOptions options;
    options.threshold = 3.0;
    auto hasLine = [](const std::vector<kernels::PeakLine>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const kernels::PeakLine& line) {
            return std::fabs(line.centreChannel - 500.0) < 3.0;  // centres wander at SNR 4
        });
    };
    for (unsigned seed = 0; seed < 20; ++seed) {
        const Row weak(1000, {{500.0, 2.0, 40.0}}, 10.0, 100 + seed);
        found3 += hasLine(weak.measure(options));
        found5 += hasLine(weak.measure());
        strong5 += hasLine(Row(1000, {{500.0, 2.0, 80.0}}, 10.0, 200 + seed).measure());
    }
    EXPECT_GE(found3, 18);
    EXPECT_LE(found5, 12);
    EXPECT_EQ(strong5, 20);
}

// Noise on the top of a broad line makes local maxima; they stay one line.
TEST(PeakTable, BroadNoisyLineIsOneLine) {
    const Row row(800, {{400.0, 8.0, 200.0}}, 2.0, 11);
    const auto lines = row.measure();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].fwhmChannels, fwhmOf(8.0), 0.1 * fwhmOf(8.0));
}

// Parameters and edges: the width and range filters, spikes, rows too short, lines at
// the very ends, and a threshold that is not positive.
TEST(PeakTable, FiltersAndEdges) {
    // A one-channel spike has a FWHM near 1 channel; the default width filter (1.5)
    // drops it, a filter of 0.5 keeps it.
    Row row(600, {{300.0, 2.0, 400.0}}, 1.0, 21);
    row.values[100] += 400.0f;
    auto lines = row.measure();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].apex, 300u);
    kernels::PeakTableOptions options;
    options.minimumWidth = 0.5;
    EXPECT_EQ(row.measure(options).size(), 2u);

    options.ranges = {{301.0, 302.5}, {305.0, 307.0}};  // channels 50-125 and 250-350
    EXPECT_EQ(row.measure(options).size(), 2u);
    options.ranges = {{301.0, 302.5}};
    lines = row.measure(options);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].apex, 100u);

    // A line cut by the end of the row: its apex at the last sample is not a line.
    const Row cut(200, {{199.0, 2.0, 500.0}}, 0.0, 0);
    EXPECT_TRUE(cut.measure().empty());

    std::vector<kernels::PeakLine> none;
    kernels::PeakTableBuffers buffers;
    const float two[] = {1.0f, 5.0f};
    const double w[] = {1.0, 2.0, 3.0};
    kernels::measureLines(two, w, 2, {}, none, buffers);
    EXPECT_TRUE(none.empty());
    const float spike[] = {0.0f, 5.0f, 0.0f};
    kernels::measureLines(spike, w, 3, {}, none, buffers);
    EXPECT_TRUE(none.empty());  // the spike is its own noise: differences 5 and -5
    const float flat[] = {2.0f, 2.0f, 2.0f};
    kernels::measureLines(flat, w, 3, {}, none, buffers);
    EXPECT_TRUE(none.empty());
    options = {};
    options.threshold = 0.0;
    EXPECT_THROW(kernels::measureLines(spike, w, 3, options, none, buffers), std::invalid_argument);
}

TEST(PeakTable, DifferenceNoise) {
    EXPECT_EQ(kernels::differenceNoise(nullptr, 0), 0.0);
    const Row row(20000, {}, 3.0, 5);
    EXPECT_NEAR(kernels::differenceNoise(row.values.data(), row.values.size()), 3.0, 0.1);
    // Quantised quiet data: most differences are 0, the others still count.
    std::vector<float> steps(100, 10.0f);
    for (std::size_t k = 0; k < steps.size(); k += 10)
        steps[k] = 11.0f;
    EXPECT_GT(kernels::differenceNoise(steps.data(), steps.size()), 0.0);
}
