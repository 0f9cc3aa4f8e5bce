#pragma once

// Principal component analysis of spectra (rows) over their samples (columns), centred
// on the mean spectrum, not scaled.
//
// Exact: the centred matrix, in memory as doubles, by a singular value decomposition
// (Eigen's divide and conquer SVD): X_c = U S V^T, scores U S, loadings the rows of V^T.
// For matrices of up to exactLimit values.
//
// Randomized (Halko, Martinsson and Tropp 2011, algorithm 4.4 with subspace iteration):
// the rows are read block by block, never all at once, in 2 q + 2 passes (q power
// iterations): Y = X_c W for a Gaussian W of k + oversampling columns, then q times
// Z = X_c^T Q and Y = X_c Z with orthonormalised Q and Z, last B^T = X_c^T Q and the small
// SVD of B. Centring is applied to the products (X_c A = X A - 1 mean^T A), so a block is
// read and multiplied as it is. The memory is a block of rows per thread plus matrices of
// rows x (k + p) and columns x (k + p) values.
//
// Explained variance: S^2 / (rows - 1), as a share of the total variance (sum of the
// columns' variances). Signs: each component's largest loading (in magnitude) is
// positive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kernels {

// Reads rows [first, first + count) into `out` (count x columns floats, row after row).
// Called from several threads at once, for different rows.
using PcaRowReader = std::function<void(std::size_t first, std::size_t count, float* out)>;

enum class PcaMethod { Automatic, Exact, Randomized };

struct PcaOptions {
    int components = 3;
    PcaMethod method = PcaMethod::Automatic;
    std::size_t exactLimit = std::size_t(1) << 22;  // values; Automatic is exact up to here
    int oversampling = 10;
    int powerIterations = 2;  // 6 passes; on spectra as accurate as 4 (bench/compare-quant.sh)
    std::uint64_t seed = 1;
    int threads = 1;
    std::size_t blockRows = 0;  // rows read at a time; 0: about 4 MB of doubles
    // Called after each pass with the share done; throwing from it stops the analysis.
    std::function<void(double)> progress;
};

struct PcaResult {
    std::size_t rows = 0, columns = 0;
    int components = 0;  // min(components asked, rows - 1, columns)
    bool randomized = false;
    int passes = 0;                              // over the rows
    std::vector<double> mean;                    // columns
    std::vector<double> loadings;                // components x columns
    std::vector<double> scores;                  // rows x components
    std::vector<double> explainedVariance;       // components
    std::vector<double> explainedVarianceRatio;  // components
    double totalVariance = 0;
};

// Throws std::invalid_argument for fewer than 2 rows, no columns or no components asked.
PcaResult principalComponents(std::size_t rows, std::size_t columns, const PcaRowReader& read,
                              const PcaOptions& options);

}  // namespace kernels
