/*
 * Fits a weighted polynomial calibration curve of signal against concentration (degree 1 or 2,
 * optionally through the origin) and reads concentrations back from signals with confidence
 * intervals. fitCalibration checks the rows and computes the weights. It then calls solve for the
 * coefficients, covariance, s^2 and t, and from that fit derives the read-back RMSE, the
 * leave-one-out RMSE and the detection limits. predictConcentration and calibrationSignalError
 * work only from what solve stored in the fit: coefficients, covariance, residual variance, weight
 * kind and t.
 */
#include "kernels/Calibration.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace kernels {

namespace {

// Returned wherever a result is undefined: bad quantile arguments, R^2 without spread, and failed
// predictions.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Continued fraction of the regularised incomplete beta function, modified Lentz
// evaluation (DLMF 8.17.22); converges quickly for x < (a + 1) / (a + b + 2).
double betaFraction(double a, double b, double x) {
    // Lentz's method replaces near-zero denominators with this value, so the recursion never
    // divides by zero.
    const double tiny = 1e-300;
    double c = 1.0;
    double d = 1.0 - (a + b) * x / (a + 1.0);
    d = 1.0 / (std::abs(d) < tiny ? tiny : d);
    double h = d;
    // Each pass applies one even term and one odd term. The loop ends after 499 passes, or when
    // the odd step's factor is within 1e-15 of 1.
    for (int m = 1; m < 500; ++m) {
        const double even = m * (b - m) * x / ((a + 2.0 * m - 1.0) * (a + 2.0 * m));
        d = 1.0 + even * d;
        d = 1.0 / (std::abs(d) < tiny ? tiny : d);
        c = 1.0 + even / (std::abs(c) < tiny ? tiny : c);
        h *= d * c;
        const double odd = -(a + m) * (a + b + m) * x / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
        d = 1.0 + odd * d;
        d = 1.0 / (std::abs(d) < tiny ? tiny : d);
        c = 1.0 + odd / (std::abs(c) < tiny ? tiny : c);
        const double step = d * c;
        h *= step;
        if (std::abs(step - 1.0) < 1e-15)
            break;
    }
    return h;
}

// I_x(a, b).
double incompleteBeta(double a, double b, double x) {
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    // front is x^a (1-x)^b / B(a, b), computed through logarithms so that large a and b do not
    // overflow.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    // Below this point the fraction converges quickly as it stands; above it, the symmetry I_x(a,
    // b) = 1 - I_(1-x)(b, a) moves the evaluation back into the fast region.
    if (x < (a + 1.0) / (a + b + 2.0))
        return front * betaFraction(a, b, x) / a;
    return 1.0 - front * betaFraction(b, a, 1.0 - x) / b;
}

// Called only where weightDefined holds for the same arguments; the trailing return covers values
// outside the four enumerators.
double weightOf(CalibrationWeight weight, double signal, double concentration) {
    switch (weight) {
        case CalibrationWeight::None:
            return 1.0;
        case CalibrationWeight::InverseSignal:
            return 1.0 / signal;
        case CalibrationWeight::InverseSignalSquared:
            return 1.0 / (signal * signal);
        case CalibrationWeight::InverseConcentrationSquared:
            return 1.0 / (concentration * concentration);
    }
    return 1.0;
}

// 1/signal needs a positive signal, but the squared forms only need a non-zero one.
bool weightDefined(CalibrationWeight weight, double signal, double concentration) {
    switch (weight) {
        case CalibrationWeight::None:
            return true;
        case CalibrationWeight::InverseSignal:
            return signal > 0;
        case CalibrationWeight::InverseSignalSquared:
            return signal != 0;
        case CalibrationWeight::InverseConcentrationSquared:
            return concentration != 0;
    }
    return true;
}

// The derivative of the fitted curve: b1 for a line, b1 + 2 b2 c for a quadratic.
double slopeAt(const CalibrationFit& fit, double c) {
    return fit.coefficients[1] + (fit.degree == 2 ? 2.0 * fit.coefficients[2] * c : 0.0);
}

// The weighted least-squares fit alone: coefficients, covariance, s^2, R^2, the slope's
// test and t. Rows are valid (checked by the caller).
bool solve(const std::vector<double>& signal, const std::vector<double>& concentration,
           const std::vector<double>& weights, const CalibrationOptions& options,
           CalibrationFit& fit, CalibrationError& error) {
    // Through the origin the constant column is dropped, so column k holds c^(k+1) and p counts
    // only the fitted coefficients; a quadratic through the origin has p = 2.
    const int first = options.throughOrigin ? 1 : 0;
    const int p = options.degree + 1 - first;
    const Eigen::Index n = Eigen::Index(signal.size());
    fit = CalibrationFit();
    fit.degree = options.degree;
    fit.throughOrigin = options.throughOrigin;
    fit.weight = options.weight;
    fit.confidence = options.confidence;
    fit.standards = int(n);
    fit.parameters = p;

    // Zero is not counted for a fit through the origin, because its design row is all zeros and
    // pins nothing.
    std::set<double> levels;
    for (double c : concentration)
        if (!options.throughOrigin || c != 0)
            levels.insert(c);
    // Requiring n >= p + 1 keeps the n - p degrees of freedom used for s^2 and t positive.
    if (n < p + 1 || int(levels.size()) < p) {
        error.message = "a " + std::string(options.degree == 1 ? "linear" : "quadratic") + " fit" +
                        (options.throughOrigin ? " through the origin" : "") + " needs at least " +
                        std::to_string(p + 1) + " standards at " + std::to_string(p) +
                        " different" + (options.throughOrigin ? " non-zero" : "") +
                        " concentrations, got " + std::to_string(n) + " at " +
                        std::to_string(levels.size());
        error.rows.clear();
        return false;
    }

    Eigen::MatrixXd design(n, p);
    Eigen::VectorXd target(n);
    for (Eigen::Index r = 0; r < n; ++r) {
        // Scaling each row by sqrt(w) turns the weighted problem into ordinary least squares on
        // the scaled rows.
        const double root = std::sqrt(weights[std::size_t(r)]);
        const double c = concentration[std::size_t(r)];
        double power = first == 1 ? c : 1.0;
        for (int k = 0; k < p; ++k) {
            design(r, k) = root * power;
            power *= c;
        }
        target(r) = root * signal[std::size_t(r)];
    }
    // The column-pivoting QR reveals the rank, so dependent columns are reported as an error
    // rather than solved.
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(design);
    if (qr.rank() < p) {
        error.message = "the standards' concentrations do not determine the curve";
        error.rows.clear();
        return false;
    }
    const Eigen::VectorXd b = qr.solve(target);
    // (X^T W X)^-1 = P R^-1 R^-T P^T from the same factorisation.
    const Eigen::MatrixXd r = qr.matrixR().topLeftCorner(p, p).triangularView<Eigen::Upper>();
    // R^-1 is obtained by back-substitution against the identity; p is at most 3.
    const Eigen::MatrixXd rInverse =
        r.triangularView<Eigen::Upper>().solve(Eigen::MatrixXd::Identity(p, p));
    const Eigen::MatrixXd permuted = rInverse * rInverse.transpose();
    const Eigen::MatrixXd inverse =
        qr.colsPermutation() * permuted * qr.colsPermutation().transpose();

    const Eigen::VectorXd residuals = target - design * b;
    const double sse = residuals.squaredNorm();
    // SSE here is already weighted, because the residuals come from the scaled rows.
    fit.residualVariance = sse / double(n - p);
    double sumW = 0, sumWY = 0, sumWY2 = 0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        sumW += weights[i];
        sumWY += weights[i] * signal[i];
    }
    const double meanY = sumWY / sumW;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        // With an intercept, the total is taken about the weighted mean; through the origin, it is
        // the uncentred sum about zero.
        const double d = options.throughOrigin ? signal[i] : signal[i] - meanY;
        sumWY2 += weights[i] * d * d;
    }
    // When the total is zero (every signal equal to the weighted mean) there is no spread to
    // explain, so R^2 is NaN.
    fit.rSquared = sumWY2 > 0 ? 1.0 - sse / sumWY2 : nan;

    // The result always has degree + 1 slots, so index k multiplies c^k. The intercept of a fit
    // through the origin stays 0, with zero covariance.
    const int size = options.degree + 1;
    fit.coefficients.assign(std::size_t(size), 0.0);
    fit.standardErrors.assign(std::size_t(size), 0.0);
    fit.covariance.assign(std::size_t(size * size), 0.0);
    // b and the inverse are shifted by `first` into those slots.
    for (int i = 0; i < p; ++i) {
        fit.coefficients[std::size_t(i + first)] = b(i);
        for (int j = 0; j < p; ++j)
            fit.covariance[std::size_t((i + first) * size + j + first)] =
                fit.residualVariance * inverse(i, j);
    }
    for (int i = 0; i < size; ++i)
        fit.standardErrors[std::size_t(i)] =
            std::sqrt(std::max(fit.covariance[std::size_t(i * size + i)], 0.0));

    const auto [low, high] = std::minmax_element(concentration.begin(), concentration.end());
    fit.lowConcentration = *low;
    fit.highConcentration = *high;
    // The signal must change with concentration, one way, over the standards; otherwise
    // a signal does not tell one concentration.
    double scale = 0;
    for (double y : signal)
        scale = std::max(scale, std::abs(y));
    const double span = fit.highConcentration - fit.lowConcentration;
    const double atLow = slopeAt(fit, fit.lowConcentration);
    const double atHigh = slopeAt(fit, fit.highConcentration);
    // The threshold scales with signal size over concentration span. For example, signals up to
    // 1000 over concentrations 0 to 10 give 1e-12 * 1000 / 10 = 1e-10.
    const double negligible = 1e-12 * scale / (span > 0 ? span : 1.0);
    if (std::abs(atLow) <= negligible && std::abs(atHigh) <= negligible) {
        error.message = "the slope is zero: the signal does not change with concentration";
        error.rows.clear();
        return false;
    }
    // Written as !(product > 0), so a NaN slope is rejected too.
    if (!(atLow * atHigh > 0) || std::abs(atLow) <= negligible || std::abs(atHigh) <= negligible) {
        error.message =
            "the curve's slope changes sign (or reaches zero) between the lowest and "
            "the highest standard: a signal there has two concentrations";
        error.rows.clear();
        return false;
    }
    // Uses the same n - p degrees of freedom as s^2.
    fit.t = studentQuantile(options.confidence, double(n - p));
    return true;
}

}  // namespace

