#pragma once

#include <vector>

#include "data/MathModel2D.h"

// A least-squares polynomial y = c0 + c1 x + ... + cd x^d between two metadata
// quantities (degree 1: a straight calibration line), fitted to n points.
//
// evaluate(x) gives the predicted value and its standard uncertainty as the prediction of
// the mean of m new determinations at x (m: the determination count, 1 by default):
//     s * sqrt(1/m + h(x)),
// where s = sqrt(SSE / (n - d - 1)) is the residual standard error and h(x) the leverage
// of x, x0^T (X^T X)^-1 x0 (for a line: 1/n + (x - mean x)^2 / Sxx). It is one standard
// uncertainty, not a confidence interval (no t factor).
// The domain is the x range of the fitted points; R² = 1 - SSE / SST, NaN when all y are
// equal (nothing to explain).
class PolynomialModel2D : public AbstractMathModel2D {
public:
    // Fits the points (x[i], y[i]). Throws CommonException naming the problem when x and y
    // differ in length, a value is not finite (with its index), the degree is below 1, or
    // there are fewer than degree + 2 points or degree + 1 distinct x (no residual left to
    // estimate the uncertainty from).
    static QSharedPointer<PolynomialModel2D> fit(const QString& xName, const QString& yName,
                                                 const std::vector<double>& x,
                                                 const std::vector<double>& y, int degree = 1);

    std::pair<float, float> evaluate(double x) const override;
    double minX() const override { return lowX; }
    double maxX() const override { return highX; }
    // Counts below 1 count as 1.
    void setDeterminationCount(int count) override;
    double rSquared() const override { return r2; }
    // "y = 0.5 x - 3", "y = 2 x^2 + 0.1 x + 1": coefficients with 6 significant digits,
    // highest power first.
    QString equation() const override;

    // Coefficients of the powers of x, constant first.
    std::vector<double> coefficients() const;
    double residualStandardError() const { return s; }
    int pointCount() const { return n; }
    int degree() const { return int(centred.size()) - 1; }
    int determinationCount() const { return determinations; }

private:
    PolynomialModel2D() = default;

    // The fit is made in u = x - shift (the mean x) for a well-conditioned design.
    double shift = 0;
    std::vector<double> centred;  // coefficients of the powers of u, constant first
    std::vector<double> inverse;  // (U^T U)^-1, row-major, (d + 1) x (d + 1)
    double s = 0;
    double r2 = 0;
    double lowX = 0, highX = 0;
    int n = 0;
    int determinations = 1;
};
