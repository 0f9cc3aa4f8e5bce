#pragma once

// Line measurement on one spectrum: every emission line that stands out of the local
// noise, with its centre, height, width, area, baseline, noise and flags. Rows are n
// intensities; `wavelengths` holds n values (nm), increasing. Indices and widths in
// "channels" are sample positions. Sums are accumulated in double. No function reads
// outside [in, in + n) or [wavelengths, wavelengths + n).
//
// Noise. First differences are cut into blocks of noiseBlock. A block's noise is the
// deviation of its differences cut at 2 deviations (a root mean square of the differences
// within 2 deviations of their mean, rescaled for the cut, in rounds until it settles:
// as robust to line flanks as the median absolute deviation, and cheaper), divided by
// sqrt 2 for the deviation of a sample (when the cut leaves nothing of quantised, quiet
// data, the plain deviation). The local noise of a sample is the median of the
// five block values nearest to its block. Once the candidates are known, blocks that hold
// some are estimated again from the differences outside the candidates' extents (when a
// quarter of the block is left), so the noise comes from a line-free neighbourhood. Rows
// shorter than three samples have no lines.
//
// Detection. A candidate is a local maximum (a sample, or a run of equal samples, with a
// lower sample on both sides; the first and last samples are never apexes) that lies
// 0.8 threshold local noises above a rough level (the lowest of the levels of its block
// and the two beside it; a block's level is the third lowest of the means of its first
// eight runs of 16 samples). From each candidate the extent is walked
// outwards: the lowest sample so far is the anchor; the walk stops at a rise of more
// than threshold x noise over the anchor (another line), at the row's end, after
// maxReach samples, or, once the anchor is within 2 noises of the rough level, when
// 3 samples in a row bring no new lowest sample (flat baseline reached). A dip of less
// than threshold x noise is walked over, so noise on a broad line makes no second line.
// The baseline is the straight line through the two anchors; at a flat stop the anchor's
// level is the mean of 16 samples from the anchor outwards (fewer when one rises into
// another line), else the anchor's value. A candidate needs 0.8 threshold x noise over
// that baseline; a line is kept when its final height (below) reaches threshold x the
// line-free noise, its FWHM is at least
// minimumWidth channels, its apex wavelength lies in one of `ranges` (when any are
// given), and no higher line's extent holds its apex (a shoulder within the noise is
// part of the higher line).
//
// Overlap. Two neighbouring lines whose extents meet overlap when the lowest sample
// between their apexes lies more than 3 noises above the straight line through their
// outer anchors. A run of overlapping lines shares that line as baseline (through the
// outer anchors of the run), and each line's extent ends at the valley beside it.
//
// Measures (over the baseline y = x - baseline):
// - centre: the vertex of a Gaussian fitted to the top samples (those above half the
//   apex, 1 to 8 on each side): a parabola through their logarithms, least squares
//   weighted by the squared values (Guo 2011; exact for a sampled Gaussian, and less
//   noisy than the three-point interpolation). A parabola through the top three samples
//   when one of them is not above the baseline; the middle of a flat top of two or more
//   equal samples. The wavelength is interpolated linearly.
// - height: the Gaussian's (or parabola's) value at the vertex; the flat top's value.
// - FWHM: distance between the half-height crossings, each interpolated linearly
//   between the samples around it and searched within the line's extent. A side without
//   a crossing (a valley above half height) takes the other side's half width; with
//   neither side, FWHM is NaN and the width test is not applied.
// - area: trapezoids of y over the wavelengths of the extent (intensity x nm).
// - baseline: the baseline at the centre. noise: the local noise. SNR: height / noise
//   (infinite for noise 0).
// - saturated: the highest sample reaches 99 % of saturationLevel (when > 0), or the top
//   is flat over 3 or more equal samples (clipped by the detector).
// Lines are reported in order of their apex.

#include <cstddef>
#include <utility>
#include <vector>

namespace kernels {

struct PeakTableOptions {
    double threshold = 5.0;        // in units of the local noise; > 0
    double minimumWidth = 1.5;     // smallest FWHM kept, channels (spikes are about 1)
    double saturationLevel = 0.0;  // intensity of the detector's ceiling; <= 0: not tested
    std::vector<std::pair<double, double>> ranges;  // nm, [first, last]; empty: everywhere
};

struct PeakLine {
    std::size_t apex = 0;             // highest sample (middle of a flat top)
    std::size_t first = 0, last = 0;  // extent: samples integrated for the area
    double centreChannel = 0.0;       // channels
    double centre = 0.0;              // nm
    double height = 0.0;              // over the baseline
    double fwhmChannels = 0.0;        // channels
    double fwhm = 0.0;                // nm
    double area = 0.0;                // intensity x nm
    double baseline = 0.0;            // baseline level at the centre
    double noise = 0.0;               // local noise (standard deviation of a sample)
    double snr = 0.0;
    bool saturated = false;
    bool overlap = false;
};

// Scratch of measureLines, kept between rows so a run allocates once.
struct PeakTableBuffers {
    std::vector<float> block, differences;
    std::vector<double> blockNoise, blockLevel, localNoise, roughLevel;
    struct Candidate {
        std::size_t plateauFirst, plateauLast;
        std::size_t leftAnchor, rightAnchor;
        double leftLevel, rightLevel;
    };
    std::vector<Candidate> candidates;
};

constexpr std::size_t noiseBlock = 128;
constexpr std::size_t maxReach = 256;

// The lines of one row, appended to `lines` after clearing it. Throws
// std::invalid_argument when threshold is not above 0.
void measureLines(const float* in, const double* wavelengths, std::size_t n,
                  const PeakTableOptions& options, std::vector<PeakLine>& lines,
                  PeakTableBuffers& buffers);

// The noise of a whole row, as one block of the estimate above (its differences' cut
// deviation / sqrt 2); 0 for rows shorter than two samples.
double differenceNoise(const float* in, std::size_t n);

}  // namespace kernels
