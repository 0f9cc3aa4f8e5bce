// End-to-end: the sgraph binary on small fixture projects, as a user runs it.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <csignal>
#include <cstring>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

using Result = testsupport::ProgramRun;

class Host : public ::testing::Test {
protected:
    // QTemporaryDir deletes its folder with everything in it when the fixture is destroyed, so
    // each test starts with an empty project and an empty cache.
    QTemporaryDir dir;
    QString project() const { return dir.path() + "/project"; }

    // The project folder must exist before dataset() and graph() write into it; subfolders such as
    // "sub" or "out" are created by the tests or by the program.
    void SetUp() override { QDir().mkpath(project()); }

    // Runs the built sgraph with args, with the temporary root passed to testsupport::runProgram,
    // and returns the exit status with the captured streams. Tests read progress lines and
    // messages from err and command output such as listings from out.
    Result sgraph(const QStringList& args) {
        return testsupport::runProgram("sgraph", args, dir.path());
    }

    // Writes a dataset into the project with axis as its calibration and rows spectra, where cell
    // (r, c) holds base + 10r + c; for example, base 100, row 1, column 2 gives 112. Each row's
    // "name" cell becomes "base-r", such as "100-1", and each entry of global goes into the
    // dataset metadata. The flush comes last so the separate sgraph process reads the finished
    // file.
    Matrix dataset(const QString& name, const std::vector<float>& axis, int rows, float base,
                   const QVariantMap& global = {}) {
        Matrix m = testsupport::makeDataset(project() + "/" + name, axis, rows,
                                            [base](int r, int c) { return base + r * 10 + c; });
        // Every row gets a distinct text value, so the table always has a "name" column for merge
        // and export to carry.
        for (int r = 0; r < rows; ++r)
            m->cell(r, "name") = QString("%1-%2").arg(base).arg(r);
        for (auto it = global.cbegin(); it != global.cend(); ++it)
            m->metadata()[it.key()] = it.value();
        m->flush(true);
        return m;
    }

    // Stores json under name in the project and returns the full path that the run command
    // expects.
    QString graph(const QString& name, const QByteArray& json) {
        const QString path = project() + "/" + name;
        testsupport::writeFile(path, json);
        return path;
    }

    // Two inputs, a.qvi and sub/b.qvi, feed MergeNode's two ports, and the result is saved as
    // out/merged.qvi. Port names follow Qt's signal and slot string form: "2" marks a signal
    // (output) and "1" marks a slot (input).
    QString mergeGraph() {
        return graph("merge.json", R"JSON({"version": 1, "nodes": [
            {"id": "a", "class": "InputMatrixNode", "config": {"filename": "a.qvi"}},
            {"id": "b", "class": "InputMatrixNode", "config": {"filename": "sub/b.qvi"}},
            {"id": "merge", "class": "MergeNode"},
            {"id": "save", "class": "OutputDatasetNode", "config": {"data": "out/merged"}}],
          "connections": [
            {"source": "a", "signal": "2output(Matrix)", "sink": "merge", "slot": "1input1(Matrix)"},
            {"source": "b", "signal": "2output(Matrix)", "sink": "merge", "slot": "1input2(Matrix)"},
            {"source": "merge", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"}]})JSON");
    }
};

// Rows of a (3) come before rows of b (2), so merged row 3 is row 0 of b: 100, 101, 102. The first
// run must report the merge as computed, and a second run with the same arguments and unchanged
// inputs must report it as cached.
TEST_F(Host, RunMergeThenServeFromCache) {
    dataset("a.qvi", {500, 501, 502}, 3, 0, {{"shared", "x"}, {"description", "first"}});
    Matrix b =
        dataset("sub/b.qvi", {500, 501, 502}, 2, 100, {{"shared", "x"}, {"description", "second"}});
    // The extra column exists only in b. After the merge it must stay empty for a's rows and hold
    // 7 at merged row 3.
    b->cell(0, "only2") = 7;
    b->flush(true);
    const QString file = mergeGraph();
    const QStringList args = {"run", file, "--cache", dir.path() + "/cache"};
    Result first = sgraph(args);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    // The progress line of a node is its id, "done", the seconds taken, then "computed" or
    // "cached", separated by whitespace.
    EXPECT_TRUE(first.err.contains(QRegExp("merge\\s+done\\s+[0-9.]+ s\\s+computed")))
        << first.err.toStdString();
    Matrix merged = DataFile::open(project() + "/out/merged.qvi", DataFile::Read);
    EXPECT_EQ(merged->samples(), 5u);
    EXPECT_EQ(testsupport::readRow(merged, 3), std::vector<float>({100, 101, 102}));
    EXPECT_EQ(merged->table()->columns(), QStringList({"name", "only2"}));
    // Row 0 comes from a, which never had "only2", so the cell is invalid rather than 0.
    EXPECT_FALSE(merged->table()->value(0, 1).isValid());
    EXPECT_EQ(merged->table()->value(3, 1).toInt(), 7);
    EXPECT_EQ(merged->metadata().value("shared").toString(), "x");
    // Metadata keys that agree in both inputs ("shared") are kept; "description" differs ("first"
    // vs "second"), so it is dropped.
    EXPECT_FALSE(merged->metadata().contains("description"));
    EXPECT_EQ(merged->metadata().value("lastOperation").toMap().value("node"), "MergeNode");

    // Same arguments, same inputs and the same cache folder, so the merge result is read back
    // rather than computed.
    Result second = sgraph(args);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QRegExp("merge\\s+done\\s+[0-9.]+ s\\s+cached")))
        << second.err.toStdString();
}

