/*
 * Fits a least-squares polynomial of y against x and answers predictions with a standard
 * uncertainty from the stored fit. fit validates the points, centres x on their mean, solves the
 * design in powers of u = x - shift by a thin SVD, and keeps the centred coefficients, the
 * flattened (U^T U)^-1, the residual standard error and R². evaluate, coefficients and equation
 * only read those members, so after fit a model changes only in its determination count, which
 * only the uncertainty in evaluate uses.
 */
#include "data/PolynomialModel2D.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <set>

#include "core/Exceptions.h"

QSharedPointer<PolynomialModel2D> PolynomialModel2D::fit(const QString& xName, const QString& yName,
                                                         const std::vector<double>& x,
                                                         const std::vector<double>& y, int degree) {
    const QString what = "Fit of " + yName + " against " + xName + ": ";
    // The checks run in this order, so the message names the first problem found; the point check
    // reports the index of the first pair with a non-finite x or y.
    if (degree < 1)
        throw CommonException(what + "degree " + QString::number(degree) + " is below 1");
    if (x.size() != y.size())
        throw CommonException(what + QString::number(x.size()) + " x values but " +
                              QString::number(y.size()) + " y values");
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            throw CommonException(what + "point " + QString::number(i) + " (" +
                                  QString::number(x[i], 'g', 10) + ", " +
                                  QString::number(y[i], 'g', 10) + ") is not a finite number");
    const int columns = degree + 1;
    // At least degree + 2 points leave rows - columns >= 1, so the division for s below never
    // divides by zero; a line (degree 1) needs 3 points.
    if (int(x.size()) < columns + 1)
        throw CommonException(what + "a polynomial of degree " + QString::number(degree) +
                              " needs at least " + QString::number(columns + 1) + " points, got " +
                              QString::number(x.size()));
    // The set collapses repeated x values. With fewer distinct x than coefficients the design
    // loses rank, a singular value becomes zero and the quotient below would give non-finite
    // coefficients. For example, degree 2 with x = {1, 1, 2, 2} has four points but only two
    // distinct x, so it is refused.
    if (int(std::set<double>(x.begin(), x.end()).size()) < columns)
        throw CommonException(what + "a polynomial of degree " + QString::number(degree) +
                              " needs at least " + QString::number(columns) + " distinct x values");

    QSharedPointer<PolynomialModel2D> model(new PolynomialModel2D);
    model->xName = xName;
    model->yName = yName;
    const Eigen::Index rows = Eigen::Index(x.size());
    model->n = int(rows);
    const auto [low, high] = std::minmax_element(x.begin(), x.end());
    model->lowX = *low;
    model->highX = *high;
    double sum = 0;
    for (double v : x)
        sum += v;
    // Using the mean of x as the shift keeps the powers of u small around zero, which conditions
    // the design far better than raw powers of x near, say, 500.
    model->shift = sum / double(rows);

    Eigen::MatrixXd design(rows, columns);
    Eigen::VectorXd target(rows);
    for (Eigen::Index r = 0; r < rows; ++r) {
        const double u = x[std::size_t(r)] - model->shift;
        double power = 1.0;
        for (int c = 0; c < columns; ++c) {
            design(r, c) = power;
            power *= u;
        }
        target(r) = y[std::size_t(r)];
    }
    // U = L W R^T: coefficients R W^-1 L^T y, and (U^T U)^-1 = R W^-2 R^T for the band.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(design, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd w = svd.singularValues();
    // This is V (U^T y ./ w), the least-squares solution; it stays finite because enough distinct
    // x give the design full column rank, so no singular value is zero.
    const Eigen::VectorXd coefficients =
        svd.matrixV() * (svd.matrixU().transpose() * target).cwiseQuotient(w);
    // V W^-2 V^T gives (U^T U)^-1 without forming U^T U, whose condition number would be the
    // square of the design's.
    const Eigen::MatrixXd inverse =
        svd.matrixV() * w.cwiseProduct(w).cwiseInverse().asDiagonal() * svd.matrixV().transpose();
    model->centred.assign(coefficients.data(), coefficients.data() + columns);
    // The layout is row-major, element (i, j) at i * columns + j, which is how evaluate indexes
    // it.
    model->inverse.resize(std::size_t(columns * columns));
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < columns; ++j)
            model->inverse[std::size_t(i * columns + j)] = inverse(i, j);

    const Eigen::VectorXd residuals = target - design * coefficients;
    const double sse = residuals.squaredNorm();
    const double sst = (target.array() - target.mean()).matrix().squaredNorm();
    // rows - columns is the residual degrees of freedom, at least 1 after the point-count check; 5
    // points on a line give sqrt(SSE / 3).
    model->s = std::sqrt(sse / double(rows - columns));
    // When all y are equal, SST is zero and R² has no meaning, so NaN is stored instead of
    // dividing by zero.
    model->r2 = sst > 0 ? 1.0 - sse / sst : std::nan("");
    return model;
}

