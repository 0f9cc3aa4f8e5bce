// The least-squares calibration model: coefficients, R², the uncertainty band from the
// residual standard error and the leverage, the domain and the equation text.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Exceptions.h"
#include "data/PolynomialModel2D.h"

// Five points on y = 2x + 1 fit exactly, so R² is 1 and the residual standard error is 0. The band
// is therefore 0 at every x, and evaluate extrapolates to -3 and 10 outside the fitted domain
// 0..4.
TEST(PolynomialModel2D, ExactLineHasRSquaredOneAndNoBand) {
    const std::vector<double> x{0, 1, 2, 3, 4};
    const std::vector<double> y{1, 3, 5, 7, 9};  // y = 2x + 1
    const auto model = PolynomialModel2D::fit("Fe", "Cr", x, y);
    EXPECT_EQ(model->xName, "Fe");
    EXPECT_EQ(model->yName, "Cr");
    EXPECT_NEAR(model->rSquared(), 1.0, 1e-12);
    EXPECT_NEAR(model->residualStandardError(), 0.0, 1e-9);
    // coefficients() lists the constant term first and then rising powers of x, as the quadratic
    // case below confirms.
    ASSERT_EQ(model->coefficients().size(), 2u);
    EXPECT_NEAR(model->coefficients()[0], 1.0, 1e-12);
    EXPECT_NEAR(model->coefficients()[1], 2.0, 1e-12);
    EXPECT_EQ(model->minX(), 0.0);
    EXPECT_EQ(model->maxX(), 4.0);
    for (double at : {-3.0, 0.0, 2.5, 10.0}) {
        const auto [value, error] = model->evaluate(at);
        EXPECT_NEAR(value, 2 * at + 1, 1e-5) << at;
        EXPECT_NEAR(error, 0.0, 1e-6) << at;
    }
    // The equation is written from the highest power down, with spaces around each term.
    EXPECT_EQ(model->equation(), "y = 2 x + 1");
}

// x 0..3, y 1 3 3 5: slope Sxy/Sxx = 6/5 = 1.2, intercept 3 - 1.2 * 1.5 = 1.2; residuals
// -0.2 0.6 -0.6 0.2, SSE 0.8, s² = 0.8 / 2 = 0.4; SST 8, R² = 0.9. The band is
// s * sqrt(1/m + 1/4 + (x - 1.5)² / 5).
TEST(PolynomialModel2D, KnownResidualsGiveTheKnownBand) {
    const auto model = PolynomialModel2D::fit("x", "y", {0, 1, 2, 3}, {1, 3, 3, 5});
    EXPECT_NEAR(model->coefficients()[0], 1.2, 1e-12);
    EXPECT_NEAR(model->coefficients()[1], 1.2, 1e-12);
    EXPECT_NEAR(model->residualStandardError(), std::sqrt(0.4), 1e-12);
    EXPECT_NEAR(model->rSquared(), 0.9, 1e-12);
    EXPECT_EQ(model->pointCount(), 4);
    // The number of determinations m adds the 1/m term to the band, so averaging more
    // determinations narrows it. The 1/4 term (one over the point count) and the leverage term do
    // not depend on m.
    struct Case {
        double x;
        int determinations;
        double value, error;
    } cases[] = {
        {1.5, 1, 3.0, std::sqrt(0.4 * 1.25)},  // at the mean x: 1 + 1/4
        {4.0, 1, 6.0, 1.0},                    // 1 + 1/4 + 6.25/5 = 2.5; 0.4 * 2.5 = 1
        {1.5, 4, 3.0, std::sqrt(0.4 * 0.5)},   // the mean of 4 determinations
        {-1.0, 2, 0.0, std::sqrt(0.4 * 2.0)},  // 1/2 + 1/4 + 6.25/5
        {1.5, 0, 3.0, std::sqrt(0.4 * 1.25)},  // a count below 1 counts as 1
    };
    // The determination count stays set on the model between cases. The last case sets 0 and
    // determinationCount() reads back 1, so a count below 1 is stored as 1, not only used as 1.
    for (const Case& c : cases) {
        model->setDeterminationCount(c.determinations);
        const auto [value, error] = model->evaluate(c.x);
        EXPECT_NEAR(value, c.value, 1e-5) << c.x << " m=" << c.determinations;
        EXPECT_NEAR(error, c.error, 1e-6) << c.x << " m=" << c.determinations;
    }
    EXPECT_EQ(model->determinationCount(), 1);
    EXPECT_EQ(model->equation(), "y = 1.2 x + 1.2");
}

