/*
 * Checks kernels::principalComponents against a scikit-learn fixture and against data built in the
 * test. readReference parses the fixture file into a Reference. readerOf turns its row-major
 * samples into a PcaRowReader that copies whole rows on request. expectComponent compares one
 * component's loadings, scores and variances, allowing for a sign flip. The tests cover the exact
 * and the randomized method (threads, row blocks, read and progress counts), low-rank data where
 * more components are requested than the rows allow, and rejection of too few rows or zero
 * components.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kernels/Pca.h"

namespace {

// The fixture of make_pca_fixture.py: scikit-learn's PCA of 40 real spectra.
struct Reference {
    std::size_t rows = 0, columns = 0;
    std::vector<float> x;
    std::vector<double> variance, ratio, mean;
    std::vector<std::vector<double>> components, scores;
};

// Reads numbers until extraction fails, so a line ends at its first token that is not a number.
// Anything after that token is dropped.
std::vector<double> numbers(std::istringstream& in) {
    std::vector<double> values;
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

// Each line starts with its kind. The rows x, component and score also carry an index, which is
// read and thrown away. Unknown kinds are skipped. A missing file is a non-fatal failure and gives
// an empty Reference, which the ASSERT_EQ row count then stops.
Reference readReference() {
    Reference ref;
    std::ifstream file(SGRAPH_PCA_FIXTURE);
    EXPECT_TRUE(file.good()) << SGRAPH_PCA_FIXTURE;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        // Skipping the index here keeps it out of the values read next.
        if (kind == "x" || kind == "component" || kind == "score") {
            int index;
            in >> index;
        }
        const std::vector<double> values = numbers(in);
        if (kind == "x") {
            // The last x line sets the width, so all x lines must have the same length for ref.x
            // to stay a rectangular rows × columns block.
            ref.columns = values.size();
            ++ref.rows;
            ref.x.insert(ref.x.end(), values.begin(), values.end());
        } else if (kind == "variance") {
            ref.variance = values;
        } else if (kind == "ratio") {
            ref.ratio = values;
        } else if (kind == "mean") {
            ref.mean = values;
        } else if (kind == "component") {
            ref.components.push_back(values);
        } else if (kind == "score") {
            ref.scores.push_back(values);
        }
    }
    return ref;
}

// The lambda holds x by reference, so the vector must outlive the reader. It copies count whole
// rows starting at row first. With columns = 3, first = 2 and count = 1 it copies elements 6 to 8.
kernels::PcaRowReader readerOf(const std::vector<float>& x, std::size_t columns) {
    return [&x, columns](std::size_t first, std::size_t count, float* out) {
        std::copy(x.begin() + std::ptrdiff_t(first * columns),
                  x.begin() + std::ptrdiff_t((first + count) * columns), out);
    };
}

double largest(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Component c of `result` against the reference, up to its sign: loadings and scores
// within `tolerance` of the largest value of each.
void expectComponent(const kernels::PcaResult& result, const Reference& ref, std::size_t c,
                     double tolerance, const std::string& what) {
    // result.scores is row-major with k values per row, so component c of row r sits at r * k + c.
    const std::size_t k = std::size_t(result.components);
    std::vector<double> loading(result.loadings.begin() + std::ptrdiff_t(c * ref.columns),
                                result.loadings.begin() + std::ptrdiff_t((c + 1) * ref.columns));
    std::vector<double> expectedScores;
    for (const std::vector<double>& row : ref.scores)
        expectedScores.push_back(row[c]);
    // A component is defined only up to its sign. The sign of the dot product of the first two
    // loadings with the reference picks the flip, which is then applied to both loadings and
    // scores.
    const double sign =
        loading[0] * ref.components[c][0] + loading[1] * ref.components[c][1] >= 0 ? 1.0 : -1.0;
    // The tolerance is relative to each vector's largest magnitude, so entries near zero are held
    // to the same absolute bound as the large ones.
    const double loadingScale = largest(ref.components[c]);
    for (std::size_t j = 0; j < ref.columns; ++j)
        ASSERT_NEAR(sign * loading[j], ref.components[c][j], tolerance * loadingScale)
            << what << ": component " << c << ", sample " << j;
    const double scoreScale = largest(expectedScores);
    for (std::size_t r = 0; r < ref.rows; ++r)
        ASSERT_NEAR(sign * result.scores[r * k + c], expectedScores[r], tolerance * scoreScale)
            << what << ": component " << c << ", row " << r;
    // Variances cannot flip sign, so they are compared directly, relative to the reference value.
    EXPECT_NEAR(result.explainedVariance[c], ref.variance[c], tolerance * ref.variance[c]) << what;
    EXPECT_NEAR(result.explainedVarianceRatio[c], ref.ratio[c], tolerance * ref.ratio[c]) << what;
}

}  // namespace

// The exact method must match all five reference components to 1e-6 and the mean to 1e-9 of its
// largest entry.
TEST(Pca, ExactEqualsScikitLearn) {
    const Reference ref = readReference();
    ASSERT_EQ(ref.rows, 40u);
    ASSERT_EQ(ref.components.size(), 5u);
    kernels::PcaOptions options;
    options.components = 5;
    const kernels::PcaResult result =
        kernels::principalComponents(ref.rows, ref.columns, readerOf(ref.x, ref.columns), options);
    EXPECT_FALSE(result.randomized);
    ASSERT_EQ(result.components, 5);
    for (std::size_t j = 0; j < ref.columns; ++j)
        ASSERT_NEAR(result.mean[j], ref.mean[j], 1e-9 * largest(ref.mean));
    for (std::size_t c = 0; c < 5; ++c)
        expectComponent(result, ref, c, 1e-6, "exact");
}

// Row blocks spread over threads, a few power iterations: the same components as the
// exact analysis (the first three, well apart from the rest, to 1e-6).
TEST(Pca, RandomizedPassesOverBlocksAgreeWithTheExactAnalysis) {
    const Reference ref = readReference();
    // A single thread and three threads must give the same components.
    for (int threads : {1, 3}) {
        kernels::PcaOptions options;
        options.components = 3;
        options.method = kernels::PcaMethod::Randomized;
        options.powerIterations = 6;
        options.threads = threads;
        options.blockRows = 7;  // blocks of unequal share, a short last one
        // The counter is atomic because the reader may run on several threads at once.
        std::atomic<int> reads{0};
        const auto reader = readerOf(ref.x, ref.columns);
        std::vector<double> progress;
        options.progress = [&](double p) { progress.push_back(p); };
        const kernels::PcaResult result = kernels::principalComponents(
            ref.rows, ref.columns,
            [&](std::size_t first, std::size_t count, float* out) {
                // No request may go past blockRows.
                EXPECT_LE(count, 7u);
                ++reads;
                reader(first, count, out);
            },
            options);
        const std::string what = "randomized, " + std::to_string(threads) + " threads";
        EXPECT_TRUE(result.randomized);
        // Six power iterations give 2 * 6 + 2 = 14 passes over the data.
        EXPECT_EQ(result.passes, 2 * 6 + 2);
        // Progress is reported once per pass and ends at exactly 1.0.
        ASSERT_EQ(progress.size(), 14u);
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
        // Every pass reads each block once (plus the first row once for the shift).
        EXPECT_EQ(reads.load(), 14 * 6 + 1);
        for (std::size_t c = 0; c < 3; ++c)
            expectComponent(result, ref, c, 1e-6, what);
    }
}

// The row sums of ta are 3.5 and of tb are 0. Centring therefore leaves only a and b directions,
// and column j has mean 100 + 3.5/6 · a[j], as checked below for j = 7.
TEST(Pca, LowRankDataIsRecoveredAndComponentsAreLimited) {
    // 6 rows of rank 2 after centring: two components hold all the variance.
    std::mt19937 random(3);
    std::normal_distribution<float> gauss;
    const std::size_t rows = 6, columns = 300;
    std::vector<float> a(columns), b(columns), x(rows * columns);
    for (std::size_t j = 0; j < columns; ++j) {
        a[j] = gauss(random);
        b[j] = gauss(random);
    }
    const float ta[] = {1, -2, 3, 0.5f, -1, 2}, tb[] = {0, 1, -1, 2, 1, -3};
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t j = 0; j < columns; ++j)
            x[r * columns + j] = 100.0f + ta[r] * a[j] + tb[r] * b[j];
    for (kernels::PcaMethod method : {kernels::PcaMethod::Exact, kernels::PcaMethod::Randomized}) {
        kernels::PcaOptions options;
        options.components = 10;  // more than 6 rows allow
        options.method = method;
        const kernels::PcaResult result =
            kernels::principalComponents(rows, columns, readerOf(x, columns), options);
        // Ten components are requested, but six centred rows span at most 5 directions, so the
        // count is cut to 5.
        ASSERT_EQ(result.components, 5);
        EXPECT_NEAR(result.explainedVarianceRatio[0] + result.explainedVarianceRatio[1], 1.0, 1e-6);
        EXPECT_NEAR(result.explainedVarianceRatio[2], 0.0, 1e-6);
        EXPECT_NEAR(result.mean[7], 100.0 + a[7] * 3.5 / 6.0, 1e-4);
    }
}

// A single row is refused. So is a request for zero components, even with enough rows (2 × 5 fits
// the 10 values).
TEST(Pca, RefusesTooLittleData) {
    const std::vector<float> x(10, 1.0f);
    kernels::PcaOptions options;
    EXPECT_THROW(kernels::principalComponents(1, 10, readerOf(x, 10), options),
                 std::invalid_argument);
    options.components = 0;
    EXPECT_THROW(kernels::principalComponents(2, 5, readerOf(x, 5), options),
                 std::invalid_argument);
}
