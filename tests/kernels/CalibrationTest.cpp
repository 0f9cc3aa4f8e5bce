#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kernels/Calibration.h"

using kernels::CalibrationError;
using kernels::CalibrationFit;
using kernels::CalibrationOptions;
using kernels::CalibrationWeight;
using kernels::DetectionBasis;

namespace {

// Relative comparison for figures of very different sizes.
void expectClose(double actual, double expected, double relative, const std::string& what) {
    EXPECT_NEAR(actual, expected, relative * std::max(std::abs(expected), 1e-300)) << what;
}

CalibrationFit fitOrFail(const std::vector<double>& signal, const std::vector<double>& c,
                         const CalibrationOptions& options) {
    CalibrationFit fit;
    CalibrationError error;
    EXPECT_TRUE(kernels::fitCalibration(signal, c, options, fit, error)) << error.message;
    return fit;
}

struct Reference {
    std::vector<double> c, signal;
    struct Fit {
        int degree;
        bool origin;
        std::string weight;
        double b[3], se[3], r2;
    };
    std::vector<Fit> fits;
    struct Inverse {
        double signal, c0, low, high;
    };
    std::vector<Inverse> inverses;
    struct Quantile {
        double confidence, dof, t;
    };
    std::vector<Quantile> quantiles;
};

Reference readReference() {
    Reference ref;
    std::ifstream file(SGRAPH_CALIBRATION_FIXTURE);
    EXPECT_TRUE(file.good()) << SGRAPH_CALIBRATION_FIXTURE;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "data") {
            double c, y;
            in >> c >> y;
            ref.c.push_back(c);
            ref.signal.push_back(y);
        } else if (kind == "fit") {
            Reference::Fit f;
            int origin;
            in >> f.degree >> origin >> f.weight;
            f.origin = origin != 0;
            for (double& v : f.b)
                in >> v;
            for (double& v : f.se)
                in >> v;
            in >> f.r2;
            ref.fits.push_back(f);
        } else if (kind == "inverse") {
            Reference::Inverse v;
            in >> v.signal >> v.c0 >> v.low >> v.high;
            ref.inverses.push_back(v);
        } else if (kind == "quantile") {
            Reference::Quantile q;
            in >> q.confidence >> q.dof >> q.t;
            ref.quantiles.push_back(q);
        }
    }
    return ref;
}

}  // namespace

// Every degree, intercept choice and weight against numpy's least squares on the rows
// scaled by sqrt(w): coefficients, standard errors and R^2.
TEST(Calibration, FitsEqualNumpyLeastSquares) {
    const Reference ref = readReference();
    ASSERT_EQ(ref.fits.size(), 16u);
    const std::map<std::string, CalibrationWeight> weights = {
        {"none", CalibrationWeight::None},
        {"1/x", CalibrationWeight::InverseSignal},
        {"1/x2", CalibrationWeight::InverseSignalSquared},
        {"1/y2", CalibrationWeight::InverseConcentrationSquared}};
    for (const Reference::Fit& f : ref.fits) {
        CalibrationOptions options;
        options.degree = f.degree;
        options.throughOrigin = f.origin;
        options.weight = weights.at(f.weight);
        const std::string what =
            "degree " + std::to_string(f.degree) + (f.origin ? " origin " : " ") + f.weight;
        const CalibrationFit fit = fitOrFail(ref.signal, ref.c, options);
        ASSERT_EQ(fit.coefficients.size(), std::size_t(f.degree + 1)) << what;
        for (int k = 0; k <= f.degree; ++k) {
            expectClose(fit.coefficients[std::size_t(k)], f.b[k], 1e-9,
                        what + " b" + std::to_string(k));
            expectClose(fit.standardErrors[std::size_t(k)], f.se[k], 1e-9,
                        what + " se" + std::to_string(k));
        }
        expectClose(fit.rSquared, f.r2, 1e-12, what + " R2");
    }
}

TEST(Calibration, InversePredictionEqualsTheTextbookInterval) {
    const Reference ref = readReference();
    ASSERT_EQ(ref.inverses.size(), 3u);
    const CalibrationFit fit = fitOrFail(ref.signal, ref.c, CalibrationOptions());
    for (const Reference::Inverse& v : ref.inverses) {
        const kernels::InversePrediction p = kernels::predictConcentration(fit, v.signal);
        const std::string what = "signal " + std::to_string(v.signal);
        expectClose(p.concentration, v.c0, 1e-10, what);
        expectClose(p.low, v.low, 1e-8, what + " low");
        expectClose(p.high, v.high, 1e-8, what + " high");
    }
    for (const Reference::Quantile& q : ref.quantiles)
        expectClose(kernels::studentQuantile(q.confidence, q.dof), q.t, 1e-9,
                    "t quantile " + std::to_string(q.confidence) + " " + std::to_string(q.dof));
}

