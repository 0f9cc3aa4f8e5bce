#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/PcaNode.h"
#include "data/DataFile.h"
#include "data/RowView.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

constexpr int channels = 120;
constexpr int spectra = 25;

// Spectra of two Gaussian lines whose heights vary from spectrum to spectrum (plus a
// little noise): two components carry nearly all the variance.
Matrix twoLines(testsupport::NodeHost& host) {
    std::vector<float> calibration(channels);
    for (int c = 0; c < channels; ++c)
        calibration[std::size_t(c)] = 400.0f + 0.05f * float(c);
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 0.5);
    std::vector<double> a(spectra), b(spectra);
    for (int r = 0; r < spectra; ++r) {
        a[std::size_t(r)] = 100.0 + 50.0 * std::sin(r);
        b[std::size_t(r)] = 80.0 + 20.0 * std::cos(2.0 * r);
    }
    std::vector<float> values(std::size_t(spectra * channels));
    for (int r = 0; r < spectra; ++r)
        for (int c = 0; c < channels; ++c) {
            const double u = (c - 40) / 3.0, v = (c - 80) / 4.0;
            values[std::size_t(r * channels + c)] =
                float(10.0 + a[std::size_t(r)] * std::exp(-0.5 * u * u) +
                      b[std::size_t(r)] * std::exp(-0.5 * v * v) + noise(random));
        }
    Matrix in = host.dataset("lines", calibration, spectra,
                             [&](int r, int c) { return values[std::size_t(r * channels + c)]; });
    for (int r = 0; r < spectra; ++r)
        in->cell(r, "sample") = QString("s%1").arg(r + 1);
    in->flush(true);
    return in;
}

QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

testsupport::NodeRun run(PcaNode& node, const Matrix& dataset) {
    return testsupport::runNode(node, [&] { node.input(dataset); });
}

}  // namespace

TEST(PcaNode, ScoresAsColumnsLoadingsAsSpectraAndTheMethodStated) {
    testsupport::NodeHost host;
    const Matrix in = twoLines(host);
    PcaNode node;
    host.attach(node);
    node.valueChanged("components", 3);
    const testsupport::NodeRun exact = run(node, in);
    ASSERT_TRUE(exact.errors.isEmpty()) << exact.errors.join("\n").toStdString();
    const Matrix scores = exact.matrices("output").value(0);
    const Matrix loadings = exact.matrices("outputLoadings").value(0);
    ASSERT_FALSE(scores.isNull());
    ASSERT_FALSE(loadings.isNull());
    EXPECT_EQ(scores->samples(), quint64(spectra));
    EXPECT_EQ(scores->wavelengths(), 0u);
    EXPECT_EQ(scores->table()->columns(), (QStringList{"sample", "PC1", "PC2", "PC3"}));
    EXPECT_EQ(cell(scores, 4, "sample").toString(), "s5");
    ASSERT_EQ(loadings->samples(), 3u);
    ASSERT_EQ(loadings->wavelengths(), quint64(channels));
    EXPECT_FLOAT_EQ(loadings->calibration()[10], 400.5f);
    EXPECT_EQ(cell(loadings, 2, "component").toInt(), 3);

    const QVariantMap figures = scores->metadata().value("pca").toMap();
    EXPECT_TRUE(figures.value("method").toString().startsWith("exact"));
    const QVariantList ratio = figures.value("explainedVarianceRatio").toList();
    ASSERT_EQ(ratio.size(), 3);
    EXPECT_GT(ratio[0].toDouble() + ratio[1].toDouble(), 0.99);  // the rest is noise
    EXPECT_NEAR(cell(loadings, 0, "explainedVarianceRatio").toDouble(), ratio[0].toDouble(), 0);
    // Loadings are unit vectors; the first is the stronger-varying line at channel 40.
    {
        const RowView first(loadings, 0);
        double norm = 0;
        int peak = 0;
        for (int c = 0; c < channels; ++c) {
            norm += double(first.values[c]) * first.values[c];
            if (first.values[c] > first.values[peak])
                peak = c;
        }
        EXPECT_NEAR(norm, 1.0, 1e-5);
        EXPECT_EQ(peak, 40);
    }
    // The scores' variance is the explained variance.
    double mean = 0, squares = 0;
    for (int r = 0; r < spectra; ++r)
        mean += cell(scores, r, "PC1").toDouble() / spectra;
    for (int r = 0; r < spectra; ++r)
        squares += std::pow(cell(scores, r, "PC1").toDouble() - mean, 2);
    EXPECT_NEAR(squares / (spectra - 1), figures.value("explainedVariance").toList()[0].toDouble(),
                1e-6 * squares);

    // The randomized method reads the spectra in passes and finds the same components.
    node.valueChanged("method", "Randomized");
    node.valueChanged("iterations", 5);
    const testsupport::NodeRun passes = run(node, in);
    ASSERT_TRUE(passes.errors.isEmpty()) << passes.errors.join("\n").toStdString();
    const Matrix again = passes.matrices("output").value(0);
    ASSERT_FALSE(again.isNull());
    EXPECT_TRUE(again->metadata().value("pca").toMap().value("method").toString().startsWith(
        "randomized (5 power iterations, 12 passes"));
    for (const char* column : {"PC1", "PC2"}) {
        double scale = 0;
        for (int r = 0; r < spectra; ++r)
            scale = std::max(scale, std::abs(cell(scores, r, column).toDouble()));
        const double sign =
            cell(scores, 0, column).toDouble() * cell(again, 0, column).toDouble() >= 0 ? 1 : -1;
        for (int r = 0; r < spectra; ++r)
            EXPECT_NEAR(sign * cell(again, r, column).toDouble(),
                        cell(scores, r, column).toDouble(), 1e-6 * scale)
                << column << " row " << r;
    }
}

TEST(PcaNode, OneSpectrumIsAnError) {
    testsupport::NodeHost host;
    const Matrix in =
        host.dataset("one", {1.0f, 2.0f, 3.0f}, 1, [](int, int c) { return float(c); });
    PcaNode node;
    host.attach(node);
    const testsupport::NodeRun result = run(node, in);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].contains("at least 2 spectra")) << result.errors[0].toStdString();
    EXPECT_TRUE(result.matrices("output").isEmpty());
}
