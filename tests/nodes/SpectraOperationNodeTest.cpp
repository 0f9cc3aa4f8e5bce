/*
 * Tests for a node that reduces the rows of a spectra dataset to one row per group, or to one row
 * in all, by sum, mean, sample standard deviation or maximum, and summarises the metadata table
 * alongside. Each case builds its input with threeSpectra, runs the node through reduce and reads
 * cells back by column name with cell. The expected rows are worked out by hand from the three
 * fixed spectra. The tests also pin the output columns, warnings, errors, cache entries and the
 * parameters the node offers before and after it sees an input header.
 */
#include <gtest/gtest.h>

#include "ArithmeticsNodeSupport.h"
#include "nodes/SpectraOperationNode.h"

using namespace arithmetics;

namespace {

// Group B's two spectra differ by 4 and 7 at 400 and 402 nm, so their sample deviations are 4/√2
// and 7/√2; its shots 1 and 3 give √2.
const float root2 = std::sqrt(2.0f);

// Three spectra over 400 .. 403 nm with the columns "sample" (equal), "shot" (1, 2, 3),
// "energy" (three equal tenths, whose sums cancel below 0 in the textbook formula),
// "note" (all different) and "target" (B, A, B).
Matrix threeSpectra(Host& host) {
    // Per wavelength the three rows hold 1,3,5 / -2,-4,-6 / 3,5,10 / 0,0,0, so the mean is 3, -4,
    // 6, 0 and the sum is 9, -12, 18, 0.
    Matrix m = rowsDataset(host, "in", {400, 401, 402, 403},
                           {{1, -2, 3, 0}, {3, -4, 5, 0}, {5, -6, 10, 0}});
    const char* notes[] = {"a", "b", "c"};
    const char* targets[] = {"B", "A", "B"};
    for (int r = 0; r < 3; ++r) {
        m->cell(r, "sample") = "basalt";
        m->cell(r, "shot") = r + 1;
        m->cell(r, "energy") = 0.1;
        m->cell(r, "note") = notes[r];
        m->cell(r, "target") = targets[r];
    }
    m->metadataValue("instrument") = "lab";
    m->flush(true);
    return m;
}

// Each call configures a fresh node with the host's container, so runs made with one host share
// its cache; the operation and the group go in through valueChanged, as a user's edits would.
NodeRun reduce(Host& host, const Matrix& input, const QString& operation,
               const QString& group = SpectraOperationNode::noGroup) {
    SpectraOperationNode node;
    node.setDependencyInjector(&host.container);
    node.valueChanged("op", operation);
    node.valueChanged("column", group);
    return run(node, [&] { node.input(input); });
}

// Columns are found by name, so the tests do not depend on column positions in the output table.
QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

}  // namespace

TEST(SpectraOperationNode, MeanOfThreeSpectraWithMetadataSummary) {
    Host host;
    const Matrix input = threeSpectra(host);
    const NodeRun result = reduce(host, input, "Mean");
    // If the node gives no output, the joined errors are printed to explain why.
    ASSERT_EQ(result.outputs.size(), 1) << result.errors.join("; ").toStdString();
    const Matrix out = result.outputs.first();
    EXPECT_EQ(out->samples(), 1u);
    EXPECT_TRUE(rowNear(row(out, 0), {3, -4, 6, 0}));
    EXPECT_EQ(calibration(out), calibration(input));
    // Common values first, then the summaries of the numeric columns.
    EXPECT_EQ(out->table()->columns(),
              QStringList({"sample", "energy", "shot_MEAN", "shot_SD", "shot_COUNT", "energy_MEAN",
                           "energy_SD", "energy_COUNT"}));
    // "sample" is equal in every row and is carried over; "note" and "target" differ and are
    // dropped; "shot" differs, so only its summaries appear.
    EXPECT_EQ(cell(out, 0, "sample"), "basalt");
    EXPECT_EQ(cell(out, 0, "shot_MEAN").toDouble(), 2.0);
    // Shots 1, 2, 3 have mean 2 and sample deviation √((1 + 0 + 1) / 2) = 1.
    EXPECT_EQ(cell(out, 0, "shot_SD").toDouble(), 1.0);
    EXPECT_EQ(cell(out, 0, "shot_COUNT").toULongLong(), 3u);
    // "energy" is equal across rows and numeric, so it is both kept as a common value and
    // summarised.
    EXPECT_EQ(cell(out, 0, "energy").toDouble(), 0.1);
    EXPECT_EQ(cell(out, 0, "energy_MEAN").toDouble(), 0.1);
    EXPECT_EQ(cell(out, 0, "energy_SD").toDouble(), 0.0);  // never NaN
    EXPECT_EQ(out->metadata().value("instrument"), "lab");
    EXPECT_EQ(
        out->metadata().value("lastOperation").toMap(),
        QVariantMap(
            {{"node", "SpectraOperationNode"}, {"operation", "Mean"}, {"group", "- none -"}}));
}