TEST_F(Host, MergeRejectsCalibrationDifferingInOneBit) {
    dataset("a.qvi", {500, 501, 502}, 3, 0);
    // Adding one to the bit pattern of 502.0f gives the next representable float above it. The two
    // axes then differ by the smallest possible step, so the merge must compare calibrations
    // exactly and not within a tolerance.
    float bumped = 502.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &bumped, 4);
    ++bits;
    std::memcpy(&bumped, &bits, 4);
    dataset("sub/b.qvi", {500, 501, bumped}, 2, 100);
    // The run is checked once with --quiet and once without. Either way the calibration error must
    // appear exactly once, with status 1.
    for (const QStringList& extra : {QStringList{"--quiet"}, QStringList{}}) {
        Result result =
            sgraph(QStringList{"run", mergeGraph(), "--cache", dir.path() + "/cache"} + extra);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.count("merge: error: Matrix calibration is different"), 1)
            << result.err.toStdString();
        // The failure is the only message: no file that nobody asked for is named.
        EXPECT_FALSE(result.err.contains("does not exist")) << result.err.toStdString();
        // Counting ": error:" ensures that no second error, for example about the unsaved output,
        // follows the calibration failure.
        EXPECT_EQ(result.err.count(": error:"), 1) << result.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(project() + "/out/merged.qvi"));  // nothing emitted
    // Nothing cached: the cache folder holds no dataset.
    EXPECT_TRUE(QDir(dir.path() + "/cache").entryList({"*.qvi"}, QDir::Files).isEmpty());
}

// A data link to some rows of a dataset merges like a dataset: the merge reads the
// datasets it receives and names no other file.
TEST_F(Host, MergeOfRowsOfADataLink) {
    dataset("a.qvi", {500, 501, 502}, 3, 0);
    QDir().mkpath(project() + "/sub");
    // The link file is a JSON object naming a dataset by absolute location and selecting count
    // rows starting at row first. Here that is rows 1 and 2 of a, whose values are 10 + c and 20 +
    // c.
    testsupport::writeFile(
        project() + "/sub/rows.qvl",
        QJsonDocument(QJsonObject{{"location", project() + "/a.qvi"}, {"first", 1}, {"count", 2}})
            .toJson());
    // The merge graph is reused with its second input pointed at the link, so merged rows 3 and 4
    // are rows 1 and 2 of a.
    QByteArray json = testsupport::readFile(mergeGraph());
    json.replace("sub/b.qvi", "sub/rows.qvl");
    const QString file = graph("merge.json", json);
    Result merged = sgraph({"run", file, "--cache", dir.path() + "/cache", "--quiet"});
    ASSERT_EQ(merged.status, 0) << merged.err.toStdString();
    // With --quiet a successful run writes nothing to stderr, so any warning or progress line
    // fails this check.
    EXPECT_TRUE(merged.err.isEmpty()) << merged.err.toStdString();
    const Matrix out = DataFile::open(project() + "/out/merged.qvi", DataFile::Read);
    ASSERT_EQ(out->samples(), 5u);
    EXPECT_EQ(testsupport::readRow(out, 3), std::vector<float>({10, 11, 12}));  // row 1 of a
    // Row 2 of a: base 0 + 10·2 + c.
    EXPECT_EQ(testsupport::readRow(out, 4), std::vector<float>({20, 21, 22}));

    // Another calibration: the failure is the only message.
    dataset("sub/b.qvi", {500, 501, 503}, 2, 100);
    // The first input now reads sub/b.qvi, whose last wavelength is 503. The merge then receives b
    // and the link's rows of a, whose axes differ, and must fail with the calibration error alone.
    json.replace("\"filename\": \"a.qvi\"", "\"filename\": \"sub/b.qvi\"");
    // Rewrites merge.json in place, so file still names the changed graph.
    graph("merge.json", json);
    Result failed = sgraph({"run", file, "--cache", dir.path() + "/cache", "--quiet"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.count("merge: error: Matrix calibration is different"), 1)
        << failed.err.toStdString();
    EXPECT_FALSE(failed.err.contains("does not exist")) << failed.err.toStdString();
}

// A missing dataset is refused before running; an input without one still reports the
// node's own text when it runs.
TEST_F(Host, EmptyInputReportsError) {
    // Graph with no "version" and no "connections". A filename naming no file is refused by the
    // check before anything runs, which gives status 2.
    const QString missing = graph("g.json", R"JSON({"nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "missing.qvi"}}]})JSON");
    Result refused = sgraph({"run", missing, "--quiet"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains("\"filename\" = \"missing.qvi\" is not a dataset"))
        << refused.err.toStdString();
    // With no config at all the check has no filename to refuse. The input runs, finds no data and
    // fails with its own message and status 1.
    const QString unset = graph("g.json", R"JSON({"nodes": [
        {"id": "in", "class": "InputMatrixNode"}]})JSON");
    Result result = sgraph({"run", unset, "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains(
        "in: error: Dataset is empty. Check if file exists or Datalink is valid."))
        << result.err.toStdString();
}