// Two-sided quantile: the t with P(|T| > t) = 1 - confidence. For example, 0.95 with 1 degree of
// freedom gives about 12.71.
double studentQuantile(double confidence, double dof) {
    if (!(confidence > 0 && confidence < 1) || !(dof > 0))
        return nan;
    // P(|T| > t) = I_x(dof/2, 1/2) with x = dof / (dof + t^2); I rises with x.
    const double alpha = 1.0 - confidence;
    double low = 0, high = 1;
    for (int i = 0; i < 200; ++i) {
        const double middle = 0.5 * (low + high);
        if (incompleteBeta(0.5 * dof, 0.5, middle) < alpha)
            low = middle;
        else
            high = middle;
    }
    const double x = 0.5 * (low + high);
    // Inverts x = dof / (dof + t^2) for t.
    return std::sqrt(dof * (1.0 - x) / x);
}

// Horner's rule from the highest coefficient. For example, coefficients {1, 2, 3} at c = 2 give
// ((3 * 2 + 2) * 2) + 1 = 17.
double calibrationSignal(const CalibrationFit& fit, double c) {
    double value = 0;
    for (std::size_t k = fit.coefficients.size(); k-- > 0;)
        value = value * c + fit.coefficients[k];
    return value;
}

namespace {

// g^T Cov g with g = (1, c, c^2, ...).
double curveVariance(const CalibrationFit& fit, double c) {
    const std::size_t size = fit.coefficients.size();
    std::vector<double> g(size, 1.0);
    for (std::size_t k = 1; k < size; ++k)
        g[k] = g[k - 1] * c;
    double sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        for (std::size_t j = 0; j < size; ++j)
            sum += g[i] * fit.covariance[i * size + j] * g[j];
    // Clamped at 0 so that rounding cannot produce a negative variance under the square root.
    return std::max(sum, 0.0);
}

// s^2 / w of one new measurement; 0 when the weight is infinite, NaN when undefined.
double measurementVariance(const CalibrationFit& fit, double signal, double c) {
    // 1/c^2 at c = 0 and 1/s^2 at s = 0 mean an infinite weight, so the measurement adds no
    // variance. 1/s with s <= 0 has no weight at all, giving NaN.
    if (!weightDefined(fit.weight, signal, c)) {
        if (fit.weight == CalibrationWeight::InverseConcentrationSquared ||
            (fit.weight == CalibrationWeight::InverseSignalSquared && signal == 0))
            return 0.0;
        return nan;
    }
    return fit.residualVariance / weightOf(fit.weight, signal, c);
}

}  // namespace