std::pair<float, float> PolynomialModel2D::evaluate(double x) const {
    const double u = x - shift;
    const std::size_t columns = centred.size();
    double value = 0;
    // Horner's rule over the centred coefficients, highest power first: for a0 + a1 u + a2 u² it
    // computes (a2 u + a1) u + a0.
    for (std::size_t c = columns; c-- > 0;)
        value = value * u + centred[c];
    // Leverage u0^T (U^T U)^-1 u0 with u0 = (1, u, u^2, ...).
    std::vector<double> powers(columns, 1.0);
    for (std::size_t c = 1; c < columns; ++c)
        powers[c] = powers[c - 1] * u;
    double leverage = 0;
    for (std::size_t i = 0; i < columns; ++i)
        for (std::size_t j = 0; j < columns; ++j)
            leverage += powers[i] * inverse[i * columns + j] * powers[j];
    // The clamp drops a tiny negative leverage left by rounding, so the square root stays defined.
    // The 1/m term shrinks as more determinations are averaged: m = 4 turns 1 into 0.25.
    const double error = s * std::sqrt(1.0 / determinations + std::max(leverage, 0.0));
    return {float(value), float(error)};
}

void PolynomialModel2D::setDeterminationCount(int count) {
    // Counts of zero or below become 1, which keeps 1.0 / determinations in evaluate finite.
    determinations = std::max(count, 1);
}

std::vector<double> PolynomialModel2D::coefficients() const {
    // Expand sum a_k (x - shift)^k into powers of x (binomial theorem).
    const std::size_t columns = centred.size();
    std::vector<double> result(columns, 0.0);
    // Each term a_k (x - shift)^k adds a_k C(k, j) (-shift)^(k-j) to power j. For a line with
    // centred {a0, a1} and shift m this yields {a0 - a1 m, a1}.
    for (std::size_t k = 0; k < columns; ++k) {
        double binomial = 1.0;  // C(k, j)
        for (std::size_t j = 0; j <= k; ++j) {
            result[j] += centred[k] * binomial * std::pow(-shift, double(k - j));
            // The next binomial comes from the previous one, C(k, j+1) = C(k, j) (k - j) / (j +
            // 1), so for k = 2 it runs 1, 2, 1.
            binomial = binomial * double(k - j) / double(j + 1);
        }
    }
    return result;
}

QString PolynomialModel2D::equation() const {
    const std::vector<double> c = coefficients();
    QString text = QStringLiteral("y =");
    for (std::size_t k = c.size(); k-- > 0;) {
        const bool first = k + 1 == c.size();
        const double value = c[k];
        // Only the leading term prints its own sign; later terms print their magnitude after " +"
        // or " -". Coefficients {-3, 0.5} give "y = 0.5 x - 3".
        QString number = QString::number(first ? value : std::abs(value), 'g', 6);
        if (!first)
            text += std::signbit(value) ? QStringLiteral(" -") : QStringLiteral(" +");
        text += " " + number;
        if (k == 1)
            text += QStringLiteral(" x");
        else if (k > 1)
            text += " x^" + QString::number(k);
    }
    return text;
}
