/*
 * Fits two-block partial least squares regression (several targets at once) to row-major inputs,
 * predicts from a fitted model, scores feature importance and cross-validates the number of
 * components. Products keeps X as floats column by column and yields the centred, scaled products
 * with X without forming that matrix, splitting the columns over threads. fitPls checks the input,
 * takes the column moments, finds each component by the power method on the small cross-product C,
 * deflates only Y, and ends with one coefficient set per component count in raw units. predictPls
 * and plsVip read only that model, and crossValidatePls calls fitPls once per fold and predictPls
 * once per component count.
 */
#include "kernels/Pls.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace kernels {

namespace {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;
using RowMap =
    Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

// Added to norms before dividing so a zero vector stays finite, and ten times it is the bound
// below which a target value counts as explained.
constexpr double eps = std::numeric_limits<double>::epsilon();

// The centred (and scaled) X without forming it: the spectra are held as given, as 32-bit
// floats column by column (half the memory traffic of doubles, and no rounding of centred
// values), and the centring and scaling are applied to the products, summed in double:
//     X_s^T B = D^-1 (X^T B - mean (1^T B)),   X_s v = X (D^-1 v) - 1 (mean^T D^-1 v).
// The columns are split in ranges over the threads: X^T B range by range, X v as a sum of
// the ranges' parts.
class Products {
public:
    // `mean` and `sd` must hold at least `columns` values. The thread count is clamped so that
    // each part has about 16 columns or more, e.g. 40 columns and 8 threads give clamp(8, 1, 2) =
    // 2 parts.
    Products(const double* x, Eigen::Index rows, Eigen::Index columns,
             const std::vector<double>& mean, const std::vector<double>& sd, int threads)
        : n(rows),
          p(columns),
          data(std::size_t(rows * columns)),
          mean(Eigen::Map<const Vector>(mean.data(), columns)),
          inverseSd(Eigen::Map<const Vector>(sd.data(), columns).cwiseInverse()),
          parts(
              int(std::clamp<Eigen::Index>(threads, 1, std::max<Eigen::Index>(columns / 16, 1)))) {
        // Column j occupies data[j*n .. j*n+n), so each column is read contiguously by both
        // products.
        for (Eigen::Index r = 0; r < n; ++r)
            for (Eigen::Index j = 0; j < p; ++j)
                data[std::size_t(j * n + r)] = float(x[r * p + j]);
    }

    // `b` must have n rows; the result is p x c. Each part writes only its own rows of `out`, so
    // the threads never write the same entry.
    Matrix transposedTimes(const Matrix& b) const {
        const Eigen::Index c = b.cols();
        // 1^T b per column, for the centring term mean_j * sum(b_k) in the formula above.
        const Eigen::RowVectorXd sums = b.colwise().sum();
        Matrix out(p, c);
        run([&](int, Eigen::Index first, Eigen::Index count) {
            std::vector<double> acc(static_cast<std::size_t>(c));
            for (Eigen::Index j = first; j < first + count; ++j) {
                const float* column = data.data() + j * n;
                for (Eigen::Index k = 0; k < c; ++k) {
                    const double* v = b.col(k).data();
                    // Four partial sums: the additions do not wait for each other.
                    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                    Eigen::Index i = 0;
                    // Takes n in steps of four, with the tail below; for n = 10 this covers 0..7
                    // and the tail adds 8 and 9 to s0.
                    for (; i + 4 <= n; i += 4) {
                        s0 += double(column[i]) * v[i];
                        s1 += double(column[i + 1]) * v[i + 1];
                        s2 += double(column[i + 2]) * v[i + 2];
                        s3 += double(column[i + 3]) * v[i + 3];
                    }
                    for (; i < n; ++i)
                        s0 += double(column[i]) * v[i];
                    const double sum = (s0 + s1) + (s2 + s3);
                    // The centring and scaling of column j applied to the raw dot product: (x_j .
                    // b_k - mean_j * 1^T b_k) / sd_j.
                    out(j, k) = (sum - mean(j) * sums(k)) * inverseSd(j);
                }
            }
        });
        return out;
    }