TEST(SpectraOperationNode, UngroupedOperations) {
    Host host;
    const Matrix input = threeSpectra(host);
    // Each operation brings its own summaries of shot: Sum adds SUM, deviation adds SD, Maximum
    // adds MAX and MIN, and all of them add COUNT.
    struct Case {
        QString operation;
        std::vector<float> expected;
        QVariantMap summary;  // shot's summary columns
    } cases[] = {
        {"Sum", {9, -12, 18, 0}, {{"shot_SUM", 6.0}, {"shot_COUNT", 3}}},
        // Divisor rows - 1 = 2.
        {"Standard deviation", {2, 2, std::sqrt(13.0f), 0}, {{"shot_SD", 1.0}, {"shot_COUNT", 3}}},
        // The all-negative wavelength gives 0: the maximum starts from 0.
        {"Maximum", {5, 0, 10, 0}, {{"shot_MAX", 3.0}, {"shot_MIN", 1.0}, {"shot_COUNT", 3}}},
    };
    for (const Case& c : cases) {
        const NodeRun result = reduce(host, input, c.operation);
        ASSERT_EQ(result.outputs.size(), 1) << c.operation.toStdString();
        const Matrix out = result.outputs.first();
        EXPECT_TRUE(rowNear(row(out, 0), c.expected)) << c.operation.toStdString();
        for (auto it = c.summary.cbegin(); it != c.summary.cend(); ++it)
            EXPECT_EQ(cell(out, 0, it.key()).toDouble(), it.value().toDouble())
                << c.operation.toStdString() << " " << it.key().toStdString();
        // Counting the shot_ columns checks that no summary beyond the expected ones is added.
        QStringList shotColumns = out->table()->columns().filter("shot_");
        EXPECT_EQ(shotColumns.size(), c.summary.size()) << c.operation.toStdString();
    }
}

TEST(SpectraOperationNode, SingleSpectrumDeviationIsUndefined) {
    Host host;
    // With a single row the divisor rows - 1 is zero, so every sample of the deviation is NaN.
    const Matrix input = rowsDataset(host, "one", {1, 2}, {{4, -1}});
    const NodeRun result = reduce(host, input, "Standard deviation");
    ASSERT_EQ(result.outputs.size(), 1);
    EXPECT_TRUE(rowNear(row(result.outputs.first(), 0), {NAN, NAN}));
}

TEST(SpectraOperationNode, GroupsInOrderOfFirstAppearance) {
    Host host;
    const Matrix input = threeSpectra(host);
    // Group B's mean at 402 nm is (3 + 10) / 2 = 6.5; the maximum at 401 nm is 0 for both groups,
    // because every value there is negative.
    struct Case {
        QString operation;
        std::vector<float> groupB, groupA;  // B: rows 0 and 2, A: row 1
    } cases[] = {
        {"Mean", {3, -4, 6.5f, 0}, {3, -4, 5, 0}},
        {"Sum", {6, -8, 13, 0}, {3, -4, 5, 0}},
        {"Maximum", {5, 0, 10, 0}, {3, 0, 5, 0}},
        {"Standard deviation", {4 / root2, 4 / root2, 7 / root2, 0}, {NAN, NAN, NAN, NAN}},
    };
    for (const Case& c : cases) {
        const NodeRun result = reduce(host, input, c.operation, "target");
        ASSERT_EQ(result.outputs.size(), 1) << c.operation.toStdString();
        const Matrix out = result.outputs.first();
        // B comes first because row 0 has target B, even though A sorts before it.
        ASSERT_EQ(out->samples(), 2u);
        EXPECT_TRUE(rowNear(row(out, 0), c.groupB)) << c.operation.toStdString();
        EXPECT_TRUE(rowNear(row(out, 1), c.groupA)) << c.operation.toStdString();
        EXPECT_EQ(cell(out, 0, "target"), "B");
        EXPECT_EQ(cell(out, 1, "target"), "A");
        EXPECT_EQ(cell(out, 0, "shot_COUNT").toULongLong(), 2u);
        EXPECT_EQ(cell(out, 1, "shot_COUNT").toULongLong(), 1u);
        // The deviation of A's single spectrum is undefined: kept, and told.
        if (c.operation == "Standard deviation") {
            // The warning counts A's four NaN samples and points at the first: spectrum 1 is A's
            // output row, and sample 0 lies at 400 nm.
            ASSERT_EQ(result.warnings.size(), 1);
            EXPECT_TRUE(result.warnings[0].startsWith("4 sample(s) of the result are NaN"))
                << result.warnings[0].toStdString();
            EXPECT_TRUE(result.warnings[0].endsWith("the first in spectrum 1, sample 0 (400 nm)."))
                << result.warnings[0].toStdString();
        } else {
            EXPECT_TRUE(result.warnings.isEmpty());
        }
    }
    // Per group: B's shots 1 and 3 differ, A's single row carries all its values.
    const Matrix mean = reduce(host, input, "Mean", "target").outputs.value(0);
    ASSERT_FALSE(mean.isNull());
    // shot differs within B (1 and 3), so it is not carried as a common value.
    EXPECT_FALSE(cell(mean, 0, "shot").isValid());
    EXPECT_FLOAT_EQ(cell(mean, 0, "shot_SD").toFloat(), root2);
    EXPECT_EQ(cell(mean, 1, "shot").toInt(), 2);
    EXPECT_EQ(cell(mean, 1, "note"), "b");
    // A's single shot gives a metadata deviation of 0, unlike the spectral deviation of one row,
    // which is NaN.
    EXPECT_EQ(cell(mean, 1, "shot_SD").toDouble(), 0.0);
}

