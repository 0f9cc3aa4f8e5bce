#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kernels/Pls.h"

namespace {

// The fixture of make_pls_fixture.py: scikit-learn's PLSRegression on mixtures of real
// spectra, with and without scaling.
struct Reference {
    std::vector<double> x, y;
    std::size_t rows = 0, features = 0;
    // By label ("predict 1", "coef 0", ...): the rows in order.
    std::map<std::string, std::vector<double>> values;
};

Reference readReference() {
    Reference ref;
    std::ifstream file(SGRAPH_PLS_FIXTURE);
    EXPECT_TRUE(file.good()) << SGRAPH_PLS_FIXTURE;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        std::string label = kind;
        if (kind != "x" && kind != "y" && kind != "rmsecv") {
            std::string scale;
            in >> scale;
            label += " " + scale;
        }
        if (kind == "x" || kind == "y" || kind == "predict" || kind == "coef" ||
            kind == "weights") {
            int index;
            in >> index;
        }
        std::vector<double>& target = kind == "x" ? ref.x : kind == "y" ? ref.y : ref.values[label];
        double v;
        std::size_t count = 0;
        while (in >> v) {
            target.push_back(v);
            ++count;
        }
        if (kind == "x") {
            ++ref.rows;
            ref.features = count;
        }
    }
    return ref;
}

double largest(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Within 1e-6 of the largest reference value.
void expectClose(const std::vector<double>& actual, const std::vector<double>& expected,
                 const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    const double tolerance = 1e-6 * largest(expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

}  // namespace

TEST(Pls, EqualsScikitLearnWithAndWithoutScaling) {
    const Reference ref = readReference();
    ASSERT_EQ(ref.rows, 36u);
    ASSERT_EQ(ref.features, 60u);
    for (int scale : {1, 0, 2}) {
        // 2: scaled, the products split over 3 threads
        kernels::PlsOptions options;
        options.components = 4;
        options.scale = scale != 0;
        options.threads = scale == 2 ? 3 : 1;
        const kernels::PlsModel model =
            kernels::fitPls(ref.x.data(), ref.y.data(), ref.rows, ref.features, 2, options);
        const std::string tag = scale == 0 ? " 0" : " 1";
        ASSERT_EQ(model.components, 4);
        expectClose(kernels::predictPls(model, 4, ref.x.data(), ref.rows),
                    ref.values.at("predict" + tag), "predictions" + tag);
        expectClose(model.coefficients[3], ref.values.at("coef" + tag), "coefficients" + tag);
        expectClose(model.intercepts[3], ref.values.at("intercept" + tag), "intercepts" + tag);
        expectClose(model.weights, ref.values.at("weights" + tag), "weights" + tag);
        expectClose(kernels::plsVip(model, 4), ref.values.at("vip" + tag), "VIP" + tag);
    }
}

TEST(Pls, CrossValidationEqualsScikitLearnsKFold) {
    const Reference ref = readReference();
    kernels::PlsOptions options;
    options.components = 6;
    const kernels::PlsCrossValidation cv =
        kernels::crossValidatePls(ref.x.data(), ref.y.data(), ref.rows, ref.features, 2, options, 5,
                                  kernels::ComponentRule::Minimum);
    expectClose(cv.rmsecv, ref.values.at("rmsecv"), "RMSECV");
    // The reference's smallest RMSECV is at 3 components.
    EXPECT_EQ(cv.chosen, 3);
    ASSERT_EQ(cv.predictions.size(), ref.rows * 2);
}

// Spectra made of 3 latent profiles plus noise of 1 %; the concentration depends on all
// three.
// The one-standard-error rule finds the 3; more components only fit noise.
TEST(Pls, CrossValidationFindsTheKnownRank) {
    std::mt19937 random(5);
    std::normal_distribution<double> gauss;
    const std::size_t rows = 60, features = 80, rank = 3;
    std::vector<double> profiles(rank * features), x(rows * features), y(rows);
    for (double& v : profiles)
        v = gauss(random);
    for (std::size_t r = 0; r < rows; ++r) {
        double target = 0;
        for (std::size_t k = 0; k < rank; ++k) {
            const double score = gauss(random);
            target += (k + 1.0) * score;
            for (std::size_t j = 0; j < features; ++j)
                x[r * features + j] += score * profiles[k * features + j];
        }
        for (std::size_t j = 0; j < features; ++j)
            x[r * features + j] += 0.01 * gauss(random);
        y[r] = target + 0.01 * gauss(random);
    }
    kernels::PlsOptions options;
    options.components = 8;
    const kernels::PlsCrossValidation oneSe =
        kernels::crossValidatePls(x.data(), y.data(), rows, features, 1, options, 5,
                                  kernels::ComponentRule::OneStandardError);
    EXPECT_EQ(oneSe.chosen, 3);
    ASSERT_EQ(oneSe.rmsecv.size(), 8u);
    EXPECT_GT(oneSe.rmsecv[1], 5 * oneSe.rmsecv[2]);  // the third profile matters
    const kernels::PlsCrossValidation minimum = kernels::crossValidatePls(
        x.data(), y.data(), rows, features, 1, options, 5, kernels::ComponentRule::Minimum);
    EXPECT_GE(minimum.chosen, 3);
    EXPECT_LE(oneSe.chosen, minimum.chosen);
}

TEST(Pls, RefusesUnusableInput) {
    const std::vector<double> x = {1, 2, 3, 4, 5, 6}, y = {1, 2, 3};
    kernels::PlsOptions options;
    EXPECT_THROW(kernels::fitPls(x.data(), y.data(), 1, 6, 1, options), std::invalid_argument);
    std::vector<double> bad = x;
    bad[3] = NAN;
    try {
        kernels::fitPls(bad.data(), y.data(), 3, 2, 1, options);
        FAIL() << "NaN accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("row 1, column 1"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(kernels::crossValidatePls(x.data(), y.data(), 3, 2, 1, options, 4,
                                           kernels::ComponentRule::Minimum),
                 std::invalid_argument);
}