// Each graph below must be refused while loading, with status 2, with a message that names the
// graph file and the expected text, and with no node reaching "done".
TEST_F(Host, GraphLoadingErrors) {
    dataset("a.qvi", {1, 2}, 1, 0);
    const QByteArray input =
        R"JSON({"id": "in", "class": "InputMatrixNode", "config": {"filename": "a.qvi"}})JSON";
    const QByteArray merge = R"JSON({"id": "m", "class": "MergeNode"})JSON";
    // label only tags failure output; expected is a substring that must occur in stderr.
    struct Case {
        const char* label;
        QByteArray json;
        const char* expected;
    } cases[] = {
        {"not json", "{nodes", "not valid JSON"},
        {"array", "[]", "must be a JSON object"},
        {"nodes not array", R"JSON({"nodes": 3})JSON", "\"nodes\" must be an array"},
        {"unknown class", R"JSON({"nodes": [{"id": "x", "class": "NoSuchNode"}]})JSON",
         "node 'x': unknown class 'NoSuchNode'"},
        {"duplicate id", "{\"nodes\": [" + input + "," + input + "]}", "node 'in': duplicate id"},
        {"config type", R"JSON({"nodes": [{"id": "m", "class": "MergeNode", "config": 1}]})JSON",
         "node 'm': \"config\" must be an object"},
        {"unknown node", "{\"nodes\": [" + merge + R"JSON(], "connections": [{"source": "zz",
            "signal": "2output(Matrix)", "sink": "m", "slot": "1input1(Matrix)"}]})JSON",
         "unknown source node 'zz'"},
        {"unknown port",
         "{\"nodes\": [" + input + "," + merge + R"JSON(], "connections": [{"source":
            "in", "signal": "2output(Matrix)", "sink": "m", "slot": "1input9(Matrix)"}]})JSON",
         "node 'm' has no port 1input9(Matrix)"},
        {"refused", "{\"nodes\": [" + input + "," + merge + R"JSON(], "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "m", "slot": "1input1(Matrix)"},
            {"source": "in", "signal": "2output(Matrix)", "sink": "m", "slot": "1input1(Matrix)"}]})JSON",
         "node 'm' refused the connection to port 1input1(Matrix)"},
        {"bad dataset", R"JSON({"nodes": [{"id": "in", "class": "InputMatrixNode",
            "config": {"filename": "broken.qvi"}}]})JSON",
         "node 'in' (InputMatrixNode): \"filename\" = \"broken.qvi\""},
    };
    // Written before the loop so the "bad dataset" case finds a file that is not valid JSON.
    testsupport::writeFile(project() + "/broken.qvi", "{oops");
    // Every case rewrites bad.json, so file names the same path each time and must appear in the
    // message.
    for (const Case& c : cases) {
        const QString file = graph("bad.json", c.json);
        Result result = sgraph({"run", file});
        EXPECT_EQ(result.status, 2) << c.label;
        EXPECT_TRUE(result.err.contains(file)) << c.label << ": " << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(c.expected)) << c.label << ": " << result.err.toStdString();
        // No node may report "done", which shows that loading stopped before any node ran.
        EXPECT_FALSE(result.err.contains("done")) << c.label;
    }
}

