/*
 * Tests two nodes that work against a line database installed by a global gtest environment.
 * ShowEmmisionLinesNode turns search definitions into one spectrum per matched line and input
 * spectrum. IdentifyPeaks gives every peak of its input its own spectrum, with the candidate
 * elements and their scores in the metadata table. Each test builds datasets through a
 * testsupport::NodeHost, attaches the node to that host, sets parameters through valueChanged and
 * then calls run. Run collects the output matrices, errors and warnings. The tests also pin down
 * cache keys, parameter descriptions, guessed output headers, the files written to disk and the
 * handling of the "wavelengthMedium" metadata key.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "data/DataFile.h"
#include "database/Database.h"
#include "nodes/IdentifyPeaks.h"
#include "nodes/ShowEmmisionLinesNode.h"
#include "support/LineFixture.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

// Registering at static initialisation makes gtest own the environment and call its set-up before
// any test here, so the fixture database exists for every node run; the pointer itself is never
// read.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new linefixture::LineFixtureEnvironment);

// The name under which the fixture database is selected; DatabaseMustBeChosen shows it is one of
// exactly two names the line node accepts.
const QString fixtureDb = QStringLiteral("Quorlin optimized");

// Wraps a single call of the node's input slot in testsupport::runNode, so every test gets
// outputs, errors and warnings from one place.
template <class NodeClass>
testsupport::NodeRun run(NodeClass& node, const Matrix& dataset) {
    return testsupport::runNode(node, [&] { node.input(dataset); });
}

// Looks only in the first configuration block and returns an empty map when no parameter has that
// name; an empty configuration also yields an empty map through value(0).
QVariantMap parameter(CommonNode& node, const QString& name) {
    for (const QVariantMap& p : node.configuration().value(0).parameters)
        if (p.value("name") == name)
            return p;
    return {};
}

// Has a custom name and atomic number 26 but no clauses; tests that need fewer lines add clauses
// to a copy with setClauses.
Search ironSearch() {
    Search search;
    search.setCustomName("Iron");
    search.setAtomicNumber(26);
    return search;
}

}  // namespace

// The first sample above a line's wavelength is where it is drawn: on an axis that
// decreases that is the wrong sample, so the axis is refused with the place it decreases.
TEST(ShowEmmisionLinesNode, RefusesADecreasingAxis) {
    testsupport::NodeHost host;
    // Calibration 201, 200.5, 200.0 falls at the first step, so the error must name sample 1
    // against sample 0.
    const Matrix in =
        host.dataset("down", {201.0f, 200.5f, 200.0f}, 1, [](int, int c) { return float(c + 1); });
    ShowEmmisionLinesNode node;
    host.attach(node);
    node.valueChanged("db", fixtureDb);
    node.valueChanged("searches", QVariantList{ironSearch().toMap()});
    const testsupport::NodeRun result = run(node, in);
    // A refused axis gives no output dataset at all, unlike a search that simply finds nothing.
    EXPECT_TRUE(result.matrices().isEmpty());
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(
        result.errors[0].contains("is not ascending: sample 1 (200.5 nm) is below "
                                  "sample 0 (201 nm)"))
        << result.errors[0].toStdString();
}

TEST(ShowEmmisionLinesNode, OneSpectrumPerLineAndInputSpectrum) {
    testsupport::NodeHost host;
    // Fe lines in database order: 200.5 (index 2: equal values are passed over),
    // 199.0 (below the first value: index 0), 200.7 (index 2), 202.0 (skipped).
    Matrix in = host.dataset("in", {200.0f, 200.5f, 201.0f}, 2,
                             [](int r, int c) { return float(10 * r + c + 1); });
    // Set so the test can check that dataset metadata is carried to the output.
    in->metadataValue("instrument") = "lab";
    ShowEmmisionLinesNode node;
    host.attach(node);
    node.valueChanged("db", fixtureDb);
    node.valueChanged("searches", QVariantList{ironSearch().toMap()});
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    ASSERT_EQ(result.matrices().size(), 1);
    const Matrix out = result.matrices().first();
    // Six rows: three lines fall inside 200–201 nm (202.0 lies beyond the last sample), times two
    // input spectra; three columns because the input calibration is kept.
    ASSERT_EQ(out->samples(), 6u);
    ASSERT_EQ(out->wavelengths(), 3u);
    // Rows go line by line, one per input spectrum, holding that spectrum's value at the line's
    // sample and zero elsewhere: for 200.5 the first sample above it is 201.0 at index 2, where
    // spectrum 0 holds 10*0+2+1 = 3 and spectrum 1 holds 13; 199.0 lands on index 0 (1 and 11);
    // 200.7 again on index 2.
    EXPECT_EQ(testsupport::readRow(out, 0), (std::vector<float>{0, 0, 3}));
    EXPECT_EQ(testsupport::readRow(out, 1), (std::vector<float>{0, 0, 13}));
    EXPECT_EQ(testsupport::readRow(out, 2), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(testsupport::readRow(out, 3), (std::vector<float>{11, 0, 0}));
    EXPECT_EQ(testsupport::readRow(out, 4), (std::vector<float>{0, 0, 3}));
    EXPECT_EQ(testsupport::readRow(out, 5), (std::vector<float>{0, 0, 13}));
    EXPECT_EQ(out->calibration()[1], 200.5f);
    EXPECT_EQ(out->metadata().value("instrument").toString(), "lab");
    EXPECT_EQ(out->table()->columns(), ShowEmmisionLinesNode::outputColumns());

    // The stage-3 line: name, numbers and the labels of the list columns.
    const MetadataTable& table = *out->table();
    auto cell = [&](int row, const QString& column) {
        return table.value(row, table.columns().indexOf(column));
    };
    EXPECT_EQ(cell(0, "Element").toString(), "Iron");
    // Row 1 is the same line as row 0 for the second input spectrum, so its table row repeats the
    // line's data.
    EXPECT_EQ(cell(1, "Ionization").toInt(), 3);
    EXPECT_DOUBLE_EQ(cell(0, "Central wavelength [nm]").toDouble(), 200.5);
    EXPECT_DOUBLE_EQ(cell(0, "Aki").toDouble(), 2.5e7);
    EXPECT_DOUBLE_EQ(cell(0, "Ei [eV]").toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(cell(0, "Ek [eV]").toDouble(), 7.7);
    EXPECT_EQ(cell(0, "gi").toInt(), 9);
    EXPECT_EQ(cell(0, "gk").toInt(), 11);
    EXPECT_EQ(cell(0, "elements").toStringList(), QStringList{"Fe"});
    EXPECT_EQ(cell(0, "ionizations").toStringList(), QStringList{"Fe 3"});
    // Rows 2 and 5 are the 199.0 and 200.7 lines; their stages are written in Roman numerals,
    // while row 0's stage 3 is written as a digit.
    EXPECT_EQ(cell(2, "ionizations").toStringList(), QStringList{"Fe II"});
    EXPECT_EQ(cell(5, "ionizations").toStringList(), QStringList{"Fe I"});
    EXPECT_EQ(out->metadata().value("lastOperation").toMap().value("node").toString(),
              "ShowEmmisionLinesNode");
}

TEST(ShowEmmisionLinesNode, SearchesWithoutLinesInRangeGiveAnEmptyDataset) {
    testsupport::NodeHost host;
    Matrix in = host.dataset("in", {300.0f, 301.0f}, 2, [](int, int) { return 1.0f; });
    ShowEmmisionLinesNode node;
    host.attach(node);
    node.valueChanged("db", fixtureDb);
    Search narrowed = ironSearch();
    // This clause together with the default search below leaves no line inside the 300–301 nm
    // calibration.
    narrowed.setClauses({SearchClause(3, ">", 250.0)});
    Search hydrogen;  // H: one line at 400.2, beyond the calibration
    // Both an empty list and searches that match nothing must give a dataset with zero spectra
    // that still carries the input calibration, not a missing output.
    for (const QVariantList& searches :
         {QVariantList{}, QVariantList{narrowed.toMap(), hydrogen.toMap()}}) {
        node.valueChanged("searches", searches);
        const testsupport::NodeRun result = run(node, in);
        ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
        const Matrix out = result.matrices().value(0);
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(out->samples(), 0u);
        EXPECT_EQ(out->wavelengths(), 2u);
        EXPECT_EQ(out->calibration()[1], 301.0f);
    }
}

TEST(ShowEmmisionLinesNode, DatabaseMustBeChosen) {
    testsupport::NodeHost host;
    Matrix in = host.dataset("in", {200.0f, 201.0f}, 1, [](int, int) { return 1.0f; });
    ShowEmmisionLinesNode node;
    host.attach(node);
    node.valueChanged("searches", QVariantList{ironSearch().toMap()});
    // Nothing chosen (the node's start) and a name that is no database.
    for (const QString& db : {QString(), QStringLiteral("nist")}) {
        // Matching is exact: the lower-case "nist" is refused even though "NIST" is an allowed
        // name.
        node.valueChanged("db", db);
        const testsupport::NodeRun result = run(node, in);
        ASSERT_EQ(result.errors.size(), 1) << db.toStdString();
        EXPECT_TRUE(result.errors[0].contains("\"Quorlin optimized\" or \"NIST\""))
            << result.errors[0].toStdString();
        EXPECT_TRUE(result.matrices().isEmpty());
        // A refused run leaves nothing in the host's cache.
        EXPECT_EQ(host.cachedDatasets(), 0);
    }
}

TEST(ShowEmmisionLinesNode, ValuesKeyAndDrawFlags) {
    testsupport::NodeHost host;
    Matrix in = host.dataset("in", {199.0f, 200.0f, 201.0f}, 1, [](int, int) { return 2.0f; });
    ShowEmmisionLinesNode node;
    host.attach(node);
    // Parameter descriptions can be read before any database or search is set.
    const QVariantMap searches = parameter(node, "searches");
    // The hidden maps of this node say "visibility", not "visible".
    for (const char* key : {"name", "value", "visibility"})
        EXPECT_TRUE(searches.contains(key)) << key;
    EXPECT_FALSE(searches.contains("visible"));
    EXPECT_EQ(searches.value("visibility"), QVariant(false));
    EXPECT_EQ(parameter(node, "db").value("enum").toString(), "Quorlin optimized;NIST");
    EXPECT_EQ(parameter(node, "settings").value("title").toString(), "Search editor");

    // Each valueChanged call below must emit valuesChanged once, carrying the name, the old value
    // and the new value.
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    node.valueChanged("db", fixtureDb);
    node.valueChanged("searches", QVariantList{ironSearch().toMap()});
    // The draw flags become bytes: the integer 1 gives 1, while the string "false" and an invalid
    // variant both give 0.
    node.valueChanged("draws", QVariantList{1, "false", QVariant()});
    EXPECT_EQ(node.drawFlags(), (QVector<quint8>{1, 0, 0}));
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[0][1].toString(), "");  // the old value of "db"
    EXPECT_EQ(node.searchList().value(0), ironSearch());

    // The key is the indented JSON of the searches, then the database name.
    const QString key = ShowEmmisionLinesNode::cacheKey(node.searchList(), node.database());
    EXPECT_TRUE(key.endsWith("]\n" + fixtureDb)) << key.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(key.left(key.size() - fixtureDb.size()).toUtf8())
                  .array()
                  .toVariantList(),
              node.searchMaps());

    // The flags only serve the editor: changing them reuses the cached output.
    ASSERT_TRUE(run(node, in).errors.isEmpty());
    // The first successful run stores one dataset in the cache.
    EXPECT_EQ(host.cachedDatasets(), 1);
    // The draw flags are not part of the cache key, so the second run finds the stored dataset and
    // the count stays at 1.
    node.valueChanged("draws", QVariantList{false});
    ASSERT_EQ(run(node, in).matrices().size(), 1);
    EXPECT_EQ(host.cachedDatasets(), 1);
}

TEST(ShowEmmisionLinesNode, HeaderGuessListsTheLineColumns) {
    ShowEmmisionLinesNode node;
    QSignalSpy spy(&node, &ShowEmmisionLinesNode::guessedOutputHeader);
    MatrixHeader in = makeHeader();
    in->table.addColumn("shot");
    // The output header lists only the line columns; the input's "shot" column is dropped, unlike
    // IdentifyPeaks, which keeps input columns.
    node.guessedInputHeader(in);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].value<MatrixHeader>()->table.columns(),
              ShowEmmisionLinesNode::outputColumns());
}

TEST(IdentifyPeaks, ElementListTexts) {
    struct Case {
        QString text;
        QString parsed;  // as a list text again
    };
    // Symbols are matched without regard to case and written back in their standard form, each
    // preceded by ';'. Empty entries and unknown symbols such as "Xx" vanish, and an empty text
    // stays empty.
    const Case cases[] = {
        {";fe;CU;Xx", ";Fe;Cu"},
        {";;Fe;", ";Fe"},
        {";Fl;Lv;Cn", ";Cn"},  // 114 and 116 are beyond the symbol lookup
        {"", ""},
        {"H", ";H"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IdentifyPeaks::listText(IdentifyPeaks::parseList(c.text)), c.parsed)
            << c.text.toStdString();

    IdentifyPeaks node;
    // By default the list holds 112 elements. The cache key is "IdentifyPeaks:" followed by the
    // database, the range and every symbol, all joined by ':'; the default range is 1.
    EXPECT_EQ(node.parameters().elements.size(), 112);
    EXPECT_EQ(node.parameters().db, "Quorlin optimized");
    EXPECT_TRUE(IdentifyPeaks::cacheKey(node.parameters())
                    .startsWith("IdentifyPeaks:Quorlin optimized:1:H:He:Li"));
    EXPECT_TRUE(IdentifyPeaks::cacheKey(node.parameters()).endsWith(":Rg:Cn"));
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    node.valueChanged("wl", ";fe;CU;Xx");
    node.valueChanged("range", 0.25);
    EXPECT_EQ(IdentifyPeaks::cacheKey(node.parameters()),
              "IdentifyPeaks:Quorlin optimized:0.25:Fe:Cu");
    ASSERT_EQ(changes.size(), 2);
    // The signal carries the text exactly as it was given, while the stored parameter value below
    // is the normalised list text.
    EXPECT_TRUE(changes[0][1].toString().startsWith(";H;He;Li;Be"));
    EXPECT_EQ(changes[0][2].toString(), ";fe;CU;Xx");
    EXPECT_EQ(parameter(node, "wl").value("value").toString(), ";Fe;Cu");
    const QVariantMap range = parameter(node, "range");
    // The peak range is offered with 3 decimals between 0.001 and 10 nm.
    EXPECT_EQ(range.value("decimals").toInt(), 3);
    EXPECT_DOUBLE_EQ(range.value("min").toDouble(), 0.001);
    EXPECT_DOUBLE_EQ(range.value("max").toDouble(), 10.0);
    EXPECT_EQ(parameter(node, "wlbtn").value("title").toString(), "Select elements");
}

// The periodic table's "Save" replaces the list with its selection, flerovium and
// livermorium included, and reports the list text of exactly that list; read back from
// that text, those two are not found.
TEST(IdentifyPeaks, SavedSelectionIsReportedAsHeld) {
    IdentifyPeaks node;
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    const QVector<const Element*> chosen = {
        &ElementTable::byNumber(26), &ElementTable::byNumber(114), &ElementTable::byNumber(116),
        &ElementTable::byNumber(29)};
    // Unlike text input, setElements keeps flerovium and livermorium, so the held list, the
    // signal, the "wl" value and the cache key all include them.
    node.setElements(chosen);
    EXPECT_EQ(node.parameters().elements, chosen);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toString(), "wl");
    EXPECT_TRUE(changes[0][1].toString().startsWith(";H;He;Li;Be"));
    EXPECT_EQ(changes[0][2].toString(), ";Fe;Fl;Lv;Cu");
    EXPECT_EQ(changes[0][2].toString(), parameter(node, "wl").value("value").toString());
    EXPECT_TRUE(IdentifyPeaks::cacheKey(node.parameters()).endsWith(":Fe:Fl:Lv:Cu"));

    // Parsing the node's own reported text drops the two elements again, leaving only iron and
    // copper.
    node.valueChanged("wl", changes[0][2]);
    EXPECT_EQ(IdentifyPeaks::listText(node.parameters().elements), ";Fe;Cu");
}

TEST(IdentifyPeaks, OneSpectrumPerPeakWithItsCandidates) {
    testsupport::NodeHost host;
    // Spectrum 0: peaks 5 and 7 (at 400.1 and 400.3); spectrum 1: minimum -2, so the 0 at
    // 400.0 is a peak too; spectrum 2: constant, no peak.
    const std::vector<std::vector<float>> rows{
        {0, 0, 5, 0, 7}, {-2, 0, -2, 3, -2}, {1, 1, 1, 1, 1}};
    // Each spectrum gets "shot" and "file" cells so the test can check that the input table row is
    // copied to every peak taken from that spectrum.
    Matrix in = host.dataset("in", {399.8f, 400.0f, 400.1f, 400.2f, 400.3f}, 3,
                             [&](int r, int c) { return rows[r][c]; });
    for (int r = 0; r < 3; ++r) {
        in->cell(r, "shot") = r;
        in->cell(r, "file") = QString("s%1.txt").arg(r);
    }
    in->flush(true);
    IdentifyPeaks node;
    host.attach(node);
    node.valueChanged("db", fixtureDb);
    // A candidate line must lie within 0.18 nm of the peak wavelength.
    node.valueChanged("range", 0.18);
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().value(0);
    ASSERT_FALSE(out.isNull());
    // Four peaks: 5 at 400.1 and 7 at 400.3 from spectrum 0, then the 0 at 400.0 and the 3 at
    // 400.2 from spectrum 1. Each output spectrum keeps only its peak's value in place; row 2 is
    // therefore all zeros.
    ASSERT_EQ(out->samples(), 4u);
    EXPECT_EQ(testsupport::readRow(out, 0), (std::vector<float>{0, 0, 5, 0, 0}));
    EXPECT_EQ(testsupport::readRow(out, 1), (std::vector<float>{0, 0, 0, 0, 7}));
    EXPECT_EQ(testsupport::readRow(out, 2), (std::vector<float>{0, 0, 0, 0, 0}));
    EXPECT_EQ(testsupport::readRow(out, 3), (std::vector<float>{0, 0, 0, 3, 0}));
    // The output table holds the input columns followed by the three candidate columns.
    EXPECT_EQ(out->table()->columns(),
              (QStringList{"shot", "file", "elements", "ionizations", "occurance"}));

    const MetadataTable& table = *out->table();
    auto cell = [&](int row, const QString& column) {
        return table.value(row, table.columns().indexOf(column));
    };
    // Scores are an element's lines at the peak divided by all its lines: Cr 1/4 = 0.25, H 1/1 =
    // 1.0. Row 1 scores nothing because both lines were already scored at row 0 of spectrum 0. Row
    // 3 scores only H because Cr was already scored at row 2.
    struct Expected {
        int shot;
        QStringList elements;
        QStringList ionizations;
        QVariantMap occurance;
    };
    // Cr 400.15 has 4 lines in the database, H 400.2 is hydrogen's only line. A line
    // scores at the first peak of its spectrum only, but names its element at every peak.
    const Expected expected[] = {
        {0, {"Cr", "H"}, {"Cr I", "H I"}, {{"Cr", 0.25}, {"H", 1.0}}},
        {0, {"H", "Cr"}, {"H I", "Cr I"}, {}},
        {1, {"Cr"}, {"Cr I"}, {{"Cr", 0.25}}},  // 400.2 lies 0.2 nm away
        {1, {"H", "Cr"}, {"H I", "Cr I"}, {{"H", 1.0}}},
    };
    // In each expected list the element whose line lies nearest the peak comes first: at 400.1 Cr
    // (0.05 nm) before H (0.1 nm), at 400.3 H (0.1) before Cr (0.15).
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, "shot").toInt(), expected[row].shot);
        EXPECT_EQ(cell(row, "file").toString(), QString("s%1.txt").arg(expected[row].shot));
        EXPECT_EQ(cell(row, "elements").toStringList(), expected[row].elements);
        EXPECT_EQ(cell(row, "ionizations").toStringList(), expected[row].ionizations);
        EXPECT_EQ(cell(row, "occurance").toMap(), expected[row].occurance);
    }
    // The record holds the database and the element list joined with ':', here the full default
    // list.
    const QVariantMap record = out->metadata().value("lastOperation").toMap();
    EXPECT_EQ(record.value("node").toString(), "IdentifyPeaks");
    EXPECT_EQ(record.value("db").toString(), fixtureDb);
    EXPECT_TRUE(record.value("elements").toString().startsWith(":H:He:Li"));

    // What was written is what a reader of the files gets: the whole final state, although
    // the node leaves the last write to the cache.
    EXPECT_TRUE(testsupport::readFile(out->metaFileName()) == out->toJson());
    // Reopening the written file for reading must give the same spectra and table cells as the
    // output in memory.
    const Matrix reopened = DataFile::open(out->metaFileName(), DataFile::Read);
    EXPECT_EQ(reopened->samples(), 4u);
    EXPECT_EQ(testsupport::readRow(reopened, 3), (std::vector<float>{0, 0, 0, 3, 0}));
    EXPECT_EQ(reopened->table()->value(0, reopened->table()->columns().indexOf("occurance")),
              QVariant(QVariantMap{{"Cr", 0.25}, {"H", 1.0}}));
}

TEST(IdentifyPeaks, ScoreIsTheFractionOfTheElementsLines) {
    testsupport::NodeHost host;
    // One spectrum with a single peak of 4 at 300.0 nm.
    Matrix in = host.dataset("in", {299.9f, 300.0f, 300.1f}, 1,
                             [](int, int c) { return c == 1 ? 4.0f : 0.0f; });
    IdentifyPeaks node;
    host.attach(node);
    node.valueChanged("db", fixtureDb);
    // With a range of 0.1 nm only copper lines are found, so iron is absent from the scores rather
    // than listed with 0.
    node.valueChanged("range", 0.1);
    node.valueChanged("wl", ";Cu;Fe");
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().value(0);
    ASSERT_EQ(out->samples(), 1u);
    // Column 2 is "occurance" here, since the input contributes no table columns before the three
    // candidate columns.
    const QVariantMap occurance = out->table()->value(0, 2).toMap();
    ASSERT_EQ(occurance.keys(), QStringList{"Cu"});
    // 3 of Cu's 200 lines lie within 0.1 nm of 300 nm.
    EXPECT_NEAR(occurance.value("Cu").toDouble(), 0.015, 1e-15);
}

TEST(IdentifyPeaks, OutputTakesDiskSpaceOnlyAtItsPeaks) {
    testsupport::NodeHost host;
    constexpr int width = 20000;
    // Calibration 200 + 0.035*c runs from 200 to about 900 nm in 20000 samples.
    std::vector<float> calibration(width);
    for (int c = 0; c < width; ++c)
        calibration[c] = 200.0f + 0.035f * float(c);
    // 20 peaks per spectrum: 40 output spectra of 80 kB each.
    Matrix in = host.dataset("wide", calibration, 2,
                             [](int r, int c) { return c % 1000 == 17 + r ? 50.0f : 0.0f; });
    IdentifyPeaks node;
    host.attach(node);
    node.valueChanged("db", fixtureDb);
    node.valueChanged("wl", ";Fe");
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().value(0);
    ASSERT_EQ(out->samples(), 40u);
    // Row 39 is spectrum 1's twentieth peak: column 19*1000 + 17 + 1 = 19018.
    EXPECT_EQ(testsupport::readRow(out, 39)[19018], 50.0f);
    // Uses POSIX stat to read both the logical file size and the number of 512-byte blocks
    // actually allocated.
    struct stat info {};
    ASSERT_EQ(stat(out->dataFileName().toLocal8Bit().constData(), &info), 0);
    // Forty spectra plus the calibration row, at 20000 four-byte floats each: 41*20000*4 =
    // 3,280,000 bytes. The file must report exactly this length.
    const qint64 dense = qint64(41) * width * 4;
    EXPECT_EQ(info.st_size, dense);
    // One block per written value and the calibration, far below the dense size.
    EXPECT_LT(qint64(info.st_blocks) * 512, dense / 10);
}

TEST(IdentifyPeaks, DatabaseMustBeKnownAndHeaderGuessAddsColumns) {
    testsupport::NodeHost host;
    Matrix in = host.dataset("in", {300.0f, 301.0f}, 1, [](int, int c) { return float(c); });
    IdentifyPeaks node;
    host.attach(node);
    // An empty database name must stop the run with an error, just as in the line node.
    node.valueChanged("db", QString());
    const testsupport::NodeRun result = run(node, in);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].startsWith("No line database is chosen"));

    QSignalSpy spy(&node, &IdentifyPeaks::guessedOutputHeader);
    // Before any input header arrives, the guessed output holds only the three candidate columns.
    node.updateGuessedOutput();
    MatrixHeader header = makeHeader();
    header->table.addColumn("shot");
    // With an input header, its columns come first; the header passed in must not be changed.
    node.guessedInputHeader(header);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy[0][0].value<MatrixHeader>()->table.columns(),
              (QStringList{"elements", "ionizations", "occurance"}));
    EXPECT_EQ(spy[1][0].value<MatrixHeader>()->table.columns(),
              (QStringList{"shot", "elements", "ionizations", "occurance"}));
    EXPECT_EQ(header->table.columns(), QStringList{"shot"});  // the input header is untouched
}

// A dataset that says its wavelengths are in vacuum meets the lines on that scale: Cr I
// 400.15 (air) lies at 400.263 in vacuum, Fe 200.5 at 200.565. Without the key nothing
// changes; a value that names no medium is an error naming the dataset and the value.
TEST(LineNodes, VacuumDatasetsMeetTheLinesOnTheVacuumScale) {
    struct Case {
        QVariant medium;  // invalid: no key
        QStringList elements;
        std::vector<float> ironRow;
        QString error;
    };
    const Case cases[] = {
        {QVariant(), {}, {0, 0, 3, 0}, {}},
        {"air", {}, {0, 0, 3, 0}, {}},
        {"vacuum", {"Cr"}, {0, 0, 0, 4}, {}},
        {"Vacuum", {}, {}, "\"wavelengthMedium\" is \"Vacuum\"; it must be \"air\" or \"vacuum\""},
        {12, {}, {}, "\"wavelengthMedium\" is 12;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.medium.toString().toStdString());
        testsupport::NodeHost host;
        // A single peak of 5 at 400.27 nm. On the air scale Cr 400.15 and H 400.2 lie 0.12 and
        // 0.07 nm away, beyond the 0.03 range. On the vacuum scale Cr at 400.263 is 0.007 away,
        // while H at 400.313 is 0.043 away.
        Matrix peaks = host.dataset("peaks", {400.0f, 400.27f, 400.5f}, 1,
                                    [](int, int j) { return j == 1 ? 5.0f : 0.0f; });
        // On the air scale the first sample above Fe 200.5 is 200.56 (index 2, value 3). On the
        // vacuum scale 200.565 first falls below 200.6 (index 3, value 4).
        Matrix spectrum = host.dataset("spectrum", {200.0f, 200.5f, 200.56f, 200.6f}, 1,
                                       [](int, int j) { return float(j + 1); });
        // The key is written only for cases that have a medium, and each dataset is flushed before
        // either node reads it.
        if (c.medium.isValid()) {
            peaks->metadataValue("wavelengthMedium") = c.medium;
            spectrum->metadataValue("wavelengthMedium") = c.medium;
            peaks->flush(true);
            spectrum->flush(true);
        }
        IdentifyPeaks identify;
        host.attach(identify);
        identify.valueChanged("db", fixtureDb);
        identify.valueChanged("range", 0.03);  // H I 400.2 lies at 400.313 in vacuum
        const testsupport::NodeRun identified = run(identify, peaks);
        ShowEmmisionLinesNode show;
        host.attach(show);
        show.valueChanged("db", fixtureDb);
        Search iron = ironSearch();
        // Keeps only the iron line listed at 200.5 nm, so each case produces one output spectrum.
        iron.setClauses({SearchClause(3, "=", 200.5)});
        show.valueChanged("searches", QVariantList{iron.toMap()});
        const testsupport::NodeRun shown = run(show, spectrum);
        // "Vacuum" is refused because matching is exact, and 12 because it is not a medium name.
        // Each node reports the error once and names its own input dataset.
        if (!c.error.isEmpty()) {
            ASSERT_EQ(identified.errors.size(), 1);
            EXPECT_TRUE(identified.errors[0].contains(c.error))
                << identified.errors[0].toStdString();
            EXPECT_TRUE(identified.errors[0].contains("peaks"))
                << identified.errors[0].toStdString();
            ASSERT_EQ(shown.errors.size(), 1);
            EXPECT_TRUE(shown.errors[0].contains(c.error)) << shown.errors[0].toStdString();
            EXPECT_TRUE(shown.errors[0].contains("spectrum")) << shown.errors[0].toStdString();
            continue;
        }
        ASSERT_TRUE(identified.errors.isEmpty()) << identified.errors.join("\n").toStdString();
        const Matrix labelled = identified.matrices().value(0);
        ASSERT_EQ(labelled->samples(), 1u);
        const MetadataTable& table = *labelled->table();
        EXPECT_EQ(table.value(0, table.columns().indexOf("elements")).toStringList(), c.elements);
        ASSERT_TRUE(shown.errors.isEmpty()) << shown.errors.join("\n").toStdString();
        const Matrix lines = shown.matrices().value(0);
        ASSERT_EQ(lines->samples(), 1u);
        EXPECT_EQ(testsupport::readRow(lines, 0), c.ironRow);
        // The line keeps the list's wavelength in its metadata.
        EXPECT_DOUBLE_EQ(
            lines->table()
                ->value(0, lines->table()->columns().indexOf("Central wavelength [nm]"))
                .toDouble(),
            200.5);
    }
}

// A full spectrum (every sample above the minimum) is no peak list: one warning names the
// count, and each sample is still identified as a peak. A peak list gives none.
TEST(IdentifyPeaks, WarnsWhenTheInputIsNotAPeakList) {
    testsupport::NodeHost host;
    std::vector<float> axis;
    for (int i = 0; i < 1500; ++i)
        axis.push_back(300.0f + 0.25f * float(i));
    // Values cycle through 1..5 over 1500 samples, so 300 samples sit at the minimum and 1200 lie
    // above it.
    Matrix full = host.dataset("full", axis, 1, [](int, int c) { return float(1 + c % 5); });
    // Every hundredth sample is 3 and all others are 0, giving 15 peaks.
    Matrix peaks = host.dataset("peaks", axis, 1, [](int, int c) { return c % 100 ? 0.0f : 3.0f; });
    // A fresh node and attachment for each input, so the warnings of one run cannot carry over to
    // the next.
    for (const Matrix& in : {full, peaks}) {
        IdentifyPeaks node;
        host.attach(node);
        node.valueChanged("db", fixtureDb);
        node.valueChanged("wl", ";Cr");
        const testsupport::NodeRun result = run(node, in);
        ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
        ASSERT_EQ(result.matrices().size(), 1);
        if (in == full) {
            // The 300 samples at the minimum (1) are not peaks.
            ASSERT_EQ(result.warnings.size(), 1);
            EXPECT_TRUE(result.warnings[0].contains("1200 non-zero samples of 1500"))
                << result.warnings[0].toStdString();
            // Each sample above the minimum still becomes its own output spectrum despite the
            // warning.
            EXPECT_EQ(result.matrices().first()->samples(), 1200u);
        } else {
            EXPECT_TRUE(result.warnings.isEmpty());
            EXPECT_EQ(result.matrices().first()->samples(), 15u);
        }
    }
}
