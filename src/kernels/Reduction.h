#pragma once

// Reductions of many spectra into one, wavelength by wavelength, in a streaming form:
// rows are added one at a time into an output row, so no more than the output row and
// one scratch row are held whatever the number of spectra. All spectral arithmetic is
// single precision and folds rows in the order they are added.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kernels {

enum class Reduction { Sum, Mean, StandardDeviation, Maximum };

// One output row of `n` samples, reduced from `count` rows added in each pass:
//   Sum:               y = x_0 + x_1 + ...                              (one pass)
//   Mean:              y = (x_0 + x_1 + ...) / count                    (one pass)
//   Maximum:           y = max(0, x_0, x_1, ...): 0 when every sample is negative;
//                      NaN samples are skipped                          (one pass)
//   StandardDeviation: pass 0 gives m = (x_0 + ...) / count in `out`; pass 1 adds
//                      (x_i - m)^2 into a scratch row; y = sqrt(a / (count - 1)), undefined
//                      (NaN or infinite) for count 1                    (two passes)
// Use: start(out); for each pass p < passes(): add(p, row, out) for every row of the
// group, then finishPass(p, out, count). `out` must keep its values between the calls
// (a mapped output row does). Mean and StandardDeviation of count 0 are undefined.
class RowReduction {
public:
    RowReduction(Reduction reduction, std::size_t n);

    int passes() const { return reduction == Reduction::StandardDeviation ? 2 : 1; }
    void start(float* out);
    void add(int pass, const float* row, float* out);
    void finishPass(int pass, float* out, std::size_t count);

private:
    Reduction reduction;
    std::size_t n;
    std::vector<float> squares;  // sum of squared deviations (standard deviation, pass 1)
};

// Summary of one metadata quantity over the rows of a group, in double precision.
// Values that are all equal (one value included) give that value as the mean and 0 as
// the standard deviation, so rounding can neither shift the mean nor give the root of
// a tiny negative number; otherwise the deviation is sqrt((q - (s/n)^2 n) / (n - 1)),
// with a negative radicand (cancellation) taken as 0.
struct ValueSummary {
    std::uint64_t count = 0;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    double largest = 0.0;
    double smallest = 0.0;
    bool allEqual = true;

    void add(double value);
    double mean() const;
    double standardDeviation() const;
};

}  // namespace kernels
