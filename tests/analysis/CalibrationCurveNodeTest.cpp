#include <gtest/gtest.h>

#include <cmath>

#include "analysis/CalibrationCurveNode.h"
#include "analysis/CalibrationModel.h"
#include "data/DataFile.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

// A table of one-channel spectra whose metadata hold "area" and "Cr" (QVariant() for an
// empty cell).
Matrix table(testsupport::NodeHost& host, const QString& name, const QVariantList& area,
             const QVariantList& cr) {
    Matrix in = host.dataset(name, {500.0f}, area.size(), [](int, int) { return 1.0f; });
    for (int r = 0; r < area.size(); ++r) {
        in->cell(r, "sample") = QString("s%1").arg(r + 1);
        in->cell(r, "area") = area[r];
        in->cell(r, "Cr") = cr[r];
    }
    in->flush(true);
    return in;
}

QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

testsupport::NodeRun run(CalibrationCurveNode& node, const Matrix& dataset) {
    return testsupport::runNode(node, [&] { node.input(dataset); });
}

}  // namespace

// Blanks 1.0, 1.2, 0.8 and standards on area = 1 + 10 Cr; unknowns read back their
// concentrations with an interval around them; the model goes to the model port.
TEST(CalibrationCurveNode, ReadsUnknownsAndGivesTheModel) {
    testsupport::NodeHost host;
    const Matrix in =
        table(host, "standards", {1.0, 1.2, 0.8, 11, 21, 31, 16, QString("26"), QVariant()},
              {0, 0, 0, 1, 2, 3, QVariant(), QString(" "), QVariant()});
    CalibrationCurveNode node;
    host.attach(node);
    node.valueChanged("x", "area");
    node.valueChanged("y", "Cr");
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().value(0);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out->samples(), 9u);
    EXPECT_EQ(out->wavelengths(), 0u);
    EXPECT_EQ(out->table()->columns(),
              (QStringList{"sample", "area", "Cr", "Cr predicted", "Cr low", "Cr high"}));
    EXPECT_EQ(cell(out, 6, "sample").toString(), "s7");
    EXPECT_NEAR(cell(out, 6, "Cr predicted").toDouble(), 1.5, 1e-12);
    EXPECT_NEAR(cell(out, 7, "Cr predicted").toDouble(), 2.5, 1e-12);
    EXPECT_LT(cell(out, 6, "Cr low").toDouble(), 1.5);
    EXPECT_GT(cell(out, 6, "Cr high").toDouble(), 1.5);
    EXPECT_NEAR(cell(out, 4, "Cr predicted").toDouble(), 2.0, 1e-12);
    EXPECT_FALSE(cell(out, 8, "Cr predicted").isValid());  // no signal, nothing to read

    const QVariantMap figures = out->metadata().value("calibration").toMap();
    const QVariantList b = figures.value("coefficients").toList();
    ASSERT_EQ(b.size(), 2);
    EXPECT_NEAR(b[0].toDouble(), 1.0, 1e-12);
    EXPECT_NEAR(b[1].toDouble(), 10.0, 1e-12);
    EXPECT_NEAR(figures.value("lod").toDouble(), 0.06, 1e-12);
    EXPECT_NEAR(figures.value("loq").toDouble(), 0.2, 1e-12);
    EXPECT_TRUE(figures.value("detectionBasis").toString().contains("3 blanks"));
    EXPECT_EQ(figures.value("equation").toString(), "area = 10 Cr + 1");
    for (const char* key : {"rSquared", "rmse", "looRmse", "standardErrors", "residualVariance"})
        EXPECT_TRUE(figures.contains(key)) << key;

    const QList<QVariant> models = result.outputs.value("outputModel");
    ASSERT_EQ(models.size(), 1);
    const MathModel2D model = models[0].value<MathModel2D>();
    ASSERT_FALSE(model.isNull());
    EXPECT_EQ(model->xName, "Cr");
    EXPECT_EQ(model->yName, "area");
    EXPECT_DOUBLE_EQ(model->minX(), 0.0);
    EXPECT_DOUBLE_EQ(model->maxX(), 3.0);
    EXPECT_NEAR(model->evaluate(2.5).first, 26.0f, 1e-4);
    EXPECT_GT(model->evaluate(2.5).second, 0.0f);
    EXPECT_NEAR(model->rSquared(), figures.value("rSquared").toDouble(), 1e-15);

    // The same run again is served from the cache and gives the same model.
    const testsupport::NodeRun again = run(node, in);
    ASSERT_TRUE(again.errors.isEmpty());
    const MathModel2D cached = again.outputs.value("outputModel").value(0).value<MathModel2D>();
    ASSERT_FALSE(cached.isNull());
    EXPECT_EQ(cached->equation(), model->equation());
    EXPECT_EQ(cached->evaluate(1.7), model->evaluate(1.7));
}