// Standard error of the signal the curve predicts at c, for the mean of `determinations` readings
// (treated as at least 1).
double calibrationSignalError(const CalibrationFit& fit, double c, int determinations) {
    double own = measurementVariance(fit, calibrationSignal(fit, c), c) /
                 double(std::max(determinations, 1));
    // An undefined measurement term is dropped, leaving the curve's own variance.
    if (!std::isfinite(own))
        own = 0.0;
    return std::sqrt(own + curveVariance(fit, c));
}

InversePrediction predictConcentration(const CalibrationFit& fit, double signal) {
    InversePrediction result{nan, nan, nan};
    // Needs at least a slope coefficient; on any failure the result stays all NaN.
    if (!std::isfinite(signal) || fit.coefficients.size() < 2)
        return result;
    const double b0 = fit.coefficients[0];
    const double b1 = fit.coefficients[1];
    const double b2 = fit.degree == 2 ? fit.coefficients[2] : 0.0;
    double c;
    // A zero b2 (a linear fit, or a quadratic whose term vanished) uses the linear inverse.
    if (b2 == 0) {
        c = (signal - b0) / b1;
    } else {
        // The root on the standards' branch has f'(c) = sign * sqrt(D); of the two
        // algebraic forms, the one without cancellation.
        const double sign = slopeAt(fit, fit.lowConcentration) > 0 ? 1.0 : -1.0;
        // D is the discriminant of b2 c^2 + b1 c + (b0 - signal) = 0. A negative D means the
        // signal lies beyond the parabola's extreme.
        const double discriminant = b1 * b1 - 4.0 * b2 * (b0 - signal);
        if (discriminant < 0)
            return result;
        const double root = sign * std::sqrt(discriminant);
        // When sign * b1 >= 0, b1 and root share a sign, so b1 + root does not cancel; otherwise
        // -b1 and root share one. For example, b0 = 0, b1 = 1, b2 = 1 and signal 2 give D = 9,
        // root 3 and c = 4 / 4 = 1.
        c = sign * b1 >= 0 ? 2.0 * (signal - b0) / (b1 + root) : (-b1 + root) / (2.0 * b2);
    }
    if (!std::isfinite(c))
        return result;
    result.concentration = c;
    const double slope = slopeAt(fit, c);
    const double variance = measurementVariance(fit, signal, c) + curveVariance(fit, c);
    // Delta method: the concentration's standard deviation is the signal's standard deviation
    // divided by |f'(c)|, and the interval is c ± t times it.
    const double sd = std::sqrt(variance) / std::abs(slope);
    result.low = c - fit.t * sd;
    result.high = c + fit.t * sd;
    return result;
}