TEST(SpectraOperationNode, MissingGroupColumnReducesAllWithWarning) {
    Host host;
    const Matrix input = threeSpectra(host);
    // "nope" names no column of the input, so the run warns and reduces every row as if no group
    // were set.
    const NodeRun result = reduce(host, input, "Sum", "nope");
    ASSERT_EQ(result.outputs.size(), 1);
    EXPECT_EQ(result.outputs.first()->samples(), 1u);
    EXPECT_TRUE(rowNear(row(result.outputs.first(), 0), {9, -12, 18, 0}));
    ASSERT_EQ(result.warnings.size(), 1);
    EXPECT_TRUE(result.warnings.first().contains("\"nope\""))
        << result.warnings.first().toStdString();
    EXPECT_TRUE(result.errors.isEmpty());
}

TEST(SpectraOperationNode, NullOperationCopies) {
    Host host;
    const Matrix input = threeSpectra(host);
    // Even with a group column, Null operation passes every row, column and cell through.
    const NodeRun result = reduce(host, input, "Null operation", "target");
    ASSERT_EQ(result.outputs.size(), 1);
    const Matrix out = result.outputs.first();
    ASSERT_EQ(out->samples(), 3u);
    for (quint64 r = 0; r < 3; ++r)
        EXPECT_EQ(row(out, r), row(input, r));
    EXPECT_EQ(out->table()->columns(), input->table()->columns());
    EXPECT_EQ(cell(out, 2, "note"), "c");
    EXPECT_EQ(out->metadata().value("lastOperation").toMap().value("operation"), "Null operation");
}

TEST(SpectraOperationNode, UnknownOperationIsAnError) {
    Host host;
    const Matrix input = threeSpectra(host);
    const NodeRun result = reduce(host, input, "Median");
    EXPECT_TRUE(result.outputs.isEmpty());
    EXPECT_EQ(result.errors, QStringList({"SpectraOperationNode: Unknown operation"}));
    // The failed run leaves nothing in the host's cache.
    EXPECT_EQ(host.cachedDatasets(), 0);
}

TEST(SpectraOperationNode, CachedByOperationAndGroup) {
    // The key joins the operation and the group after the node's name.
    EXPECT_EQ(SpectraOperationNode::cacheKey({"Mean", "- none -"}),
              "SpectraOperationNode:Mean,- none -");
    Host host;
    const Matrix input = threeSpectra(host);
    reduce(host, input, "Mean", "target");
    // The identical second run adds no dataset; changing the group to none makes a second entry.
    reduce(host, input, "Mean", "target");
    EXPECT_EQ(host.cachedDatasets(), 1);
    reduce(host, input, "Mean");
    EXPECT_EQ(host.cachedDatasets(), 2);
}

TEST(SpectraOperationNode, HeaderAndColumnChoices) {
    SpectraOperationNode node;
    // Before an input header arrives, the group choice is hidden and a placeholder stands in the
    // parameter list.
    EXPECT_EQ(parameterNames(node.configuration()),
              QStringList({"op", "[Please connect valid input]", "column"}));
    EXPECT_EQ(parameter(node.configuration(), "column").value("visible"), false);
    EXPECT_EQ(parameter(node.configuration(), "op").value("enum"),
              "Null operation;Sum;Mean;Standard deviation;Maximum");

    MatrixHeader header = makeHeader();
    header->table.addColumn("a");
    header->table.addColumn("b");
    QSignalSpy guessed(&node, &SpectraOperationNode::guessedOutputHeader);
    node.valueChanged("op", "Maximum");  // the announced columns do not depend on it
    node.guessedInputHeader(header);
    ASSERT_EQ(guessed.count(), 1);
    // The announced header adds MEAN, SD and COUNT for each column, whatever the operation.
    const MatrixHeader out = guessed.first()[0].value<MatrixHeader>();
    EXPECT_EQ(out->table.columns(),
              QStringList({"a", "b", "a_MEAN", "a_SD", "a_COUNT", "b_MEAN", "b_SD", "b_COUNT"}));
    EXPECT_EQ(header->table.columns(), QStringList({"a", "b"}));  // the input is left alone

    EXPECT_EQ(parameterNames(node.configuration()), QStringList({"op", "column"}));
    const QVariantMap column = parameter(node.configuration(), "column");
    EXPECT_EQ(column.value("title"), "Group by");
    // The choices are "- none -" followed by the input's columns in order.
    EXPECT_EQ(column.value("enum"), "- none -;a;b");
    EXPECT_EQ(column.value("value"), "- none -");

    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    // Changing the group announces the output header again and reports the old value "- none -" as
    // the second argument of valuesChanged.
    node.valueChanged("column", "b");
    EXPECT_EQ(guessed.count(), 2);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first()[1], "- none -");
    EXPECT_EQ(node.parameters().groupColumn, "b");
}