TEST_F(Host, NodesDescribeAndInfo) {
    Result nodes = sgraph({"nodes"});
    ASSERT_EQ(nodes.status, 0);
    // Each listing line has five tab-separated fields starting with the class name;
    // InputMatrixNode's next two fields are "General" and "Input data".
    EXPECT_TRUE(nodes.out.contains("InputMatrixNode\tGeneral\tInput data\t"));
    EXPECT_LT(nodes.out.indexOf("InputMatrixNode"), nodes.out.indexOf("MergeNode"));
    // Each line ends with the plug-in that registered the node: the basic package's 19
    // processing nodes first, then the analysis package's.
    const QStringList lines = nodes.out.split('\n', Qt::SkipEmptyParts);
    // The first 19 lines must come from ToolkitBasic and any further lines from ToolkitAnalysis,
    // so the listing follows plug-in order and not class names.
    ASSERT_GE(lines.size(), 19);
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split('\t');
        ASSERT_EQ(fields.size(), 5) << lines[i].toStdString();
        EXPECT_EQ(fields[4], i < 19 ? "ToolkitBasic" : "ToolkitAnalysis") << lines[i].toStdString();
    }
    Result describe = sgraph({"describe", "InputMatrixNode"});
    ASSERT_EQ(describe.status, 0);
    // describe prints JSON; the first parameter of the first configuration entry of
    // InputMatrixNode must declare datasetMode "input".
    const QJsonObject description = QJsonDocument::fromJson(describe.out.toUtf8()).object();
    EXPECT_EQ(description["configuration"]
                  .toArray()[0]
                  .toObject()["parameters"]
                  .toArray()[0]
                  .toObject()["datasetMode"]
                  .toString(),
              "input");
    // An unknown class given to describe fails with status 1, not the usage status 2.
    EXPECT_EQ(sgraph({"describe", "Nope"}).status, 1);

    // A two-spectrum dataset on a 300 to 400 nm axis with one metadata entry; info must print the
    // count, the axis range and the metadata as compact JSON.
    dataset("a.qvi", {300, 400}, 2, 0, {{"sample", "basalt"}});
    Result info = sgraph({"info", project() + "/a.qvi"});
    ASSERT_EQ(info.status, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("spectra:      2"));
    EXPECT_TRUE(info.out.contains("300 .. 400 nm"));
    EXPECT_TRUE(info.out.contains("\"sample\":\"basalt\""));
    // "[1]" parses as JSON but is an array, so the dataset reader rejects it as not an object.
    testsupport::writeFile(project() + "/bad.qvi", "[1]");
    Result bad = sgraph({"info", project() + "/bad.qvi"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.contains("Document does not contain valid Object"));
    // An unknown command is a usage error with status 2.
    EXPECT_EQ(sgraph({"frobnicate"}).status, 2);
}

// The basic package empties the registry when it registers: the host registers it first
// even when another package's file comes first in the folder, so no node is lost.
TEST_F(Host, PluginsRegisterInOrderOfIdWhateverTheirFileNames) {
    // The plug-ins are copied under new names so that the analysis package's file (a.so) sorts
    // before the basic package's (b.so).
    const QString folder = dir.path() + "/plugins";
    QDir().mkpath(folder);
    // SGRAPH_BUILD_DIR and SGRAPH_PLUGIN_SUBDIR come from the build and locate the freshly built
    // plug-in libraries.
    const QString built = QStringLiteral(SGRAPH_BUILD_DIR "/" SGRAPH_PLUGIN_SUBDIR);
    ASSERT_TRUE(QFile::copy(built + "/libToolkitAnalysis.so", folder + "/a.so"));
    ASSERT_TRUE(QFile::copy(built + "/libToolkitBasic.so", folder + "/b.so"));
    const Result installed = sgraph({"nodes"});
    const Result renamed = sgraph({"nodes", "--plugins", folder});
    ASSERT_EQ(renamed.status, 0) << renamed.err.toStdString();
    // The listing from the renamed folder must match the installed one line for line, so no node
    // of the basic package is missing.
    EXPECT_EQ(renamed.out, installed.out);
    EXPECT_TRUE(renamed.out.contains("InputMatrixNode\t"));
}

