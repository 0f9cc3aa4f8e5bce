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

// A Peak table's lines (no spectral axis; "centre", "area", "height", grouped by
// "spectrum") identify as the peak spectra do: per table spectrum, with the spectrum's
// metadata but none of the line columns, over the range the table recorded.
TEST(IdentifyElementsNode, PeakTableInput) {
    testsupport::NodeHost host;
    struct Line {
        int spectrum;
        double centre;
    };
    // Spectrum 1: the four Cr lines; spectrum 3: two of them (spectrum 2 had no lines).
    const std::vector<Line> lines = {{1, 400.15}, {1, 700.0}, {1, 701.0},
                                     {1, 702.0},  {3, 700.0}, {3, 701.0}};
    Matrix table = host.dataset("table", {}, int(lines.size()), [](int, int) { return 0.0f; });
    for (const char* column : {"spectrum", "sample", "centre", "height", "area", "element"})
        table->table()->addColumn(column);
    for (int r = 0; r < int(lines.size()); ++r) {
        table->cell(r, "spectrum") = lines[std::size_t(r)].spectrum;
        table->cell(r, "sample") = lines[std::size_t(r)].spectrum == 1 ? "steel A" : "steel C";
        table->cell(r, "centre") = lines[std::size_t(r)].centre;
        table->cell(r, "height") = 10.0;
        table->cell(r, "area") = 2.5;
        table->cell(r, "element") = "Xx";  // the table's own assignment, not an output
    }
    table->metadataValue("wavelengthRange") = QVariantList{399.0, 705.0};
    IdentifyElementsNode node;
    host.attach(node);
    node.valueChanged("db", "Quorlin optimized");
    const testsupport::NodeRun result = run(node, table);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    EXPECT_TRUE(result.warnings.isEmpty());
    ASSERT_EQ(result.matrices().size(), 1);
    const Matrix out = result.matrices().first();
    EXPECT_EQ(out->table()->columns(),
              QStringList{"sample"} + IdentifyElementsNode::outputColumns());
    // Each table spectrum ranks Cr, H, Cu, Mn (the range of the peak-spectrum test).
    ASSERT_EQ(out->samples(), 8u);
    const struct {
        int spectrum;
        const char* sample;
        int found;
        bool present;  // two of four equal lines do not reach the threshold
    } expected[] = {{1, "steel A", 4, true}, {3, "steel C", 2, false}};
    for (int k = 0; k < 2; ++k) {
        const int top = 4 * k;
        EXPECT_EQ(cell(out, top, "spectrum").toInt(), expected[k].spectrum);
        EXPECT_EQ(cell(out, top, "sample").toString(), expected[k].sample);
        EXPECT_EQ(cell(out, top, "element").toString(), "Cr");
        EXPECT_EQ(cell(out, top, "expectedLines").toInt(), 4);
        EXPECT_EQ(cell(out, top, "linesFound").toInt(), expected[k].found);
        EXPECT_EQ(cell(out, top, "present").toBool(), expected[k].present);
    }

    // A table without the chosen intensity column is an error naming it.
    Matrix bare = host.dataset("bare", {}, 1, [](int, int) { return 0.0f; });
    for (const char* column : {"spectrum", "centre", "height"})
        bare->table()->addColumn(column);
    bare->cell(0, "spectrum") = 1;
    bare->cell(0, "centre") = 700.0;
    bare->cell(0, "height") = 1.0;
    const testsupport::NodeRun refused = run(node, bare);
    EXPECT_TRUE(refused.matrices().isEmpty());
    ASSERT_EQ(refused.errors.size(), 1);
    EXPECT_TRUE(refused.errors[0].contains("\"area\"")) << refused.errors[0].toStdString();
    node.valueChanged("intensity", "Height");
    EXPECT_EQ(run(node, bare).matrices().size(), 1);
}