bool fitCalibration(const std::vector<double>& signal, const std::vector<double>& concentration,
                    const CalibrationOptions& options, CalibrationFit& fit,
                    CalibrationError& error) {
    // Reset so that no rows or message from an earlier call remain.
    error = CalibrationError();
    if (options.degree != 1 && options.degree != 2) {
        error.message = "the degree must be 1 or 2";
        return false;
    }
    if (!(options.confidence > 0 && options.confidence < 1)) {
        error.message = "the confidence must lie between 0 and 1";
        return false;
    }
    if (signal.size() != concentration.size()) {
        error.message = "as many signals as concentrations are needed";
        return false;
    }
    // Non-finite rows are reported before weight problems, and only those rows are listed.
    for (std::size_t i = 0; i < signal.size(); ++i)
        if (!std::isfinite(signal[i]) || !std::isfinite(concentration[i]))
            error.rows.push_back(i);
    if (!error.rows.empty()) {
        error.message = "not a finite number";
        return false;
    }
    for (std::size_t i = 0; i < signal.size(); ++i)
        if (!weightDefined(options.weight, signal[i], concentration[i]))
            error.rows.push_back(i);
    if (!error.rows.empty()) {
        error.message = options.weight == CalibrationWeight::InverseConcentrationSquared
                            ? "the weight 1/concentration^2 needs non-zero concentrations"
                        : options.weight == CalibrationWeight::InverseSignal
                            ? "the weight 1/signal needs positive signals"
                            : "the weight 1/signal^2 needs non-zero signals";
        return false;
    }
    std::vector<double> weights(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        weights[i] = weightOf(options.weight, signal[i], concentration[i]);
    if (!solve(signal, concentration, weights, options, fit, error))
        return false;

    const std::size_t n = signal.size();
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = predictConcentration(fit, signal[i]).concentration - concentration[i];
        sum += d * d;
    }
    // RMSE in concentration units, from each standard read back through the fit. A NaN prediction
    // for any row makes it NaN.
    fit.rmse = std::sqrt(sum / double(n));

    // Leave one out: each standard read back from the fit of the others.
    fit.looRmse = nan;
    // Each partial fit has n - 1 rows and needs p + 1 of them. The first failed partial fit or
    // non-finite read-back stops the loop and leaves looRmse NaN.
    if (int(n) >= fit.parameters + 2) {
        std::vector<double> s, c, w;
        CalibrationFit partial;
        CalibrationError ignored;
        double total = 0;
        bool complete = true;
        for (std::size_t left = 0; left < n && complete; ++left) {
            s.clear();
            c.clear();
            w.clear();
            for (std::size_t i = 0; i < n; ++i)
                if (i != left) {
                    s.push_back(signal[i]);
                    c.push_back(concentration[i]);
                    w.push_back(weights[i]);
                }
            complete = solve(s, c, w, options, partial, ignored);
            if (complete) {
                const double d =
                    predictConcentration(partial, signal[left]).concentration - concentration[left];
                complete = std::isfinite(d);
                total += d * d;
            }
        }
        if (complete)
            fit.looRmse = std::sqrt(total / double(n));
    }

    // Detection limits from the blanks, else the lowest standard's residuals, else s.
    auto deviation = [](const std::vector<double>& values) {
        double mean = 0;
        for (double v : values)
            mean += v;
        mean /= double(values.size());
        double squares = 0;
        for (double v : values)
            squares += (v - mean) * (v - mean);
        return std::sqrt(squares / double(values.size() - 1));
    };
    std::vector<double> blanks;
    // Finds the non-zero concentration of smallest magnitude. It stays infinite when every row is
    // a blank, and then no row matches below.
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        if (concentration[i] == 0)
            blanks.push_back(signal[i]);
        else if (std::abs(concentration[i]) < std::abs(lowest))
            lowest = concentration[i];
    }
    fit.lowestStandard = std::isfinite(lowest) ? lowest : nan;
    std::vector<double> atLowest;
    std::size_t lowestRow = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (concentration[i] == lowest) {
            atLowest.push_back(signal[i] - calibrationSignal(fit, concentration[i]));
            lowestRow = i;
        }
    if (blanks.size() >= 2) {
        fit.basis = DetectionBasis::Blanks;
        fit.basisRows = int(blanks.size());
        fit.sigma = deviation(blanks);
    } else if (atLowest.size() >= 2) {
        fit.basis = DetectionBasis::LowestStandard;
        fit.basisRows = int(atLowest.size());
        fit.sigma = deviation(atLowest);
    } else {
        fit.basis = DetectionBasis::ResidualError;
        fit.basisRows = int(n);
        // With a single standard at that level, s is scaled to that row's weight, giving the
        // spread of one measurement there; with none, sigma is s itself.
        const double w = atLowest.empty() ? 1.0
                                          : weightOf(options.weight, signal[lowestRow],
                                                     concentration[lowestRow]);
        fit.sigma = std::sqrt(fit.residualVariance / w);
    }
    // Both limits divide by b1, which for a quadratic is the slope at c = 0. For example, sigma
    // 0.02 and b1 0.5 give LOD 0.12 and LOQ 0.4.
    const double slope = std::abs(fit.coefficients[1]);
    fit.lod = 3.0 * fit.sigma / slope;
    fit.loq = 10.0 * fit.sigma / slope;
    return true;
}

}  // namespace kernels
