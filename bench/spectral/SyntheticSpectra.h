#pragma once

// LIBS-like synthetic spectra for benchmarks: a fixed set of Lorentzian emission lines
// (about one per 130 channels, 0.04 to 0.12 nm wide) whose heights fluctuate from shot
// to shot, on a sloped continuum, with Gaussian detector noise. Same seed, same data.
// No Qt here, so the kernel benchmarks can use it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace synthetic {

class SpectrumGenerator {
public:
    explicit SpectrumGenerator(std::size_t channels, std::uint64_t seed = 20240611,
                               double firstNm = 200.0, double lastNm = 900.0)
        : random(seed), calibration(channels) {
        const double step = channels > 1 ? (lastNm - firstNm) / double(channels - 1) : 0.0;
        for (std::size_t c = 0; c < channels; ++c)
            calibration[c] = firstNm + step * double(c);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        for (std::size_t k = 0; k < channels / 130; ++k) {
            Line line;
            line.centre = firstNm + (lastNm - firstNm) * uniform(random);
            line.halfWidth = 0.02 + 0.04 * uniform(random);
            line.height = 300.0 * std::pow(200.0, uniform(random));  // 300 .. 60000 counts
            lines.push_back(line);
        }
        nmPerChannel = step;
    }

    const std::vector<double>& wavelengths() const { return calibration; }
    // The centres of the lines (nm), in the order they were drawn.
    std::vector<double> lineCentres() const {
        std::vector<double> centres;
        for (const Line& line : lines)
            centres.push_back(line.centre);
        return centres;
    }

    // Fills the next spectrum (one laser shot).
    void next(float* row) {
        const std::size_t n = calibration.size();
        if (n == 0)
            return;
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 15.0);
        const double level = 800.0 + 400.0 * uniform(random);
        const double slope = 1.5 + uniform(random);  // counts per nm
        for (std::size_t c = 0; c < n; ++c)
            row[c] = float(level + slope * (calibration[c] - calibration[0]) + noise(random));
        const double shot = 0.7 + 0.6 * uniform(random);  // plasma intensity of this shot
        for (const Line& line : lines) {
            const double height = line.height * shot * (0.9 + 0.2 * uniform(random));
            // Beyond 40 half widths a line adds under 0.1 % of its height.
            const double reach = 40.0 * line.halfWidth;
            const std::size_t from = channelAt(line.centre - reach);
            const std::size_t to = std::min(n - 1, channelAt(line.centre + reach));
            for (std::size_t c = from; c <= to; ++c) {
                const double u = (calibration[c] - line.centre) / line.halfWidth;
                row[c] += float(height / (1.0 + u * u));
            }
        }
    }

private:
    struct Line {
        double centre, halfWidth, height;
    };
    std::size_t channelAt(double nm) const {
        if (nmPerChannel <= 0.0 || nm <= calibration[0])
            return 0;
        return std::size_t((nm - calibration[0]) / nmPerChannel);
    }

    std::mt19937_64 random;
    std::vector<double> calibration;
    std::vector<Line> lines;
    double nmPerChannel = 0.0;
};

}  // namespace synthetic
