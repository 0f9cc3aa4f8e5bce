// The "Identify elements" node on the hand-made line database of the line fixture:
// rows per spectrum and element, the wavelength medium, the mean mode, the warning for
// full spectra and the refusal of an unknown database.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "analysis/IdentifyElementsNode.h"
#include "data/DataFile.h"
#include "kernels/AirVacuum.h"
#include "kernels/ElementIdentification.h"
#include "support/LineFixture.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new linefixture::LineFixtureEnvironment);

// Samples at the fixture's Cr lines (400.15, 700, 701, 702; H 400.2 lies next to the
// first) and three empty ones.
const std::vector<float> airAxis = {399.0f, 400.15f, 500.0f, 700.0f, 701.0f, 702.0f, 705.0f};

bool chromiumPeak(int column) {
    return column == 1 || (column >= 3 && column <= 5);
}

QVariant cell(const Matrix& out, int row, const QString& column) {
    const MetadataTable& table = *out->table();
    return table.value(row, table.columns().indexOf(column));
}

testsupport::NodeRun run(IdentifyElementsNode& node, const Matrix& in) {
    return testsupport::runNode(node, [&] { node.input(in); });
}

}  // namespace

TEST(IdentifyElementsNode, RowsPerSpectrumAndElementBestFirst) {
    testsupport::NodeHost host;
    Matrix in = host.dataset("in", airAxis, 2,
                             [](int r, int c) { return chromiumPeak(c) ? float(10 + r) : 0.0f; });
    in->table()->addColumn("sample");
    in->cell(0, "sample") = "steel A";
    in->cell(1, "sample") = "steel B";
    IdentifyElementsNode node;
    host.attach(node);
    node.valueChanged("db", "Quorlin optimized");
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    EXPECT_TRUE(result.warnings.isEmpty());
    ASSERT_EQ(result.matrices().size(), 1);
    const Matrix out = result.matrices().first();
    EXPECT_EQ(out->wavelengths(), 0u);
    EXPECT_EQ(out->table()->columns(),
              QStringList{"sample"} + IdentifyElementsNode::outputColumns());
    // In range: Cr (4 lines), H (1), Cu (from 500 nm), Mn (600 to 625 nm); Fe is below.
    ASSERT_EQ(out->samples(), 8u);
    for (int spectrum = 0; spectrum < 2; ++spectrum) {
        SCOPED_TRACE(spectrum);
        const int top = spectrum * 4;
        EXPECT_EQ(cell(out, top, "sample").toString(), spectrum ? "steel B" : "steel A");
        EXPECT_EQ(cell(out, top, "spectrum").toInt(), spectrum);
        EXPECT_EQ(cell(out, top, "element").toString(), "Cr");
        EXPECT_EQ(cell(out, top, "rank").toInt(), 1);
        EXPECT_TRUE(cell(out, top, "present").toBool());
        EXPECT_EQ(cell(out, top, "expectedLines").toInt(), 4);
        EXPECT_EQ(cell(out, top, "linesFound").toInt(), 4);
        EXPECT_EQ(cell(out, top, "strongMissing").toInt(), 0);
        EXPECT_DOUBLE_EQ(cell(out, top, "offset").toDouble(), 0.0);
        QStringList others;
        for (int k = 1; k < 4; ++k) {
            others.append(cell(out, top + k, "element").toString());
            EXPECT_FALSE(cell(out, top + k, "present").toBool());
            EXPECT_LT(cell(out, top + k, "score").toDouble(), cell(out, top, "score").toDouble());
            EXPECT_EQ(cell(out, top + k, "rank").toInt(), k + 1);
        }
        others.sort();
        EXPECT_EQ(others, (QStringList{"Cu", "H", "Mn"}));
    }
}

