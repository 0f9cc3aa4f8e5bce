/*
 * Carries out the streaming row reductions and the double-precision metadata summary. RowReduction
 * stores only its kind, row length and, for standard deviation, a scratch row of squared
 * deviations; the running sum, maximum or mean lives in the caller's out row between calls.
 * ValueSummary folds each value into count, sum, sum of squares and extremes, and its mean and
 * deviation are computed from those fields.
 */
#include "kernels/Reduction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kernels {

RowReduction::RowReduction(Reduction reduction, std::size_t n) : reduction(reduction), n(n) {
    if (reduction == Reduction::StandardDeviation)
        squares.resize(n);
}

void RowReduction::start(float* out) {
    std::fill(out, out + n, 0.0f);
}

void RowReduction::add(int pass, const float* row, float* out) {
    if (pass < 0 || pass >= passes())
        throw std::invalid_argument("reduction pass out of range");
    if (reduction == Reduction::Maximum) {
        // max(y, x) written as a select keeps y for NaN samples and vectorises.
        for (std::size_t k = 0; k < n; ++k)
            out[k] = out[k] < row[k] ? row[k] : out[k];
    } else if (pass == 0) {
        for (std::size_t k = 0; k < n; ++k)
            out[k] = out[k] + row[k];
    } else {
        float* a = squares.data();
        for (std::size_t k = 0; k < n; ++k) {
            // Pass 1 follows finishPass(0), which left the mean in out, so d is each sample's
            // deviation from it; e.g. samples 2 and 4 give mean 3 and squares 1 + 1 = 2, then
            // sqrt(2 / 1) ≈ 1.414.
            const float d = row[k] - out[k];
            a[k] = a[k] + d * d;
        }
    }
}

void RowReduction::finishPass(int pass, float* out, std::size_t count) {
    if (pass < 0 || pass >= passes())
        throw std::invalid_argument("reduction pass out of range");
    const float rows = float(count);
    switch (reduction) {
        case Reduction::Sum:
        case Reduction::Maximum:
            break;
        case Reduction::Mean:
            for (std::size_t k = 0; k < n; ++k)
                out[k] = out[k] / rows;
            break;
        case Reduction::StandardDeviation:
            if (pass == 0) {
                for (std::size_t k = 0; k < n; ++k)
                    out[k] = out[k] / rows;
                // Cleared between the passes so that a reused RowReduction begins pass 1 from
                // zero.
                std::fill(squares.begin(), squares.end(), 0.0f);
            } else {
                const float divisor = float(count) - 1.0f;
                for (std::size_t k = 0; k < n; ++k)
                    out[k] = std::sqrt(squares[k] / divisor);
            }
            break;
    }
}

void ValueSummary::add(double value) {
    if (count == 0) {
        largest = smallest = value;
    } else {
        // Stays true only while each new value equals both extremes, so mean() can return the
        // stored value rather than sum / count.
        allEqual = allEqual && value == largest && value == smallest;
        largest = std::max(largest, value);
        smallest = std::min(smallest, value);
    }
    ++count;
    sum += value;
    sumOfSquares += value * value;
}

double ValueSummary::mean() const {
    if (count > 0 && allEqual)
        return largest;
    return sum / double(count);
}

double ValueSummary::standardDeviation() const {
    if (count > 0 && allEqual)
        return 0.0;
    const double n = double(count);
    const double m = sum / n;
    return std::sqrt(std::max(0.0, (sumOfSquares - m * m * n) / (n - 1.0)));
}

}  // namespace kernels
