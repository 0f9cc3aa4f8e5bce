#pragma once

// Interval selection: keeps chosen runs of samples of a spectrum, side by side.

#include <cstddef>
#include <vector>

#include "kernels/SampleInterval.h"

namespace kernels {

// Number of samples `selectIntervals` writes.
std::size_t selectedCount(const std::vector<SampleInterval>& intervals);

// Appends in[first .. last] of every interval to `out`, in interval order; returns the
// end of what was written. Empty intervals add nothing; an interval whose last index is
// further below its first also adds nothing. Every last index must be below the row's
// length; `out` must hold selectedCount(intervals) samples and not overlap `in`.
float* selectIntervals(const float* in, float* out, const std::vector<SampleInterval>& intervals);

}  // namespace kernels