TEST(CalibrationCurveNode, MistakesNameTheColumnAndRows) {
    struct Case {
        const char* what;
        QVariantList area, cr;
        QString x;
        QStringList expected;
    };
    const Case cases[] = {
        {"text concentration",
         {1, 2, 3, 4, 5},
         {0, "one", 2, "n/a", 4},
         "area",
         {"\"Cr\"", "rows 2 and 4"}},
        {"text signal", {1, 2, "x", 4}, {0, 1, 2, 3}, "area", {"\"area\"", "row 3"}},
        {"standard without signal",
         {1, QVariant(), 3, 4},
         {0, 1, 2, 3},
         "area",
         {"\"area\"", "row 2"}},
        {"too few standards",
         {1, 2, 3, 4},
         {0, 1, QVariant(), QVariant()},
         "area",
         {"at least 3 standards", "\"Cr\""}},
        {"flat signal", {5, 5, 5, 5}, {0, 1, 2, 3}, "area", {"slope is zero", "\"area\""}},
        {"unknown column", {1, 2, 3}, {0, 1, 2}, "height", {"\"height\"", "area, Cr"}},
    };
    for (const Case& c : cases) {
        testsupport::NodeHost host;
        const Matrix in = table(host, "t", c.area, c.cr);
        CalibrationCurveNode node;
        host.attach(node);
        node.valueChanged("x", c.x);
        node.valueChanged("y", "Cr");
        const testsupport::NodeRun result = run(node, in);
        ASSERT_EQ(result.errors.size(), 1) << c.what;
        for (const QString& part : c.expected)
            EXPECT_TRUE(result.errors[0].contains(part))
                << c.what << ": " << result.errors[0].toStdString();
        EXPECT_TRUE(result.matrices().isEmpty()) << c.what;
        EXPECT_TRUE(result.outputs.value("outputModel").isEmpty()) << c.what;
    }
}

TEST(CalibrationCurveNode, ChoicesReachTheKernelAndTheCacheKey) {
    CalibrationCurveNode node;
    const QString plain = CalibrationCurveNode::cacheKey(node.parameters());
    node.valueChanged("shape", "Quadratic");
    node.valueChanged("intercept", "Through origin");
    node.valueChanged("weight", "1/y^2");
    node.valueChanged("confidence", 0.99);
    const CalibrationCurveNode::Parameters p = node.parameters();
    const kernels::CalibrationOptions options = CalibrationCurveNode::kernelOptions(p);
    EXPECT_EQ(options.degree, 2);
    EXPECT_TRUE(options.throughOrigin);
    EXPECT_EQ(options.weight, kernels::CalibrationWeight::InverseConcentrationSquared);
    EXPECT_DOUBLE_EQ(options.confidence, 0.99);
    EXPECT_NE(CalibrationCurveNode::cacheKey(p), plain);
    // Column names cannot run into each other in the key.
    CalibrationCurveNode::Parameters a, b;
    a.x = "a:b";
    a.y = "c";
    b.x = "a";
    b.y = "b:c";
    EXPECT_NE(CalibrationCurveNode::cacheKey(a), CalibrationCurveNode::cacheKey(b));
}
