/*
 * Copies chosen sample runs of a row side by side: selectedCount gives the output length, and
 * selectIntervals writes each interval right after the previous one, skipping empty ones.
 */
#include "kernels/Selection.h"

#include <cstring>

namespace kernels {

std::size_t selectedCount(const std::vector<SampleInterval>& intervals) {
    std::size_t total = 0;
    for (const SampleInterval& interval : intervals)
        total += interval.size();
    return total;
}

float* selectIntervals(const float* in, float* out, const std::vector<SampleInterval>& intervals) {
    for (const SampleInterval& interval : intervals) {
        const std::size_t count = interval.size();
        if (count == 0)
            continue;
        std::memcpy(out, in + interval.first, count * sizeof(float));
        out += count;
    }
    return out;
}

}  // namespace kernels