    // `w` has p entries and the result n. Each part adds its columns into its own buffer, and the
    // buffers are summed only after `run` has joined every thread.
    Vector times(const Vector& w) const {
        const Vector u = w.cwiseProduct(inverseSd);
        // Every part zeroes its buffer even with no columns, so all `parts` buffers have n entries
        // before they are summed.
        std::vector<Vector> partial(static_cast<std::size_t>(parts));
        run([&](int part, Eigen::Index first, Eigen::Index count) {
            Vector& sum = partial[std::size_t(part)];
            sum = Vector::Zero(n);
            double* out = sum.data();
            for (Eigen::Index j = first; j < first + count; ++j) {
                const float* column = data.data() + j * n;
                const double factor = u(j);
                for (Eigen::Index i = 0; i < n; ++i)
                    out[i] += double(column[i]) * factor;
            }
        });
        Vector total = partial[0];
        for (int part = 1; part < parts; ++part)
            total += partial[std::size_t(part)];
        // The centring term mean^T D^-1 w is one number, the same for every row.
        total.array() -= mean.dot(u);
        return total;
    }

private:
    // Splits the p columns into `parts` ranges of ceil(p / parts), e.g. p = 50 and 3 parts give
    // [0,17), [17,34), [34,50). Part 0 runs on the calling thread; the join before returning keeps
    // `body` and the references it captured alive for the helpers.
    template <class Body>
    void run(const Body& body) const {
        const Eigen::Index step = (p + parts - 1) / parts;
        std::vector<std::thread> helpers;
        for (int part = 1; part < parts; ++part) {
            const Eigen::Index first = std::min(part * step, p);
            helpers.emplace_back([&body, part, first, step, this] {
                body(part, first, std::max<Eigen::Index>(0, std::min(step, p - first)));
            });
        }
        body(0, 0, std::min(step, p));
        for (std::thread& helper : helpers)
            helper.join();
    }

    // n rows and p columns of the held X.
    Eigen::Index n, p;
    // n*p floats, column-major.
    std::vector<float> data;
    // Per-column mean and reciprocal standard deviation used to centre and scale the products.
    Vector mean, inverseSd;
    // Number of column ranges, between 1 and max(p/16, 1).
    int parts;
};

// The first target column with something left to explain; -1 when none has.
Eigen::Index firstTarget(const Matrix& y) {
    // A column counts as explained only when every entry has magnitude below 10 eps.
    for (Eigen::Index c = 0; c < y.cols(); ++c)
        if (!(y.col(c).array().abs() < 10 * eps).all())
            return c;
    return -1;
}

// Centres each column in place and, with `scale`, divides it by its standard deviation with n - 1,
// so n must be at least 2. A constant column stays centred at zero and keeps sd 1.
void centreAndScale(Matrix& m, bool scale, std::vector<double>& mean, std::vector<double>& sd) {
    const Eigen::Index n = m.rows();
    mean.resize(std::size_t(m.cols()));
    sd.assign(std::size_t(m.cols()), 1.0);
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
        const double mu = m.col(j).mean();
        m.col(j).array() -= mu;
        mean[std::size_t(j)] = mu;
        if (scale) {
            const double s = std::sqrt(m.col(j).squaredNorm() / double(n - 1));
            if (s != 0.0) {
                m.col(j) /= s;
                sd[std::size_t(j)] = s;
            }
        }
    }
}

