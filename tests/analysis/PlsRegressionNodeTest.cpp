#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/PlsRegressionNode.h"
#include "data/DataFile.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

constexpr int channels = 90;

// Mixtures of two line spectra: fraction f of the first, 1 - f of the second, with
// noise; "Cr" holds f for the rows in `known`, empty for the others.
Matrix mixtures(testsupport::NodeHost& host, const QString& name, const std::vector<double>& f,
                int knownRows, float start = 300.0f) {
    std::vector<float> calibration(channels);
    for (int c = 0; c < channels; ++c)
        calibration[std::size_t(c)] = start + 0.1f * float(c);
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<float> values(f.size() * channels);
    for (std::size_t r = 0; r < f.size(); ++r)
        for (int c = 0; c < channels; ++c) {
            const double u = (c - 30) / 2.0, v = (c - 60) / 3.0;
            values[r * channels + std::size_t(c)] =
                float(5.0 + f[r] * 100.0 * std::exp(-0.5 * u * u) +
                      (1 - f[r]) * 60.0 * std::exp(-0.5 * v * v) + noise(random));
        }
    Matrix m = host.dataset(name, calibration, int(f.size()), [&](int r, int c) {
        return values[std::size_t(r) * channels + std::size_t(c)];
    });
    for (int r = 0; r < int(f.size()); ++r)
        m->cell(r, "Cr") = r < knownRows ? QVariant(f[std::size_t(r)]) : QVariant();
    m->flush(true);
    return m;
}

QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

std::vector<double> fractions(int n) {
    std::vector<double> f;
    for (int i = 0; i < n; ++i)
        f.push_back(double((7 * i) % n) / double(n - 1));
    return f;
}

}  // namespace

TEST(PlsRegressionNode, PredictsTrainedAndUnknownRowsAndAppliesTheModel) {
    testsupport::NodeHost host;
    const std::vector<double> f = fractions(24);
    const Matrix in = mixtures(host, "train", f, 20);
    const Matrix other = mixtures(host, "other", {0.25, 0.75}, 0);
    PlsRegressionNode node;
    host.attach(node);
    node.valueChanged("y", "Cr");
    node.valueChanged("ranges", "");
    node.valueChanged("components", 5);
    // Centred only: scaling would give the noise-only wavelengths the weight of the lines.
    node.valueChanged("scaling", "Centre");
    const testsupport::NodeRun result = testsupport::runNode(node, [&] {
        node.inputApply(other);
        node.input(in);
    });
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix table = result.matrices("output").value(0);
    const Matrix model = result.matrices("outputModel").value(0);
    const Matrix applied = result.matrices("outputApplied").value(0);
    ASSERT_FALSE(table.isNull());
    ASSERT_FALSE(model.isNull());
    ASSERT_FALSE(applied.isNull());

    // One latent direction (the fraction) explains the spectra.
    const QVariantMap figures = table->metadata().value("pls").toMap();
    EXPECT_EQ(figures.value("components").toInt(), 1);
    EXPECT_EQ(figures.value("rmsecv").toList().size(), 5);
    EXPECT_EQ(figures.value("trainingRows").toInt(), 20);
    for (int r = 0; r < 24; ++r) {
        EXPECT_NEAR(cell(table, r, "Cr predicted").toDouble(), f[std::size_t(r)], 0.01) << r;
        EXPECT_EQ(cell(table, r, "Cr cv").isValid(), r < 20) << r;
    }
    EXPECT_NEAR(cell(table, 3, "Cr cv").toDouble(), f[3], 0.01);

    ASSERT_EQ(model->samples(), 2u);  // coefficients of Cr, VIP
    ASSERT_EQ(model->wavelengths(), quint64(channels));
    EXPECT_EQ(cell(model, 0, "target").toString(), "Cr");
    EXPECT_EQ(cell(model, 1, "kind").toString(), "VIP");
    EXPECT_TRUE(cell(model, 0, "intercept").isValid());

    EXPECT_NEAR(cell(applied, 0, "Cr predicted").toDouble(), 0.25, 0.01);
    EXPECT_NEAR(cell(applied, 1, "Cr predicted").toDouble(), 0.75, 0.01);
}

TEST(PlsRegressionNode, MistakesAreNamed) {
    testsupport::NodeHost host;
    const std::vector<double> f = fractions(12);
    {
        // Another axis on the second input.
        const Matrix in = mixtures(host, "train", f, 12);
        const Matrix shifted = mixtures(host, "shifted", {0.5}, 0, 301.0f);
        PlsRegressionNode node;
        host.attach(node);
        node.valueChanged("ranges", "");
        node.valueChanged("components", 3);
        const testsupport::NodeRun result = testsupport::runNode(node, [&] {
            node.inputApply(shifted);
            node.input(in);
        });
        ASSERT_EQ(result.errors.size(), 1);
        EXPECT_TRUE(result.errors[0].contains("own axis")) << result.errors[0].toStdString();
        EXPECT_TRUE(result.errors[0].contains("shifted")) << result.errors[0].toStdString();
    }
    {
        // Text among the concentrations.
        const Matrix in = mixtures(host, "text", f, 12);
        in->cell(4, "Cr") = QString("high");
        in->flush(true);
        PlsRegressionNode node;
        host.attach(node);
        node.valueChanged("ranges", "");
        const testsupport::NodeRun result = testsupport::runNode(node, [&] { node.input(in); });
        ASSERT_EQ(result.errors.size(), 1);
        EXPECT_TRUE(result.errors[0].contains("\"Cr\"")) << result.errors[0].toStdString();
        EXPECT_TRUE(result.errors[0].contains("row 5")) << result.errors[0].toStdString();
    }
    {
        // Too few trained rows for the folds, and a selection outside the axis.
        const Matrix in = mixtures(host, "few", f, 3);
        PlsRegressionNode node;
        host.attach(node);
        node.valueChanged("ranges", "");
        const testsupport::NodeRun few = testsupport::runNode(node, [&] { node.input(in); });
        ASSERT_EQ(few.errors.size(), 1);
        EXPECT_TRUE(few.errors[0].contains("at least 5 rows")) << few.errors[0].toStdString();
        node.valueChanged("ranges", "500:600;");
        const testsupport::NodeRun outside = testsupport::runNode(node, [&] { node.input(in); });
        ASSERT_EQ(outside.errors.size(), 1);
        EXPECT_TRUE(outside.errors[0].contains("\"ranges\"")) << outside.errors[0].toStdString();
    }
}
