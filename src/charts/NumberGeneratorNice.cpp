#include "NumberGeneratorNice.h"

#include <cmath>

namespace Charts {

double NumberGeneratorNice::nice(double range, bool round) {
    const double exponent = std::floor(std::log10(range));
    const double power = std::pow(10.0, exponent);
    const double fraction = range / power;
    double niceFraction;
    if (round) {
        if (fraction < 1.5)
            niceFraction = 1;
        else if (fraction < 3)
            niceFraction = 2;
        else if (fraction < 7)
            niceFraction = 5;
        else
            niceFraction = 10;
    } else {
        if (fraction <= 1)
            niceFraction = 1;
        else if (fraction <= 2)
            niceFraction = 2;
        else if (fraction <= 5)
            niceFraction = 5;
        else
            niceFraction = 10;
    }
    return niceFraction * power;
}

void NumberGeneratorNice::generate() {
    values.clear();
    const double range = endValue - startValue;
    if (!(range > 0) || !std::isfinite(range) || valueCount < 2) {
        // Nothing sensible to tick; log10 of 0 or a division by count - 1 would give NaN.
        stepValue = niceRangeValue = 0.0;
        niceMin = niceMax = startValue;
        return;
    }
    niceRangeValue = nice(range, false);
    stepValue = nice(niceRangeValue / double(valueCount - 1), true);
    const double firstMultiple = std::floor(startValue / stepValue);
    niceMin = firstMultiple * stepValue;
    niceMax = std::ceil(endValue / stepValue) * stepValue;
    values.reserve(int(valueCount));
    // (k + i) * step rather than niceMin + i * step: the same numbers, but a tick at zero
    // is exactly 0 instead of a rounding residue such as 5.55e-17.
    for (std::uint64_t i = 0; i < valueCount; ++i)
        values.push_back((firstMultiple + double(i)) * stepValue);
}

}  // namespace Charts