// Means and (with `scale`) standard deviations of the columns of a row-major matrix, as
// centreAndScale gives them, in two passes over the rows.
void columnMoments(const double* x, Eigen::Index n, Eigen::Index p, bool scale,
                   std::vector<double>& mean, std::vector<double>& sd) {
    // Each value is rounded to float first so the moments match the values Products holds. The
    // variance takes a second pass over the deviations from the mean rather than a difference of
    // sums of squares.
    mean.assign(std::size_t(p), 0.0);
    sd.assign(std::size_t(p), 1.0);
    for (Eigen::Index r = 0; r < n; ++r)
        for (Eigen::Index j = 0; j < p; ++j)
            mean[std::size_t(j)] += double(float(x[r * p + j]));
    for (double& v : mean)
        v /= double(n);
    if (!scale)
        return;
    std::vector<double> squares(std::size_t(p), 0.0);
    for (Eigen::Index r = 0; r < n; ++r)
        for (Eigen::Index j = 0; j < p; ++j) {
            const double d = double(float(x[r * p + j])) - mean[std::size_t(j)];
            squares[std::size_t(j)] += d * d;
        }
    for (Eigen::Index j = 0; j < p; ++j) {
        const double s = std::sqrt(squares[std::size_t(j)] / double(n - 1));
        if (s != 0.0)
            sd[std::size_t(j)] = s;
    }
}

}  // namespace

