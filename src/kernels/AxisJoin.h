#pragma once

// Joining the wavelength axes of spectrometers that cover different ranges into one
// ascending axis. Wavelengths in nm. No Qt.

#include <cstddef>
#include <vector>

namespace kernels {

struct AxisSpan {
    const float* axis;  // ascending (checked by the caller)
    std::size_t n;
};

// A run of samples of one input taken into the joined axis.
struct AxisSegment {
    std::size_t input;  // index into the spans
    std::size_t first;
    std::size_t count;
};

// The segments of the joined axis, in ascending order: inputs by their first wavelength
// (ties by index); where two ranges overlap the cut lies at the middle of the overlap,
// the lower input keeping its samples below it and the higher one the samples from it
// on. An input inside another's range entirely keeps only what lies beyond the cut on
// either side of it, possibly nothing. Empty inputs give no segment.
std::vector<AxisSegment> joinAxes(const std::vector<AxisSpan>& spans);

}  // namespace kernels
