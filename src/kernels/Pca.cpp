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

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// One pass over the rows: blocks of `blockRows` handed to the threads in turn, each read
// into the thread's own float and double buffers.
class RowPasses {
public:
    RowPasses(std::size_t rows, std::size_t columns, const PcaRowReader& read, int threads,
              std::size_t block)
        : rows(rows), columns(columns), read(read) {
        // About 4 MB of doubles per block: large enough for efficient products, small
        // enough to stay in cache with the narrow factors.
        blockRows = block > 0 ? block
                              : std::max<std::size_t>(
                                    8, (std::size_t(1) << 19) / std::max<std::size_t>(columns, 1));
        const std::size_t blocks = (rows + blockRows - 1) / blockRows;
        slots = int(std::max<std::size_t>(
            1, std::min<std::size_t>(std::size_t(std::max(threads, 1)), blocks)));
    }

    int slotCount() const { return slots; }

    // body(slot, first row, block of rows as doubles)
    void run(const std::function<void(int, std::size_t, const RowMatrix&)>& body) {
        std::exception_ptr failure;
        std::mutex failureLock;
        auto work = [&](int slot) {
            std::vector<float> buffer;
            RowMatrix block;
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
                    block = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic,
                                                           Eigen::RowMajor>>(
                                buffer.data(), Eigen::Index(count), Eigen::Index(columns))
                                .cast<double>();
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
    std::size_t blockRows = 8;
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

    // Pass 1: the column sums (about the first row, for an exact variance) and X W.
    std::mt19937_64 random(options.seed);
    std::normal_distribution<double> gauss;
    Matrix omega(m, width);
    for (Eigen::Index c = 0; c < width; ++c)
        for (Eigen::Index j = 0; j < m; ++j)
            omega(j, c) = gauss(random);
    std::vector<float> firstRow(columns);
    read(0, 1, firstRow.data());
    const Vector shift = Eigen::Map<const Eigen::VectorXf>(firstRow.data(), m).cast<double>();
    std::vector<Vector> sums(std::size_t(slots), Vector::Zero(m));
    std::vector<Vector> squares(std::size_t(slots), Vector::Zero(m));
    Matrix y(n, width);
    pass.run([&](int slot, std::size_t first, const RowMatrix& block) {
        const RowMatrix shifted = block.rowwise() - shift.transpose();
        sums[std::size_t(slot)] += shifted.colwise().sum().transpose();
        squares[std::size_t(slot)] += shifted.cwiseAbs2().colwise().sum().transpose();
        y.middleRows(Eigen::Index(first), block.rows()).noalias() = block * omega;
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

    // X_c^T Q, with the centring applied to the product.
    std::vector<Matrix> partial(static_cast<std::size_t>(slots));
    const auto transposedProduct = [&](const Matrix& q) {
        for (Matrix& p : partial)
            p = Matrix::Zero(m, q.cols());
        pass.run([&](int slot, std::size_t first, const RowMatrix& block) {
            partial[std::size_t(slot)].noalias() +=
                block.transpose() * q.middleRows(Eigen::Index(first), block.rows());
        });
        passed();
        Matrix z = partial[0];
        for (int s = 1; s < slots; ++s)
            z += partial[std::size_t(s)];
        z -= mean * q.colwise().sum();
        return z;
    };
    // X_c Z.
    const auto product = [&](const Matrix& z) {
        Matrix out(n, z.cols());
        pass.run([&](int, std::size_t first, const RowMatrix& block) {
            out.middleRows(Eigen::Index(first), block.rows()).noalias() = block * z;
        });
        passed();
        out.rowwise() -= (mean.transpose() * z);
        return out;
    };

    y.rowwise() -= mean.transpose() * omega;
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