PlsModel fitPls(const double* x, const double* y, std::size_t rows, std::size_t features,
                std::size_t targets, const PlsOptions& options) {
    if (rows < 2)
        throw std::invalid_argument("PLS needs at least 2 rows, got " + std::to_string(rows));
    if (features == 0 || targets == 0)
        throw std::invalid_argument("PLS needs at least one feature and one target");
    if (options.components < 1)
        throw std::invalid_argument("PLS needs at least one component");
    const Eigen::Index n = Eigen::Index(rows), p = Eigen::Index(features),
                       m = Eigen::Index(targets);
    // Y is copied column-major; `yk` is then centred, scaled and deflated in place as the residual
    // Y.
    Matrix yk = RowMap(y, n, m);
    for (Eigen::Index r = 0; r < n; ++r) {
        for (Eigen::Index j = 0; j < p; ++j)
            if (!std::isfinite(x[r * p + j]))
                throw std::invalid_argument("X value at row " + std::to_string(r) + ", column " +
                                            std::to_string(j) + " is not a finite number");
        for (Eigen::Index t = 0; t < m; ++t)
            if (!std::isfinite(yk(r, t)))
                throw std::invalid_argument("Y value at row " + std::to_string(r) + ", column " +
                                            std::to_string(t) + " is not a finite number");
    }

    PlsModel model;
    model.features = features;
    model.targets = targets;
    columnMoments(x, n, p, options.scale, model.xMean, model.xStd);
    centreAndScale(yk, options.scale, model.yMean, model.yStd);
    // At most min(n, p) components: n = 5, p = 100 and 10 asked give 5.
    const int wanted = std::min<int>(options.components, int(std::min(n, p)));
    // Sized for `wanted`, but only the first `made` columns are filled when the fit ends early.
    Matrix w(p, wanted), loadingsX(p, wanted), loadingsY(m, wanted), scores(n, wanted);
    Vector norms(wanted);
    int made = 0;
    // X is not deflated in place: with X_a = X - T_a P_a^T, the products X_a^T v and X_a v
    // are X^T v - P_a (T_a^T v) and X v - T_a (P_a^T v). The power method needs X_a only
    // through C = X_a^T Y_a: its X weights are normalised C C^T w (the scale of the Y
    // weights cancels in the normalisation), so it runs on the small C. A component then
    // takes two passes over X whatever the number of targets: X_a w for the scores, and
    // X^T [t, Y_a+1] for the loading and the next component's C.
    const Products products(x, n, p, model.xMean, model.xStd, options.threads);
    // C = X_s^T Y_s, p x m.
    Matrix cross = products.transposedTimes(yk);  // C of the first component
    for (int a = 0; a < wanted; ++a) {
        // The earlier components' scores and loadings; zero columns wide for the first component.
        const auto t = scores.leftCols(a);
        const auto px = loadingsX.leftCols(a);
        // Targets explained to rounding are zeroed; nothing left to explain ends the fit.
        const Eigen::Index first = firstTarget(yk);
        // The zeroed column of C also stops that target from steering the power method.
        for (Eigen::Index c = 0; c < m; ++c)
            if ((yk.col(c).array().abs() < 10 * eps).all()) {
                yk.col(c).setZero();
                cross.col(c).setZero();
            }
        if (first < 0)
            break;
        // The start is C's column for the first unexplained target, which is not all zero.
        Vector xWeights = cross.col(first);
        xWeights /= std::sqrt(xWeights.squaredNorm()) + eps;
        Vector previous;
        // Runs at most maxIterations - 1 steps, and none for one target: then C is one column, C
        // C^T w is parallel to C, and the start is already the answer.
        for (int i = 1; i < std::max(options.maxIterations, 1) && m > 1; ++i) {
            previous = xWeights;
            xWeights = cross * (cross.transpose() * xWeights);
            xWeights /= std::sqrt(xWeights.squaredNorm()) + eps;
            if ((xWeights - previous).squaredNorm() < options.tolerance)
                break;
        }
        // The sign is fixed so the largest-magnitude X weight is positive.
        Eigen::Index largest = 0;
        xWeights.cwiseAbs().maxCoeff(&largest);
        if (xWeights(largest) < 0)
            xWeights = -xWeights;
        // The scores of the deflated X: X_s w - T_a (P_a^T w).
        const Vector xScore = products.times(xWeights) - t * (px.transpose() * xWeights);
        const double tt = xScore.squaredNorm();
        // Y loadings q = Y_a^T t / t^T t; the next line removes t q^T from Y.
        const Vector qy = yk.transpose() * xScore / tt;
        yk.noalias() -= xScore * qy.transpose();
        // Packing [t, Y_a+1] lets one pass over X give both X^T t for the loading and X^T Y_a+1
        // for the next C.
        Matrix both(n, 1 + m);
        both.col(0) = xScore;
        both.rightCols(m) = yk;
        const Matrix raws = products.transposedTimes(both);
        // X loading p = X_a^T t / t^T t, with X_a^T t = X_s^T t - P_a (T_a^T t).
        const Vector loading = (raws.col(0) - px * (t.transpose() * xScore)) / tt;
        w.col(a) = xWeights;
        loadingsX.col(a) = loading;
        loadingsY.col(a) = qy;
        scores.col(a) = xScore;
        norms(a) = tt;
        made = a + 1;
        // The next C = X_a+1^T Y_a+1, with this component's loading and scores included.
        const auto tNext = scores.leftCols(a + 1);
        const auto pNext = loadingsX.leftCols(a + 1);
        cross = raws.rightCols(m) - pNext * (tNext.transpose() * yk);
    }
    model.components = made;
    // Flattened row-major as features x made, entry (j, a) at j*made + a; the Y loadings use
    // targets x made.
    model.weights.resize(std::size_t(p * made));
    model.xLoadings.resize(std::size_t(p * made));
    model.yLoadings.resize(std::size_t(m * made));
    model.scoreNorms.assign(norms.data(), norms.data() + made);
    for (Eigen::Index j = 0; j < p; ++j)
        for (int a = 0; a < made; ++a) {
            model.weights[std::size_t(j * made + a)] = w(j, a);
            model.xLoadings[std::size_t(j * made + a)] = loadingsX(j, a);
        }
    for (Eigen::Index t = 0; t < m; ++t)
        for (int a = 0; a < made; ++a)
            model.yLoadings[std::size_t(t * made + a)] = loadingsY(t, a);

    // Nested models: R_a = W_a (P_a^T W_a)^-1, coefficients R_a Q_a^T in scaled units.
    for (int a = 1; a <= made; ++a) {
        const Matrix wa = w.leftCols(a);
        const Matrix inner = loadingsX.leftCols(a).transpose() * wa;
        // The pseudo-inverse equals the inverse when P_a^T W_a is invertible and still gives a
        // result when it is singular.
        const Matrix rotations = wa * inner.completeOrthogonalDecomposition().pseudoInverse();
        const Matrix scaled = rotations * loadingsY.leftCols(a).transpose();  // p x m
        std::vector<double> coefficients(std::size_t(p * m));
        std::vector<double> intercepts(static_cast<std::size_t>(m));
        for (Eigen::Index t = 0; t < m; ++t) {
            double intercept = model.yMean[std::size_t(t)];
            for (Eigen::Index j = 0; j < p; ++j) {
                // Back to raw units: a scaled coefficient 0.5 with std y 2 and std x 4 gives 0.25,
                // and the intercept loses mean_x * 0.25.
                const double c =
                    scaled(j, t) * model.yStd[std::size_t(t)] / model.xStd[std::size_t(j)];
                coefficients[std::size_t(j * m + t)] = c;
                intercept -= model.xMean[std::size_t(j)] * c;
            }
            intercepts[std::size_t(t)] = intercept;
        }
        // Entry a-1 is the model with a components, p x m row-major.
        model.coefficients.push_back(std::move(coefficients));
        model.intercepts.push_back(std::move(intercepts));
    }
    return model;
}