TEST(PolynomialModel2D, QuadraticAndFarFromZeroX) {
    // y = x² - 3x + 2, exact.
    const std::vector<double> x{-1, 0, 1, 2, 3};
    std::vector<double> y;
    for (double v : x)
        y.push_back(v * v - 3 * v + 2);
    // The fifth argument asks for degree 2. Calls without it fit a line, giving two coefficients.
    const auto quadratic = PolynomialModel2D::fit("x", "y", x, y, 2);
    EXPECT_EQ(quadratic->degree(), 2);
    const std::vector<double> c = quadratic->coefficients();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_NEAR(c[0], 2, 1e-10);
    EXPECT_NEAR(c[1], -3, 1e-10);
    EXPECT_NEAR(c[2], 1, 1e-10);
    EXPECT_NEAR(quadratic->rSquared(), 1, 1e-12);
    EXPECT_NEAR(quadratic->evaluate(5).first, 12, 1e-4);
    // A leading coefficient of 1 is still printed, the x² term is written x^2, and a negative
    // coefficient is written as " - " followed by its magnitude.
    EXPECT_EQ(quadratic->equation(), "y = 1 x^2 - 3 x + 2");

    // Line intensities of a few thousand counts: the centred fit keeps full precision.
    const std::vector<double> far{1900, 1950, 2000, 2050, 2100};
    std::vector<double> line;
    for (double v : far)
        line.push_back(0.6 * v - 20);
    // The intercept is checked to 1e-8 although the data lie about 2000 x-units from zero. An
    // error in the slope would be multiplied roughly 2000 times in the constant term.
    const auto model = PolynomialModel2D::fit("Fe", "Cr", far, line);
    EXPECT_NEAR(model->coefficients()[0], -20, 1e-8);
    EXPECT_NEAR(model->coefficients()[1], 0.6, 1e-12);
    EXPECT_EQ(model->equation(), "y = 0.6 x - 20");
    EXPECT_EQ(model->minX(), 1900);
    EXPECT_EQ(model->maxX(), 2100);
}

// With every y equal to 4 the total sum of squares is 0, so R² has no defined value and is NaN.
// The fit is still the constant 4, with a zero band.
TEST(PolynomialModel2D, ConstantYHasNoRSquared) {
    const auto model = PolynomialModel2D::fit("x", "y", {1, 2, 3}, {4, 4, 4});
    EXPECT_TRUE(std::isnan(model->rSquared()));
    EXPECT_NEAR(model->evaluate(2).first, 4, 1e-6);
    EXPECT_NEAR(model->evaluate(2).second, 0, 1e-6);
}

// Each invalid input must throw CommonException with text starting "Fit of Cr against Fe:", naming
// y before x. The cases cover a degree below 1 and unequal lengths. They also cover a non-finite
// point, reported by its 0-based index and both values, and fewer than degree + 2 points. Finally,
// they cover fewer than degree + 1 distinct x values.
TEST(PolynomialModel2D, RefusesPointsItCanNotFit) {
    const double nan = std::nan("");
    struct Case {
        std::vector<double> x, y;
        int degree;
        const char* message;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 0, "Fit of Cr against Fe: degree 0 is below 1"},
        {{1, 2, 3}, {1, 2}, 1, "Fit of Cr against Fe: 3 x values but 2 y values"},
        {{1, 2, nan},
         {1, 2, 3},
         1,
         "Fit of Cr against Fe: point 2 (nan, 3) is not a finite number"},
        {{1, 2, 3},
         {1, INFINITY, 3},
         1,
         "Fit of Cr against Fe: point 1 (2, inf) is not a finite number"},
        {{1, 2},
         {1, 2},
         1,
         "Fit of Cr against Fe: a polynomial of degree 1 needs at least 3 points, got 2"},
        {{},
         {},
         1,
         "Fit of Cr against Fe: a polynomial of degree 1 needs at least 3 points, got 0"},
        {{5, 5, 5},
         {1, 2, 3},
         1,
         "Fit of Cr against Fe: a polynomial of degree 1 needs at least 2 distinct x values"},
        {{1, 1, 2, 2},
         {1, 2, 3, 4},
         2,
         "Fit of Cr against Fe: a polynomial of degree 2 needs at least 3 distinct x values"},
    };
    for (const Case& c : cases) {
        try {
            PolynomialModel2D::fit("Fe", "Cr", c.x, c.y, c.degree);
            // Reaching this line means the fit returned instead of throwing; the case is marked
            // failed and the loop goes on.
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const CommonException& e) {
            EXPECT_EQ(e.text().toStdString(), c.message);
        }
    }
}