TEST_F(Host, ImportLayoutsAndRefusals) {
    const QString d = dir.path();
    // First line free text, then a header using ";" as separator, with decimal commas. Each column
    // after the wavelength becomes one spectrum: 2 spectra on the axis 200.5, 201.5, 202.5, and
    // spectrum 0 is 1.25, 3, 5.
    testsupport::writeFile(d + "/cols.txt",
                           "Exported by a spectrometer\nwavelength;first;second\n"
                           "200,5;1,25;2\n201,5;3;4\n202,5;5;6\n");
    // One spectrum laid out in a row: the header line of wavelengths 300 to 315 follows a marker
    // line and two empty fields, and the data row has two leading fields before its 16
    // intensities.
    testsupport::writeFile(d + "/rows.txt",
                           "header line\n>>>>>Begin<<<<<\n\t\t"
                           "300\t301\t302\t303\t304\t305\t306\t307\t308\t309\t310\t311\t312\t313\t"
                           "314\t315\n"
                           "09:14:34.1\t1447427674000\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t"
                           "14\t15\t16\n");
    // Its axis (1, 2, 3) differs from cols.txt's, so importing both into one dataset must be
    // refused.
    testsupport::writeFile(d + "/other.txt", "1 2\n2 3\n3 4\n");
    // The axis runs 1, 3, 2: import warns that it is not monotonic but keeps the values in file
    // order, so calibration[2] is 2.
    testsupport::writeFile(d + "/echelle.csv", "w,a\n1,1\n3,2\n2,3\n");
    // meta.csv links metadata to source files by name, so the spectra imported from cols.txt get
    // sample "basalt".
    testsupport::writeFile(d + "/meta.csv", "file,sample\ncols.txt,\"basalt\"\n");

    // -o is given without ".qvi"; the result is opened as cols.qvi.
    Result cols = sgraph({"import", d + "/cols.txt", "-o", d + "/cols", "--meta", d + "/meta.csv"});
    ASSERT_EQ(cols.status, 0) << cols.err.toStdString();
    Matrix m = DataFile::open(d + "/cols.qvi", DataFile::Read);
    EXPECT_EQ(m->samples(), 2u);
    EXPECT_EQ(m->calibration()[0], 200.5f);
    EXPECT_EQ(testsupport::readRow(m, 0), std::vector<float>({1.25f, 3, 5}));
    // The "column" table field records which header each spectrum came from: spectrum 1 is
    // "second".
    EXPECT_EQ(m->table()->value(1, m->table()->columns().indexOf("column")).toString(), "second");
    EXPECT_EQ(m->table()->value(0, m->table()->columns().indexOf("sample")).toString(), "basalt");

    Result rows = sgraph({"import", d + "/rows.txt", "-o", d + "/rows.qvi"});
    ASSERT_EQ(rows.status, 0) << rows.err.toStdString();
    Matrix r = DataFile::open(d + "/rows.qvi", DataFile::Read);
    EXPECT_EQ(r->wavelengths(), 16u);
    // The 16th intensity of the data row is 16, so the two leading fields were not taken as
    // intensities.
    EXPECT_EQ(testsupport::readRow(r, 0)[15], 16.0f);

    Result refused = sgraph({"import", d + "/cols.txt", d + "/other.txt", "-o", d + "/mix.qvi"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(d + "/other.txt: its wavelength axis differs"));
    // The refused import leaves no partial output.
    EXPECT_FALSE(QFile::exists(d + "/mix.qvi"));

    Result echelle = sgraph({"import", d + "/echelle.csv", "-o", d + "/e.qvi"});
    EXPECT_EQ(echelle.status, 0);
    EXPECT_TRUE(echelle.err.contains("not monotonic"));
    Matrix e = DataFile::open(d + "/e.qvi", DataFile::Read);
    EXPECT_EQ(e->calibration()[2], 2.0f);  // kept in file order

    // cols.qvi now exists, so a second import to it is refused with status 1.
    EXPECT_EQ(sgraph({"import", d + "/cols.txt", "-o", d + "/cols.qvi"}).status, 1);  // exists
}

TEST_F(Host, ExportThenImportGivesBackTheDataset) {
    const QString d = dir.path();
    // Tab-separated with a column name holding a space, a semicolon and quotes, and values in
    // exponent, negative and fractional form, to test quoting and number formats in both
    // directions.
    testsupport::writeFile(d + "/spectra.txt",
                           "wavelength\tFe I\tsecond; \"quoted\"\n"
                           "250.125\t1.5\t-2\n251.25\t1e3\t0.25\n252.375\t0\t12345.5\n");
    ASSERT_EQ(sgraph({"import", d + "/spectra.txt", "-o", project() + "/original.qvi"}).status, 0);
    {
        // The block limits the Update handle's lifetime, so the handle is gone before sgraph reads
        // the file.
        Matrix original = DataFile::open(project() + "/original.qvi", DataFile::Update);
        // A newline inside a cell tests quoting in the exported metadata file.
        original->cell(0, "note") = "line\nbreak";
        original->cell(1, "number") = 2.5;
    }
    // OutputNode writes the spectra to spectra.asc and the table to spectra.csv, which import then
    // reads back with --meta.
    const QString file = graph("export.json", R"JSON({"nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "original.qvi"}},
        {"id": "export", "class": "OutputNode", "config": {"data": "spectra.asc",
                                                           "meta": "spectra.csv"}}],
      "connections": [{"source": "in", "signal": "2output(Matrix)", "sink": "export",
                       "slot": "1input(Matrix)"}]})JSON");
    Result run = sgraph({"run", file, "--cache", d + "/cache", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    Result back = sgraph({"import", project() + "/spectra.asc", "--meta",
                          project() + "/spectra.csv", "-o", d + "/back.qvi"});
    ASSERT_EQ(back.status, 0) << back.err.toStdString();
    Matrix a = DataFile::open(project() + "/original.qvi", DataFile::Read);
    Matrix b = DataFile::open(d + "/back.qvi", DataFile::Read);
    ASSERT_EQ(b->samples(), a->samples());
    ASSERT_EQ(b->wavelengths(), a->wavelengths());
    // All three wavelengths of the imported axis must come back unchanged.
    EXPECT_EQ(std::vector<float>(b->calibration(), b->calibration() + 3),
              std::vector<float>(a->calibration(), a->calibration() + 3));
    for (quint64 r = 0; r < a->samples(); ++r)
        EXPECT_EQ(testsupport::readRow(b, r), testsupport::readRow(a, r)) << r;
    // The reimported table lists its columns in sorted order, so the original's names are sorted
    // before comparing.
    QStringList columns = a->table()->columns();
    columns.sort();
    EXPECT_EQ(b->table()->columns(), columns);
    for (int r = 0; r < int(a->samples()); ++r)
        for (const QString& column : columns) {
            const QVariant expected = a->table()->value(r, a->table()->columns().indexOf(column));
            const QVariant actual = b->table()->value(r, b->table()->columns().indexOf(column));
            // Compared as text, so a value whose stored type changes on the way still matches if
            // it prints the same.
            EXPECT_EQ(actual.toString(), expected.toString()) << r << " " << column.toStdString();
        }
}

// Background subtraction then peak search through the host, the usual first steps.
TEST_F(Host, BackgroundThenPeaksAndCachedSecondRun) {
    // 200 channels from 300 nm in steps of 0.05 nm.
    std::vector<float> axis(200);
    for (int i = 0; i < 200; ++i)
        axis[i] = 300.0f + 0.05f * i;
    // A sloped continuum with one line at channel 100.
    testsupport::makeDataset(project() + "/spectra.qvi", axis, 4, [](int r, int c) {
        // A triangle five channels wide: 1000 at channel 100, 800 at 99 and 101, 600 at 98 and
        // 102. It is scaled by 1 + r on a continuum of 50 + 0.5c; for example, row 0 at channel
        // 100 is 50 + 50 + 1000 = 1100.
        const float line = (c >= 98 && c <= 102) ? 1000.0f - 200.0f * std::abs(c - 100) : 0.0f;
        return 50.0f + 0.5f * c + line * (1 + r);
    });
    // Background subtraction feeds peak search, whose result is saved as results/peaks.qvi.
    const QString file = graph("peaks.json", R"JSON({"nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
        {"id": "bg", "class": "SubtractBackgroundNode",
         "config": {"op": "Moving minimum", "window": 20, "smooth": 5}},
        {"id": "peaks", "class": "PeakSearchNode",
         "config": {"op": "Moving average", "threshold": 100, "window": 10}},
        {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/peaks"}}],
      "connections": [
        {"source": "in", "signal": "2output(Matrix)", "sink": "bg", "slot": "1input(Matrix)"},
        {"source": "bg", "signal": "2output(Matrix)", "sink": "peaks", "slot": "1input(Matrix)"},
        {"source": "peaks", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"}]})JSON");
    const QStringList args = {"run", file, "--cache", dir.path() + "/cache"};
    Result first = sgraph(args);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QRegExp("bg\\s+done\\s+[0-9.]+ s\\s+computed")))
        << first.err.toStdString();
    Matrix peaks = DataFile::open(project() + "/results/peaks.qvi", DataFile::Read);
    ASSERT_EQ(peaks->samples(), 4u);
    for (quint64 r = 0; r < 4; ++r) {
        const std::vector<float> row = testsupport::readRow(peaks, r);
        // Channel 100 must hold a peak, and at most five channels, the width of the line, may be
        // non-zero; anything more would mean the sloped continuum was taken as peaks.
        EXPECT_GT(row[100], 0.0f) << r;  // the line is found
        int nonZero = 0;
        for (float v : row)
            nonZero += v != 0.0f;
        EXPECT_LE(nonZero, 5) << r;  // and not the continuum
    }
    EXPECT_EQ(peaks->metadata().value("lastOperation").toMap().value("node"), "PeakSearchNode");

    // A second run with the same arguments must serve both processing nodes from the cache.
    Result second = sgraph(args);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QRegExp("bg\\s+done\\s+[0-9.]+ s\\s+cached")));
    EXPECT_TRUE(second.err.contains(QRegExp("peaks\\s+done\\s+[0-9.]+ s\\s+cached")))
        << second.err.toStdString();
}