// `x` is rows x features row-major; the result is rows x targets row-major. `components` must lie
// in 1 .. model.components.
std::vector<double> predictPls(const PlsModel& model, int components, const double* x,
                               std::size_t rows) {
    if (components < 1 || components > model.components)
        throw std::invalid_argument("the model has " + std::to_string(model.components) +
                                    " components, not " + std::to_string(components));
    const Eigen::Index p = Eigen::Index(model.features), m = Eigen::Index(model.targets);
    // Coefficient sets are stored from one component upward, so a components is entry a-1.
    const RowMap b(model.coefficients[std::size_t(components - 1)].data(), p, m);
    const Eigen::Map<const Eigen::RowVectorXd> intercept(
        model.intercepts[std::size_t(components - 1)].data(), m);
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> out =
        RowMap(x, Eigen::Index(rows), p) * b;
    out.rowwise() += intercept;
    return std::vector<double>(out.data(), out.data() + out.size());
}

// `components` is clamped to 0 .. model.components; `made` stays the row stride of the flattened
// weights and loadings. With no components or no explained sum, every VIP is 0.
std::vector<double> plsVip(const PlsModel& model, int components) {
    const std::size_t p = model.features, m = model.targets;
    const std::size_t a = std::size_t(std::clamp(components, 0, model.components));
    const std::size_t made = std::size_t(model.components);
    std::vector<double> ss(a, 0.0), weightNorms(a, 0.0);
    double total = 0;
    for (std::size_t c = 0; c < a; ++c) {
        for (std::size_t t = 0; t < m; ++t)
            ss[c] += model.yLoadings[t * made + c] * model.yLoadings[t * made + c];
        // SS_c = |q_c|^2 t_c^T t_c, the part of Y's sum of squares that component c explains.
        ss[c] *= model.scoreNorms[c];
        total += ss[c];
        for (std::size_t j = 0; j < p; ++j)
            weightNorms[c] += model.weights[j * made + c] * model.weights[j * made + c];
    }
    std::vector<double> vip(p, 0.0);
    if (total <= 0)
        return vip;
    for (std::size_t j = 0; j < p; ++j) {
        double sum = 0;
        for (std::size_t c = 0; c < a; ++c) {
            const double w = model.weights[j * made + c];
            sum += ss[c] * w * w / weightNorms[c];
        }
        // E.g. p = 2, one component with weights (0.6, 0.8): VIPs sqrt(2 * 0.36) = 0.85 and sqrt(2
        // * 0.64) = 1.13, whose squares average 1.
        vip[j] = std::sqrt(double(p) * sum / total);
    }
    return vip;
}