// Vacuum datasets are matched against the lines converted to vacuum; with no offset
// fitted, air lines would miss every peak (0.11 nm and more away).
TEST(IdentifyElementsNode, WavelengthMedium) {
    std::vector<float> vacuumAxis;
    for (float w : airAxis)
        vacuumAxis.push_back(float(kernels::airToVacuum(w)));
    for (const char* medium : {"vacuum", "air"}) {
        SCOPED_TRACE(medium);
        testsupport::NodeHost host;
        Matrix in = host.dataset("in", vacuumAxis, 1,
                                 [](int, int c) { return chromiumPeak(c) ? 5.0f : 0.0f; });
        in->metadataValue("wavelengthMedium") = medium;
        IdentifyElementsNode node;
        host.attach(node);
        node.valueChanged("db", "Quorlin optimized");
        node.valueChanged("maxOffset", 0.0);
        const testsupport::NodeRun result = run(node, in);
        ASSERT_EQ(result.matrices().size(), 1) << result.errors.join("\n").toStdString();
        const Matrix out = result.matrices().first();
        int found = -1;
        for (int r = 0; r < int(out->samples()); ++r)
            if (cell(out, r, "element").toString() == "Cr")
                found = cell(out, r, "linesFound").toInt();
        EXPECT_EQ(found, QString(medium) == "vacuum" ? 4 : 0);
    }
}

// The mean mode ranks once by the spectra's mean results: a spectrum with the Cr peaks
// and an empty one give half the score and half the lines, present in one of two.
TEST(IdentifyElementsNode, MeanOfSpectra) {
    testsupport::NodeHost host;
    Matrix in = host.dataset("in", airAxis, 2,
                             [](int r, int c) { return r == 0 && chromiumPeak(c) ? 8.0f : 0.0f; });
    IdentifyElementsNode node;
    host.attach(node);
    node.valueChanged("db", "Quorlin optimized");
    const testsupport::NodeRun each = run(node, in);
    node.valueChanged("mode", "Mean of spectra");
    const testsupport::NodeRun result = run(node, in);
    ASSERT_EQ(each.matrices().size(), 1) << each.errors.join("\n").toStdString();
    ASSERT_EQ(result.matrices().size(), 1) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().first();
    ASSERT_EQ(out->samples(), 4u);
    EXPECT_EQ(out->table()->columns(), IdentifyElementsNode::outputColumns());
    EXPECT_EQ(cell(out, 0, "spectrum").toString(), "mean");
    EXPECT_EQ(cell(out, 0, "element").toString(), "Cr");
    EXPECT_DOUBLE_EQ(cell(out, 0, "linesFound").toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(cell(out, 0, "expectedLines").toDouble(), 4.0);
    EXPECT_TRUE(cell(out, 0, "present").toBool());
    EXPECT_DOUBLE_EQ(cell(out, 0, "score").toDouble(),
                     cell(each.matrices().first(), 0, "score").toDouble() / 2.0);
}

TEST(IdentifyElementsNode, WarnsOnFullSpectraAndRefusesUnknownDatabase) {
    testsupport::NodeHost host;
    std::vector<float> axis;
    for (int i = 0; i < 2000; ++i)
        axis.push_back(300.0f + 0.1f * float(i));
    // Peaks are the values above the spectrum's minimum: 1714 of the 2000 samples.
    Matrix full = host.dataset("full", axis, 1, [](int, int c) { return 1.0f + float(c % 7); });
    IdentifyElementsNode node;
    host.attach(node);
    node.valueChanged("db", "Quorlin optimized");
    testsupport::NodeRun result = run(node, full);
    ASSERT_EQ(result.warnings.size(), 1);
    EXPECT_TRUE(result.warnings[0].contains("1714 non-zero samples of 2000"))
        << result.warnings[0].toStdString();
    EXPECT_EQ(result.matrices().size(), 1);

    IdentifyElementsNode unknown;
    host.attach(unknown);
    unknown.valueChanged("db", "Elsewhere");
    result = run(unknown, full);
    EXPECT_TRUE(result.matrices().isEmpty());
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].contains("Elsewhere")) << result.errors[0].toStdString();
}
