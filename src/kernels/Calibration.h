#pragma once

// Calibration curves: a measured signal (a line's intensity, area or ratio) as a
// polynomial of the known concentration of standards, read back the other way for
// unknowns (inverse prediction).
//
// Fit. signal = b0 + b1 c (+ b2 c^2), or without b0 through the origin, by weighted least
// squares: minimise sum w_i r_i^2 (Eigen's column-pivoting QR of the rows scaled by
// sqrt w_i, the same solution numpy's lstsq gives). Weights: none, 1/signal, 1/signal^2
// or 1/concentration^2 (each needs the value non-zero, and positive for 1/signal). The
// residual variance s^2 = sum w r^2 / (n - p) belongs to unit weight; a new measurement
// at weight w has variance s^2 / w. Coefficient covariance s^2 (X^T W X)^-1.
// R^2 = 1 - sum w r^2 / sum w (y - mean_w y)^2; through the origin the total sum is not
// centred (sum w y^2), as the usual regression programs report it.
//
// Inverse prediction. c0 solves f(c) = y0 on the branch that the standards lie on (the
// slope keeps its sign over their concentration range, else the fit is refused). Its
// uncertainty by first-order propagation:
//     var c0 = (s^2 / w0 + g^T Cov g) / f'(c0)^2,   g = (1, c0, c0^2),
// which for an unweighted straight line is the textbook
//     (s / b1)^2 (1 + 1/n + (y0 - mean y)^2 / (b1^2 Sxx)).
// The interval is c0 -/+ t(n - p, confidence) sd. A signal beyond a quadratic's extremum
// has no concentration (NaN).
//
// Figures. RMSE: root mean square of the standards' concentrations read back against
// their known values (calibration error, concentration units). LOO-CV RMSE: the same
// with each standard read back from a fit without it (NaN when such a fit has no
// residual left or cannot read it back). LOD = 3 sigma / b1 and LOQ = 10 sigma / b1
// (b1: the slope at zero concentration), sigma from, in this order: the standard
// deviation of the blank signals (concentration 0; two or more), of the residuals at
// the lowest non-zero standard (two or more rows there), or the residual standard error
// s (one row at each level).
//
// Plain functions on doubles; no function reads outside the vectors given.

#include <string>
#include <vector>

namespace kernels {

enum class CalibrationWeight {
    None,
    InverseSignal,
    InverseSignalSquared,
    InverseConcentrationSquared
};

enum class DetectionBasis { Blanks, LowestStandard, ResidualError };

struct CalibrationOptions {
    int degree = 1;  // 1 or 2
    bool throughOrigin = false;
    CalibrationWeight weight = CalibrationWeight::None;
    double confidence = 0.95;  // of the inverse-prediction interval, in (0, 1)
};

struct CalibrationFit {
    int degree = 1;
    bool throughOrigin = false;
    CalibrationWeight weight = CalibrationWeight::None;
    double confidence = 0.95;
    // Coefficients of the powers of concentration, constant first (the constant is 0
    // through the origin), their standard errors (0 for the constant through the origin)
    // and covariance (row-major, (degree + 1) x (degree + 1)).
    std::vector<double> coefficients;
    std::vector<double> standardErrors;
    std::vector<double> covariance;
    double residualVariance = 0;  // s^2 at unit weight, signal units squared
    int standards = 0;            // n
    int parameters = 0;           // p
    double t = 0;                 // t(n - p) quantile of the interval
    double rSquared = 0;
    double rmse = 0;          // concentration units
    double looRmse = 0;       // concentration units; NaN when not available
    double lod = 0, loq = 0;  // concentration units
    double sigma = 0;         // of the detection limits, signal units
    DetectionBasis basis = DetectionBasis::ResidualError;
    int basisRows = 0;          // blanks or rows at the lowest standard the sigma comes from
    double lowestStandard = 0;  // the lowest non-zero concentration
    double lowConcentration = 0, highConcentration = 0;  // range of the standards
};

// What the fit refused: the message and the indices (into the vectors given) concerned.
struct CalibrationError {
    std::string message;
    std::vector<std::size_t> rows;
};

// Fits the standards (signal[i], concentration[i]). Returns false and fills `error` for
// too few standards (fewer than p + 1 distinct concentrations or no residual degree of
// freedom), a value that is not finite or a weight that cannot be formed (the rows
// named), a slope that is zero or changes sign over the standards (no rows), or a
// confidence outside (0, 1).
bool fitCalibration(const std::vector<double>& signal, const std::vector<double>& concentration,
                    const CalibrationOptions& options, CalibrationFit& fit,
                    CalibrationError& error);

// The curve's signal at concentration c.
double calibrationSignal(const CalibrationFit& fit, double c);
// Standard uncertainty of the mean of `determinations` new measurements of the signal at
// c: sqrt(s^2 / (m w) + g^T Cov g), the weight taken at c (or at f(c) for signal
// weights); for the curve's band.
double calibrationSignalError(const CalibrationFit& fit, double c, int determinations = 1);

struct InversePrediction {
    double concentration;
    double low, high;  // the confidence interval
};
// Concentration of a measured signal with its interval; NaN when there is none.
InversePrediction predictConcentration(const CalibrationFit& fit, double signal);

// Two-sided Student t quantile: P(|T| <= t) = confidence for `dof` degrees of freedom.
double studentQuantile(double confidence, double dof);

}  // namespace kernels