// Ctrl-C while a node computes: every node is stopped, the run ends with status 130 and
// the interrupted result is not left in the cache.
TEST_F(Host, TagThenSplitByRules) {
    // Five spectra whose "file" cell is set afterwards and flushed, so the program sees the file
    // names.
    Matrix in = dataset("spectra.qvi", {500, 501, 502}, 5, 0);
    // "Basalt 2.txt" has a space where the others have an underscore; it must still match the
    // "contains Basalt" rule.
    const char* files[] = {"TestSS_1.txt", "Basalt_1.txt", "TestSS_2.txt", "Basalt 2.txt",
                           "TestSS_3.txt"};
    for (int r = 0; r < 5; ++r)
        in->cell(r, "file") = files[r];
    in->flush(true);
    // The rules are separated by ";". Rule 1 sets material "the basalt" for files containing
    // Basalt, rule 2 sets steel for files starting with TestSS, and rule 3 names a missing column
    // and must only warn. The split then sends rows 0, 2 and 4 to steel and rows 1 and 3 to rest.
    const QString file = graph("rules.json", R"JSON({"nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
        {"id": "tag", "class": "EditMetadataNode",
         "config": {"transformation": "file contains Basalt material \"the basalt\" ; file \"starts with\" TestSS material steel ; Missing == 1 x y ; "}},
        {"id": "split", "class": "SplitNode",
         "config": {"transformation": "material = steel  ; "}},
        {"id": "steel", "class": "OutputDatasetNode", "config": {"data": "results/steel"}},
        {"id": "rest", "class": "OutputDatasetNode", "config": {"data": "results/rest"}}],
      "connections": [
        {"source": "in", "signal": "2output(Matrix)", "sink": "tag", "slot": "1input(Matrix)"},
        {"source": "tag", "signal": "2output(Matrix)", "sink": "split", "slot": "1input(Matrix)"},
        {"source": "split", "signal": "2outputPassed(Matrix)", "sink": "steel", "slot": "1input(Matrix)"},
        {"source": "split", "signal": "2outputFilteredOut(Matrix)", "sink": "rest", "slot": "1input(Matrix)"}]})JSON");
    const QStringList args = {"run", file, "--cache", dir.path() + "/cache"};
    Result first = sgraph(args);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains("tag: warning: Rule 3: there is no column 'Missing'"))
        << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QRegExp("split\\s+done\\s+[0-9.]+ s\\s+computed")))
        << first.err.toStdString();
    Matrix steel = DataFile::open(project() + "/results/steel.qvi", DataFile::Read);
    Matrix rest = DataFile::open(project() + "/results/rest.qvi", DataFile::Read);
    ASSERT_EQ(steel->samples(), 3u);
    ASSERT_EQ(rest->samples(), 2u);
    // Split keeps row order: steel row 1 is input row 2 ("TestSS_2.txt"), and rest row 1 is input
    // row 3.
    EXPECT_EQ(testsupport::readRow(steel, 1), testsupport::readRow(in, 2));
    EXPECT_EQ(testsupport::readRow(rest, 1), testsupport::readRow(in, 3));
    const int material = rest->table()->columns().indexOf("material");
    EXPECT_EQ(rest->table()->value(1, material).toString(), "the basalt");
    // The rule-made column appears among the stored columns, listed alphabetically.
    EXPECT_EQ(rest->table()->columns(), QStringList({"file", "material", "name"}));  // as stored
    EXPECT_EQ(steel->metadata().value("lastOperation").toMap().value("node"), "SplitNode");

    Result second = sgraph(args);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QRegExp("tag\\s+done\\s+[0-9.]+ s\\s+cached")));
    EXPECT_TRUE(second.err.contains(QRegExp("split\\s+done\\s+[0-9.]+ s\\s+cached")))
        << second.err.toStdString();

    // No usable rule: one error naming the node, status 1, nothing saved.
    QFile::remove(project() + "/results/steel.qvi");
    // The split rule is cut to "material =" with no value, leaving no usable rule, so the split
    // must fail with one error naming it.
    const QString broken = graph("broken.json", QString::fromUtf8(testsupport::readFile(file))
                                                    .replace("material = steel  ; ", "material =")
                                                    .toUtf8());
    Result failed = sgraph({"run", broken, "--cache", dir.path() + "/cache", "--quiet"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.count("split: error: Please set a valid rule. If you do not want to "
                               "change anything, select 'Keep all spectra'."),
              1)
        << failed.err.toStdString();
    EXPECT_FALSE(QFile::exists(project() + "/results/steel.qvi"));
}

