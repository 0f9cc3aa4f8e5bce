#include "kernels/Pca.h"

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace kernels {

namespace {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

using FloatRows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using FloatMatrix = Eigen::MatrixXf;
using BlockMap = Eigen::Map<FloatRows>;

// One pass over the rows: blocks of `blockRows` handed to the threads in turn, each read
// into the thread's own float buffer and handed on as a writable map of it (the body may
// centre it in place; the products run in single precision on it without a copy).
class RowPasses {
public:
    RowPasses(std::size_t rows, std::size_t columns, const PcaRowReader& read, int threads,
              std::size_t block)
        : rows(rows), columns(columns), read(read) {
        // About 8 MB of floats per block: tall enough for the matrix products to run near
        // their peak rate, small enough that a block per thread stays a few MB.
        blockRows = block > 0 ? block
                              : std::max<std::size_t>(
                                    16, (std::size_t(1) << 21) / std::max<std::size_t>(columns, 1));
        const std::size_t blocks = (rows + blockRows - 1) / blockRows;
        slots = int(std::max<std::size_t>(
            1, std::min<std::size_t>(std::size_t(std::max(threads, 1)), blocks)));
    }

    int slotCount() const { return slots; }

    // body(slot, first row, block of rows)
    void run(const std::function<void(int, std::size_t, BlockMap&)>& body) {
        std::exception_ptr failure;
        std::mutex failureLock;
        auto work = [&](int slot) {
            std::vector<float> buffer;
            try {
                for (std::size_t first = std::size_t(slot) * blockRows; first < rows;
                     first += std::size_t(slots) * blockRows) {
                    {
                        std::lock_guard<std::mutex> guard(failureLock);
                        if (failure)
                            return;
                    }
                    const std::size_t count = std::min(blockRows, rows - first);
                    buffer.resize(count * columns);
                    read(first, count, buffer.data());
                    BlockMap block(buffer.data(), Eigen::Index(count), Eigen::Index(columns));
                    body(slot, first, block);
                }
            } catch (...) {
                std::lock_guard<std::mutex> guard(failureLock);
                if (!failure)
                    failure = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        for (int slot = 1; slot < slots; ++slot)
            helpers.emplace_back(work, slot);
        work(0);
        for (std::thread& helper : helpers)
            helper.join();
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    std::size_t rows, columns;
    const PcaRowReader& read;
    std::size_t blockRows = 16;
    int slots = 1;
};

Matrix orthonormal(const Matrix& m) {
    const Eigen::HouseholderQR<Matrix> qr(m);
    return qr.householderQ() * Matrix::Identity(m.rows(), m.cols());
}

// Each component's largest loading positive.
void fixSigns(PcaResult& result) {
    const std::size_t k = std::size_t(result.components);
    for (std::size_t c = 0; c < k; ++c) {
        double* loading = result.loadings.data() + c * result.columns;
        std::size_t largest = 0;
        for (std::size_t j = 1; j < result.columns; ++j)
            if (std::abs(loading[j]) > std::abs(loading[largest]))
                largest = j;
        if (loading[largest] >= 0)
            continue;
        for (std::size_t j = 0; j < result.columns; ++j)
            loading[j] = -loading[j];
        for (std::size_t r = 0; r < result.rows; ++r)
            result.scores[r * k + c] = -result.scores[r * k + c];
    }
}

void store(PcaResult& result, const Matrix& scores, const Matrix& loadings,
           const Vector& singular) {
    const std::size_t k = std::size_t(result.components);
    result.scores.resize(result.rows * k);
    result.loadings.resize(k * result.columns);
    result.explainedVariance.resize(k);
    result.explainedVarianceRatio.resize(k);
    for (std::size_t r = 0; r < result.rows; ++r)
        for (std::size_t c = 0; c < k; ++c)
            result.scores[r * k + c] = scores(Eigen::Index(r), Eigen::Index(c));
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t j = 0; j < result.columns; ++j)
            result.loadings[c * result.columns + j] = loadings(Eigen::Index(j), Eigen::Index(c));
        const double s = singular(Eigen::Index(c));
        result.explainedVariance[c] = s * s / double(result.rows - 1);
        result.explainedVarianceRatio[c] =
            result.totalVariance > 0 ? result.explainedVariance[c] / result.totalVariance : 0.0;
    }
    fixSigns(result);
}

void exact(PcaResult& result, const PcaRowReader& read) {
    const Eigen::Index n = Eigen::Index(result.rows), m = Eigen::Index(result.columns);
    std::vector<float> buffer(result.rows * result.columns);
    read(0, result.rows, buffer.data());
    Matrix x =
        Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
            buffer.data(), n, m)
            .cast<double>();
    buffer = std::vector<float>();
    const Vector mean = x.colwise().mean().transpose();
    x.rowwise() -= mean.transpose();
    result.mean.assign(mean.data(), mean.data() + m);
    result.totalVariance = x.squaredNorm() / double(n - 1);
    const Eigen::BDCSVD<Matrix> svd(x, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::Index k = result.components;
    const Matrix scores = svd.matrixU().leftCols(k) * svd.singularValues().head(k).asDiagonal();
    store(result, scores, svd.matrixV().leftCols(k), svd.singularValues());
    result.passes = 1;
}

void randomized(PcaResult& result, const PcaRowReader& read, const PcaOptions& options) {
    const std::size_t rows = result.rows, columns = result.columns;
    const Eigen::Index n = Eigen::Index(rows), m = Eigen::Index(columns);
    const Eigen::Index width = std::min<Eigen::Index>(
        result.components + std::max(options.oversampling, 0), std::min(n, m));
    const int totalPasses = 2 * std::max(options.powerIterations, 0) + 2;
    int passes = 0;
    const auto passed = [&] {
        ++passes;
        if (options.progress)
            options.progress(double(passes) / double(totalPasses));
    };

    RowPasses pass(rows, columns, read, options.threads, options.blockRows);
    const int slots = pass.slotCount();

    // Pass 1: the column sums (about the first row, for an exact variance) and X W. The
    // block is shifted by the first row in place so the single precision products work on
    // small differences, not on the large common level of the spectra.
    std::mt19937_64 random(options.seed);
    std::normal_distribution<double> gauss;
    Matrix omega(m, width);
    for (Eigen::Index c = 0; c < width; ++c)
        for (Eigen::Index j = 0; j < m; ++j)
            omega(j, c) = gauss(random);
    const FloatMatrix omegaF = omega.cast<float>();
    std::vector<float> firstRow(columns);
    read(0, 1, firstRow.data());
    const Eigen::RowVectorXf shiftF = Eigen::Map<const Eigen::RowVectorXf>(firstRow.data(), m);
    const Vector shift = shiftF.transpose().cast<double>();
    std::vector<Vector> sums(std::size_t(slots), Vector::Zero(m));
    std::vector<Vector> squares(std::size_t(slots), Vector::Zero(m));
    Matrix y(n, width);
    pass.run([&](int slot, std::size_t first, BlockMap& block) {
        block.rowwise() -= shiftF;
        // Per-block sums in single precision over a few dozen rows, totals in double.
        sums[std::size_t(slot)] += block.colwise().sum().transpose().cast<double>();
        squares[std::size_t(slot)] += block.cwiseAbs2().colwise().sum().transpose().cast<double>();
        y.middleRows(Eigen::Index(first), block.rows()) = (block * omegaF).cast<double>();
    });
    passed();
    Vector sum = Vector::Zero(m), square = Vector::Zero(m);
    for (int s = 0; s < slots; ++s) {
        sum += sums[std::size_t(s)];
        square += squares[std::size_t(s)];
    }
    const Vector mean = shift + sum / double(n);
    result.mean.assign(mean.data(), mean.data() + m);
    result.totalVariance = (square - sum.cwiseAbs2() / double(n)).sum() / double(n - 1);
    const Eigen::RowVectorXf meanF = mean.transpose().cast<float>();

    // X_c^T Q: each block centred in place, its product in single precision (a sum over
    // the block's rows only), the blocks' products added up in double.
    std::vector<Matrix> partial(static_cast<std::size_t>(slots));
    const auto transposedProduct = [&](const Matrix& q) {
        for (Matrix& p : partial)
            p = Matrix::Zero(m, q.cols());
        const FloatMatrix qF = q.cast<float>();
        pass.run([&](int slot, std::size_t first, BlockMap& block) {
            block.rowwise() -= meanF;
            const FloatMatrix part =
                block.transpose() * qF.middleRows(Eigen::Index(first), block.rows());
            partial[std::size_t(slot)] += part.cast<double>();
        });
        passed();
        Matrix z = partial[0];
        for (int s = 1; s < slots; ++s)
            z += partial[std::size_t(s)];
        // The single precision mean leaves a small remainder; take it off exactly.
        const Vector meanError = mean - meanF.transpose().cast<double>();
        z -= meanError * q.colwise().sum();
        return z;
    };
    // X_c Z.
    const auto product = [&](const Matrix& z) {
        Matrix out(n, z.cols());
        const FloatMatrix zF = z.cast<float>();
        pass.run([&](int, std::size_t first, BlockMap& block) {
            block.rowwise() -= meanF;
            out.middleRows(Eigen::Index(first), block.rows()) = (block * zF).cast<double>();
        });
        passed();
        const Vector meanError = mean - meanF.transpose().cast<double>();
        out.rowwise() -= meanError.transpose() * z;
        return out;
    };

    y.rowwise() -= (mean - shift).transpose() * omega;
    Matrix q = orthonormal(y);
    for (int i = 0; i < options.powerIterations; ++i) {
        const Matrix z = orthonormal(transposedProduct(q));
        q = orthonormal(product(z));
    }
    const Matrix bt = transposedProduct(q);  // B^T = X_c^T Q, columns x width
    const Eigen::JacobiSVD<Matrix> svd(bt, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::Index k = result.components;
    // B = V_s S U_s^T: loadings U_s, scores Q V_s S.
    const Matrix scores = q * svd.matrixV().leftCols(k) * svd.singularValues().head(k).asDiagonal();
    store(result, scores, svd.matrixU().leftCols(k), svd.singularValues());
    result.passes = passes;
}

}  // namespace

PcaResult principalComponents(std::size_t rows, std::size_t columns, const PcaRowReader& read,
                              const PcaOptions& options) {
    if (rows < 2)
        throw std::invalid_argument("principal components need at least 2 spectra, got " +
                                    std::to_string(rows));
    if (columns < 1)
        throw std::invalid_argument("principal components need spectra with samples");
    if (options.components < 1)
        throw std::invalid_argument("at least one component must be asked for");
    PcaResult result;
    result.rows = rows;
    result.columns = columns;
    result.components =
        int(std::min<std::size_t>(std::size_t(options.components), std::min(rows - 1, columns)));
    result.randomized =
        options.method == PcaMethod::Randomized ||
        (options.method == PcaMethod::Automatic && rows * columns > options.exactLimit);
    if (result.randomized)
        randomized(result, read, options);
    else
        exact(result, read);
    return result;
}

}  // namespace kernels
