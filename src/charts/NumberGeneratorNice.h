#pragma once

#include <QVector>

#include "kernels/SequenceGenerator.h"

namespace Charts {

// Round tick values ("nice numbers") covering [min, max]: the range is rounded to 1, 2, 5
// or 10 times a power of ten, the step between count values likewise, and the values
// start at the step multiple below min. generate() makes exactly count values, also past
// niceMax; at(i) beyond them gives niceMax. A range that is empty, reversed or not
// finite, or a count below 2, gives no values.
class NumberGeneratorNice : public SequenceGeneratorNumericValues<double> {
public:
    NumberGeneratorNice() { valueCount = 11; }

    std::uint64_t count() const override { return std::uint64_t(values.size()); }
    double at(std::uint64_t i) const override {
        return i < std::uint64_t(values.size()) ? values[int(i)] : niceMax;
    }
    double min() const { return startValue; }
    void setMin(double value) { startValue = value; }
    double max() const { return endValue; }
    void setMax(double value) { endValue = value; }
    virtual void generate();

    double step() const { return stepValue; }
    double niceRange() const { return niceRangeValue; }
    double niceMinimum() const { return niceMin; }
    double niceMaximum() const { return niceMax; }
    const QVector<double>& generated() const { return values; }

    // 1, 2, 5 or 10 times a power of ten near `range`: with `round` the nearest such
    // value, otherwise the smallest one not below it.
    static double nice(double range, bool round);

private:
    double stepValue = 0.0;
    double niceRangeValue = 0.0;
    double niceMin = 0.0;
    double niceMax = 0.0;
    QVector<double> values;
};

}  // namespace Charts