TEST_F(Host, InterruptStopsTheRun) {
    const QString cache = dir.path() + "/cache";
    // 20000 channels by 2000 spectra make the merge long enough to catch it while it runs; cell
    // values are r XOR c.
    std::vector<float> axis(20000);
    for (size_t i = 0; i < axis.size(); ++i)
        axis[i] = 200.0f + 0.01f * float(i);
    testsupport::makeDataset(project() + "/a.qvi", axis, 2000,
                             [](int r, int c) { return float(r ^ c); });
    QDir().mkpath(project() + "/sub");
    // b is a symbolic link to a, with its .qvd linked too, so both inputs match and the merge is
    // not refused for its calibration.
    QFile::link(project() + "/a.qvi", project() + "/sub/b.qvi");
    QFile::link(project() + "/a.qvd", project() + "/sub/b.qvd");
    const QString file = mergeGraph();
    QProcess process;
    process.setProcessEnvironment(testsupport::programEnvironment(dir.path()));
    // Started through QProcess rather than runProgram so the test can send a signal while the run
    // is still going.
    process.start(testsupport::buildProgram("sgraph"), {"run", file, "--cache", cache});
    ASSERT_TRUE(process.waitForStarted());
    // The merge has started once its (hidden, pending) dataset appears in the cache folder.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return !QDir(cache).entryList({"*.qvi"}, QDir::Files | QDir::Hidden).isEmpty() ||
                   process.state() == QProcess::NotRunning;
        },
        60000));
    // If the process ended before any cache file appeared, the test stops here and shows what it
    // printed.
    ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // 130 is the usual status for an end by SIGINT, 128 plus its number 2.
    EXPECT_EQ(process.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains(QRegExp("merge\\s+stopped"))) << err.toStdString();
    // The pending result of the stopped merge must be removed, hidden files included.
    EXPECT_TRUE(QDir(cache).entryList({"*.qvi"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFile::exists(project() + "/out/merged.qvi"));
}

// Ctrl-C also ends a metadata formula that never returns.
TEST_F(Host, InterruptEndsAnEndlessFormula) {
    const QString cache = dir.path() + "/cache";
    dataset("a.qvi", {500, 501, 502}, 3, 0);
    // The formula never returns, so the run can only end through the interrupt.
    const QString file = graph("endless.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "a.qvi"}},
            {"id": "formula", "class": "MathMetadata", "config": {"formula": "while (true) {}"}}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "formula", "slot": "1input(Matrix)"}]})JSON");
    QProcess process;
    process.setProcessEnvironment(testsupport::programEnvironment(dir.path()));
    process.start(testsupport::buildProgram("sgraph"), {"run", file, "--cache", cache});
    ASSERT_TRUE(process.waitForStarted());
    // The formula node's result appears in the cache folder when its run begins.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return !QDir(cache).entryList({"*.qvi"}, QDir::Files | QDir::Hidden).isEmpty() ||
                   process.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains(QRegExp("formula\\s+stopped"))) << err.toStdString();
    // As with the merge, the stopped node leaves no dataset in the cache.
    EXPECT_TRUE(QDir(cache).entryList({"*.qvi"}, QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
