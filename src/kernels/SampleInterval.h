#pragma once

#include <cstddef>

namespace kernels {

// Inclusive sample indexes [first, last] of a wavelength interval. An interval whose last
// index lies below its first (a wavelength interval between two adjacent samples) holds
// no sample.
struct SampleInterval {
    std::size_t first = 0;
    std::size_t last = 0;

    bool empty() const { return last < first; }
    // Number of samples, 0 when empty.
    std::size_t size() const { return empty() ? 0 : last - first + 1; }
    bool operator==(const SampleInterval& o) const { return first == o.first && last == o.last; }
};

}  // namespace kernels