PlsCrossValidation crossValidatePls(const double* x, const double* y, std::size_t rows,
                                    std::size_t features, std::size_t targets,
                                    const PlsOptions& options, int folds, ComponentRule rule) {
    // fitPls's own checks also apply to every training set of rows - size rows.
    if (folds < 2 || std::size_t(folds) > rows)
        throw std::invalid_argument("cross-validation needs 2 to " + std::to_string(rows) +
                                    " folds, not " + std::to_string(folds));
    const std::size_t k = std::size_t(folds);
    // Component counts 1 .. tested are scored even when a fold's fit stops early.
    const int tested = options.components;
    // One rows x targets prediction matrix per component count, filled fold by fold.
    std::vector<std::vector<double>> predictions(std::size_t(tested),
                                                 std::vector<double>(rows * targets));
    std::vector<std::vector<double>> foldMse(std::size_t(tested), std::vector<double>(k, 0.0));
    std::size_t start = 0;
    std::vector<double> trainX, trainY, testX;
    for (std::size_t f = 0; f < k; ++f) {
        // The first rows mod k folds take one extra row: 10 rows in 3 folds give sizes 4, 3, 3
        // starting at 0, 4 and 7.
        const std::size_t size = rows / k + (f < rows % k ? 1 : 0);
        const std::size_t end = start + size;
        trainX.clear();
        trainY.clear();
        for (std::size_t r = 0; r < rows; ++r)
            if (r < start || r >= end) {
                trainX.insert(trainX.end(), x + r * features, x + (r + 1) * features);
                trainY.insert(trainY.end(), y + r * targets, y + (r + 1) * targets);
            }
        // A fold's rows are contiguous, so its X is one slice.
        testX.assign(x + start * features, x + end * features);
        const PlsModel model =
            fitPls(trainX.data(), trainY.data(), rows - size, features, targets, options);
        for (int a = 1; a <= tested; ++a) {
            // A fold whose Y was explained by fewer components keeps its last model.
            const std::vector<double> predicted =
                predictPls(model, std::min(a, model.components), testX.data(), size);
            double squares = 0;
            for (std::size_t i = 0; i < size * targets; ++i) {
                predictions[std::size_t(a - 1)][start * targets + i] = predicted[i];
                const double d = predicted[i] - y[start * targets + i];
                squares += d * d;
            }
            // The fold's mean squared error over its size * targets values, used only for the
            // spread.
            foldMse[std::size_t(a - 1)][f] = squares / double(size * targets);
        }
        start = end;
    }

    PlsCrossValidation result;
    std::vector<double> mse(static_cast<std::size_t>(tested));
    std::vector<double> mseError(static_cast<std::size_t>(tested));
    for (int a = 0; a < tested; ++a) {
        const std::vector<double>& perFold = foldMse[std::size_t(a)];
        double total = 0;
        // The pooled error over all rows; with folds of unequal size it differs from the mean of
        // the fold errors.
        for (std::size_t i = 0; i < rows * targets; ++i) {
            const double d = predictions[std::size_t(a)][i] - y[i];
            total += d * d;
        }
        mse[std::size_t(a)] = total / double(rows * targets);
        double mean = 0;
        for (double v : perFold)
            mean += v / double(k);
        double spread = 0;
        for (double v : perFold)
            spread += (v - mean) * (v - mean);
        // Standard error of the mean of the k fold errors, sample standard deviation over sqrt(k);
        // k >= 2 keeps k - 1 positive.
        mseError[std::size_t(a)] = std::sqrt(spread / double(k - 1)) / std::sqrt(double(k));
        const double rmse = std::sqrt(mse[std::size_t(a)]);
        result.rmsecv.push_back(rmse);
        // Carried to the root by d sqrt(m) = dm / (2 sqrt(m)); a zero RMSECV gives zero.
        result.standardError.push_back(rmse > 0 ? mseError[std::size_t(a)] / (2 * rmse) : 0.0);
    }
    // min_element returns the first of equal minima, so ties go to fewer components.
    const std::size_t best = std::size_t(std::min_element(mse.begin(), mse.end()) - mse.begin());
    std::size_t chosen = best;
    // Scans from one component upward and takes the first within one standard error of the best:
    // errors 0.50, 0.31, 0.30 with standard error 0.02 give the bound 0.32, so 2 components. With
    // none below the best, the best stays chosen.
    if (rule == ComponentRule::OneStandardError)
        for (std::size_t a = 0; a < best; ++a)
            if (mse[a] <= mse[best] + mseError[best]) {
                chosen = a;
                break;
            }
    // Stored as a count of components, one more than the index.
    result.chosen = int(chosen) + 1;
    result.predictions = predictions[chosen];
    return result;
}

}  // namespace kernels