// Noise-free curves come back exactly, with intervals of zero width, and every standard
// reads back its own concentration.
TEST(Calibration, KnownCurvesAreRecovered) {
    struct Case {
        int degree;
        bool origin;
        double b0, b1, b2;
    };
    const Case cases[] = {{1, false, 2.5, 4.0, 0.0},
                          {1, true, 0.0, 7.0, 0.0},
                          {2, false, 2.0, 3.0, 0.5},
                          {2, false, 100.0, -3.0, -0.05},  // falling, bent further down
                          {2, true, 0.0, 10.0, -0.2}};     // flattening, still rising at 20
    const std::vector<double> c = {0, 1, 2, 4, 8, 12, 16, 20};
    for (const Case& k : cases) {
        std::vector<double> y;
        for (double x : c)
            y.push_back(k.b0 + k.b1 * x + k.b2 * x * x);
        CalibrationOptions options;
        options.degree = k.degree;
        options.throughOrigin = k.origin;
        const CalibrationFit fit = fitOrFail(y, c, options);
        const std::string what = "case b = " + std::to_string(k.b0) + ", " + std::to_string(k.b1) +
                                 ", " + std::to_string(k.b2);
        EXPECT_NEAR(fit.coefficients[0], k.b0, 1e-9) << what;
        EXPECT_NEAR(fit.coefficients[1], k.b1, 1e-9) << what;
        if (k.degree == 2) {
            EXPECT_NEAR(fit.coefficients[2], k.b2, 1e-10) << what;
        }
        EXPECT_NEAR(fit.rSquared, 1.0, 1e-12) << what;
        EXPECT_NEAR(fit.rmse, 0.0, 1e-9) << what;
        EXPECT_NEAR(fit.looRmse, 0.0, 1e-8) << what;
        for (double x : {0.5, 3.0, 19.0}) {
            const auto p = kernels::predictConcentration(fit, k.b0 + k.b1 * x + k.b2 * x * x);
            EXPECT_NEAR(p.concentration, x, 1e-9) << what << " at " << x;
            EXPECT_NEAR(p.high - p.low, 0.0, 1e-6) << what << " at " << x;
        }
    }
}

TEST(Calibration, QuadraticSignalBeyondItsTopHasNoConcentration) {
    // 10 c - 0.2 c^2 tops at 125 (c = 25); the standards reach 20 (signal 120).
    const std::vector<double> c = {0, 5, 10, 15, 20};
    std::vector<double> y;
    for (double x : c)
        y.push_back(10 * x - 0.2 * x * x);
    CalibrationOptions options;
    options.degree = 2;
    const CalibrationFit fit = fitOrFail(y, c, options);
    EXPECT_TRUE(std::isnan(kernels::predictConcentration(fit, 130.0).concentration));
    EXPECT_NEAR(kernels::predictConcentration(fit, 124.0).concentration, 25.0 - std::sqrt(5.0),
                1e-9);
}

// Detection limits on small tables worked by hand.
TEST(Calibration, DetectionLimitsFromBlanksLowestStandardOrResidualError) {
    {
        // Blanks 1.0, 1.2, 0.8 (sd 0.2) and standards on 1 + 10 c: LOD 3 x 0.2 / 10.
        const CalibrationFit fit =
            fitOrFail({1.0, 1.2, 0.8, 11, 21, 31}, {0, 0, 0, 1, 2, 3}, CalibrationOptions());
        EXPECT_EQ(fit.basis, DetectionBasis::Blanks);
        EXPECT_EQ(fit.basisRows, 3);
        EXPECT_NEAR(fit.sigma, 0.2, 1e-12);
        EXPECT_NEAR(fit.lod, 0.06, 1e-12);
        EXPECT_NEAR(fit.loq, 0.2, 1e-12);
    }
    {
        // No blanks; two rows at the lowest standard, residuals +-0.1 (sd 0.1 sqrt 2).
        const CalibrationFit fit =
            fitOrFail({10.9, 11.1, 21, 31, 41}, {1, 1, 2, 3, 4}, CalibrationOptions());
        EXPECT_EQ(fit.basis, DetectionBasis::LowestStandard);
        EXPECT_EQ(fit.basisRows, 2);
        EXPECT_NEAR(fit.sigma, 0.1 * std::sqrt(2.0), 1e-12);
        EXPECT_NEAR(fit.lod, 3 * 0.1 * std::sqrt(2.0) / 10, 1e-12);
    }
    {
        // One row per level: b1 = 49.8 / 5 = 9.96, residuals 0.04 -0.12 0.12 -0.04,
        // s^2 = 0.032 / 2.
        const CalibrationFit fit =
            fitOrFail({11.1, 20.9, 31.1, 40.9}, {1, 2, 3, 4}, CalibrationOptions());
        EXPECT_EQ(fit.basis, DetectionBasis::ResidualError);
        EXPECT_NEAR(fit.coefficients[1], 9.96, 1e-12);
        EXPECT_NEAR(fit.sigma, std::sqrt(0.016), 1e-12);
        EXPECT_NEAR(fit.lod, 3 * std::sqrt(0.016) / 9.96, 1e-12);
        EXPECT_NEAR(fit.loq, 10 * std::sqrt(0.016) / 9.96, 1e-12);
    }
}

