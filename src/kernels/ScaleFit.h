#pragma once

// Finding the offset and stretch of a wavelength axis from the strongest peaks of a
// spectrum and a list of reference lines, and moving a spectrum onto the corrected axis.
// Wavelengths in nm. No Qt.

#include <cstddef>
#include <vector>

namespace kernels {

// Strong lines seen in most LIBS spectra of rocks, soils and metals (C, Si, Mg, Al, Ti,
// Fe, Ca, Mn, Sr, Cr, Na, K), chosen free of close neighbours of similar strength; air
// wavelengths from the NIST Atomic Spectra Database (Kramida, Ralchenko, Reader and NIST
// ASD Team, doi:10.18434/T4W30F), as in the bundled line list.
struct ReferenceLine {
    const char* label;  // "Ca II"
    double wavelength;  // nm, air
};
extern const ReferenceLine commonLibsLines[];
extern const std::size_t commonLibsLineCount;

struct SpectrumPeak {
    double position = 0.0;    // nm, parabola vertex through the top three samples
    double prominence = 0.0;  // height above the higher of the minima on either side
    double step = 0.0;        // nm, axis distance between the peak's neighbours / 2
};

// The `count` most prominent local maxima of a row, by prominence (highest first, ties
// by index). A local maximum is above its left neighbour and not below its right one;
// its prominence is measured within `window` samples on each side (clipped at the row's
// ends) and must reach five times the row's noise (the median absolute difference of
// neighbouring samples, scaled to a standard deviation): noise peaks would match lines
// by chance. The first and last samples and NaN samples (or peaks with NaN neighbours) are
// never peaks. The axis need not be ascending, but neighbours must be neighbours in
// wavelength (true within each order of an echelle axis).
void strongestPeaks(const float* axis, const float* values, std::size_t n, std::size_t count,
                    std::size_t window, std::vector<SpectrumPeak>& peaks);

// corrected = measured + offset + stretch * (measured - centre): the offset is the shift
// at the centre of the axis, so that it reads the same whatever the stretch.
struct ScaleCorrection {
    double offset = 0.0;   // nm
    double stretch = 0.0;  // relative (1e-4: 0.1 nm over 1000 nm)
    double centre = 0.0;   // nm
    std::size_t matched = 0;
    double rms = 0.0;  // nm, residual of the matched lines after the correction
    double apply(double measured) const {
        return measured + offset + stretch * (measured - centre);
    }
};

struct ScaleFitSettings {
    double searchRange = 0.5;  // nm: largest shift considered for a peak-line match
    double tolerance = 0.05;   // nm: a corrected peak this close to a line matches it ...
    // ... or closer than its own half sample step, when that is wider (coarse spectrometers).
    // Lab spectrometers have been seen off by 4e-3 (0.15 nm at 393 nm, 0.02 nm at 423 nm).
    double maxStretch = 1e-2;
    double minimumSpread = 5.0;  // nm: matched lines spanning less than this fit no stretch
    // Hypotheses come from the matches of this many of the most prominent peaks (all
    // peaks are scored): the pairs grow with its square.
    std::size_t hypothesisPeaks = 16;
};

// Fits offset and stretch that move the peaks onto the lines (`lines` ascending, on the
// spectrum's scale; peaks most prominent first). Hypotheses come from every peak-line
// pair within the search range of the first `hypothesisPeaks` peaks and from every two such pairs
// (RANSAC over all of them, so the result does not depend on chance): each hypothesis counts the
// peaks that land on a line (a line counts once, for its nearest peak), the one with most (then the
// smallest squared residual) wins and is refined by least squares on its matches twice. A peak that
// matches no line, or a few wrong matches, cannot move the result. No match at all: offset 0,
// matched 0.
ScaleCorrection fitScale(const std::vector<SpectrumPeak>& peaks, const std::vector<double>& lines,
                         double centre, const ScaleFitSettings& settings);

// Moves a row measured on `axis` (ascending) onto the same axis after `correction`:
// out[j] is the row interpolated linearly where the corrected axis equals axis[j]
// (the end values beyond the corrected axis's ends). `in` and `out` must differ.
void resampleCorrected(const float* axis, const float* in, float* out, std::size_t n,
                       const ScaleCorrection& correction);

}  // namespace kernels
