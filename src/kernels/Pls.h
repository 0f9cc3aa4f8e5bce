#pragma once

// Partial least squares regression (PLS2, NIPALS with regression deflation), as
// scikit-learn's PLSRegression computes it: X and Y centred, and with `scale` divided by
// their standard deviations (n - 1; a constant column keeps 1); per component, the
// first pair of singular vectors of X_k^T Y_k by the power method (one step for one
// target; for several, until the change of the X weights has a squared norm below
// `tolerance`, at most maxIterations), the sign making the largest X weight positive;
// X_k and Y_k deflated by the X scores. Coefficients for a components: W_a (P_a^T W_a)^-1
// Q_a^T, here brought back to the units of X and Y (coefficient[j][t] = scaled
// coefficient x std y_t / std x_j, intercept y mean - x mean . coefficient), so a
// prediction is x . coefficient + intercept on the raw spectrum.
//
// VIP (variable importance in projection) of feature j with a components:
//     sqrt(p sum_a SS_a (w_ja / |w_a|)^2 / sum_a SS_a),   SS_a = |q_a|^2 t_a^T t_a
// (Wold, Sjöström and Eriksson 2001); the mean of the squared VIPs is 1.
//
// Cross-validation: k contiguous folds (the first n mod k folds one row longer, as
// scikit-learn's KFold without shuffling); each fold is predicted from a model of the
// other rows for every number of components at once (the models are nested). RMSECV(a):
// the root of the mean squared error over rows and targets. Its standard error: the
// standard deviation of the folds' mean squared errors over sqrt(k), carried to the
// root. The minimum rule takes the a with the smallest RMSECV; the one-standard-error
// rule the smallest a whose mean squared error is within one standard error of the
// minimum's.
//
// Matrices are row-major doubles (rows x columns); no function reads outside them. The fit
// holds X as 32-bit floats (spectra are stored so; other values are rounded to them) and
// sums in double.

#include <cstddef>
#include <vector>

namespace kernels {

struct PlsOptions {
    int components = 2;
    bool scale = true;
    int maxIterations = 500;
    double tolerance = 1e-6;
    int threads = 1;  // for the products with X
};

struct PlsModel {
    std::size_t features = 0, targets = 0;
    int components = 0;  // may be fewer than asked when Y is explained fully
    std::vector<double> xMean, xStd, yMean, yStd;
    std::vector<double> weights;     // features x components (W)
    std::vector<double> xLoadings;   // features x components (P)
    std::vector<double> yLoadings;   // targets x components (Q)
    std::vector<double> scoreNorms;  // t_a^T t_a, components
    // For a = 1 .. components: coefficients features x targets (units of X and Y) and
    // intercepts (targets), a after a.
    std::vector<std::vector<double>> coefficients;
    std::vector<std::vector<double>> intercepts;
};

// Throws std::invalid_argument for fewer than 2 rows, no features or targets, or no
// components asked; a value that is not finite, with its row and column.
PlsModel fitPls(const double* x, const double* y, std::size_t rows, std::size_t features,
                std::size_t targets, const PlsOptions& options);

// Predictions (rows x targets) of the model with `components` components.
std::vector<double> predictPls(const PlsModel& model, int components, const double* x,
                               std::size_t rows);

// VIP of every feature for the first `components` components.
std::vector<double> plsVip(const PlsModel& model, int components);

enum class ComponentRule { Minimum, OneStandardError };

struct PlsCrossValidation {
    std::vector<double> rmsecv;  // per number of components, 1 .. tested
    std::vector<double> standardError;
    int chosen = 0;
    std::vector<double> predictions;  // rows x targets, with `chosen` components
};

// Tests 1 .. options.components components in `folds` folds (2 <= folds <= rows).
PlsCrossValidation crossValidatePls(const double* x, const double* y, std::size_t rows,
                                    std::size_t features, std::size_t targets,
                                    const PlsOptions& options, int folds, ComponentRule rule);

}  // namespace kernels