TEST(Calibration, LeaveOneOutReadsEachStandardFromTheOthers) {
    // Line through (1, 1), (2, 2), (3, 3) and an outlier (4, 6): leaving out one point,
    // refit by hand, read back each point's concentration.
    const std::vector<double> c = {1, 2, 3, 4}, y = {1, 2, 3, 6};
    const CalibrationFit fit = fitOrFail(y, c, CalibrationOptions());
    double total = 0;
    for (std::size_t left = 0; left < 4; ++left) {
        double sc = 0, sy = 0, scc = 0, scy = 0;
        for (std::size_t i = 0; i < 4; ++i)
            if (i != left) {
                sc += c[i];
                sy += y[i];
                scc += c[i] * c[i];
                scy += c[i] * y[i];
            }
        const double b1 = (3 * scy - sc * sy) / (3 * scc - sc * sc);
        const double b0 = (sy - b1 * sc) / 3;
        const double d = (y[left] - b0) / b1 - c[left];
        total += d * d;
    }
    EXPECT_NEAR(fit.looRmse, std::sqrt(total / 4), 1e-12);
    EXPECT_GT(fit.looRmse, fit.rmse);
}

TEST(Calibration, RefusalsNameTheirRows) {
    CalibrationFit fit;
    CalibrationError error;
    // Two standards leave no residual for a line.
    EXPECT_FALSE(kernels::fitCalibration({1, 2}, {1, 2}, CalibrationOptions(), fit, error));
    EXPECT_NE(error.message.find("at least 3 standards"), std::string::npos) << error.message;
    // Three rows at two concentrations do not make a parabola.
    CalibrationOptions quadratic;
    quadratic.degree = 2;
    EXPECT_FALSE(kernels::fitCalibration({1, 2, 2.1, 1.9}, {1, 2, 2, 2}, quadratic, fit, error));
    EXPECT_NE(error.message.find("3 different concentrations, got 4 at 2"), std::string::npos)
        << error.message;
    // A flat signal.
    EXPECT_FALSE(
        kernels::fitCalibration({5, 5, 5, 5}, {0, 1, 2, 3}, CalibrationOptions(), fit, error));
    EXPECT_NE(error.message.find("slope is zero"), std::string::npos) << error.message;
    // A parabola that turns over between the standards.
    EXPECT_FALSE(
        kernels::fitCalibration({0, 75, 100, 75, 0}, {0, 5, 10, 15, 20}, quadratic, fit, error));
    EXPECT_NE(error.message.find("changes sign"), std::string::npos) << error.message;
    // Values that are not numbers, and weights that cannot be formed, by row.
    EXPECT_FALSE(kernels::fitCalibration({1, NAN, 3, 4}, {1, 2, INFINITY, 4}, CalibrationOptions(),
                                         fit, error));
    EXPECT_EQ(error.rows, (std::vector<std::size_t>{1, 2}));
    CalibrationOptions inverseC;
    inverseC.weight = CalibrationWeight::InverseConcentrationSquared;
    EXPECT_FALSE(kernels::fitCalibration({1, 1, 3, 4}, {0, 0, 2, 3}, inverseC, fit, error));
    EXPECT_EQ(error.rows, (std::vector<std::size_t>{0, 1}));
    CalibrationOptions inverseSignal;
    inverseSignal.weight = CalibrationWeight::InverseSignal;
    EXPECT_FALSE(kernels::fitCalibration({-1, 2, 3, 4}, {0, 1, 2, 3}, inverseSignal, fit, error));
    EXPECT_EQ(error.rows, (std::vector<std::size_t>{0}));
}
