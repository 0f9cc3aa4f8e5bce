/*
 * Tests OutputNode, which exports a Matrix as text. It writes a ".asc" data file with one line per
 * wavelength: the wavelength, then each spectrum's value at it. It also writes a ".csv" metadata
 * file with sorted, quoted headers and one line per spectrum. Each file has its own path and its
 * own decimal and column separators, and backslash escapes in separators are decoded. The tests
 * cover the configuration blocks, how values gain extensions and are reported, and the exact file
 * text for several separator choices. They also cover empty shapes, open and write failures, which
 * must leave earlier exports intact, a silent stop with no partial file, null or disabled input,
 * folder creation, and filesafety::AtomicFile's up-front space check.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>

#include "data/FileSafety.h"
#include "nodes/OutputNode.h"
#include "nodes/OutputTestSupport.h"

using testsupport::makeDataset;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// 2 spectra over 3 wavelengths: spectrum 0 = 1.5, 3, -4; spectrum 1 = 2, 0.25, 8.
Matrix twoByThree(const QString& path) {
    // values[r][c] is spectrum r at wavelength c; the data file transposes it, so its first line
    // is 200, 1.5, 2.
    const float values[2][3] = {{1.5f, 3.0f, -4.0f}, {2.0f, 0.25f, 8.0f}};
    return makeDataset(path, {200.0f, 201.0f, 202.5f}, 2,
                       [&](int r, int c) { return values[r][c]; });
}

// Metadata columns entered in an order that is not the sorted one.
void addMetadata(const Matrix& dataset) {
    // Columns are inserted as "Sample name", "b", "Fe", "A", "Count", but the file lists them as
    // A, Count, Fe, Sample name, b, with capitals before lower case. "Count" exists only on row 1,
    // so row 0's cell is empty; "A" is null on row 0 and a list on row 1.
    dataset->cell(0, "Sample name") = QStringLiteral("first run");
    dataset->cell(0, "b") = QStringLiteral("Fe");
    dataset->cell(0, "Fe") = 2.5;
    dataset->cell(0, "A") = QVariant();
    dataset->cell(1, "Sample name") = QStringLiteral("line\nfeed");
    dataset->cell(1, "b") = QStringLiteral("");
    dataset->cell(1, "Fe") = 10.125;
    dataset->cell(1, "A") = QVariantList{1, 2};
    dataset->cell(1, "Count") = 3;
}

// Applies the values through valueChanged in QVariantMap key order, not the order they were
// written in, and returns the node so a call can be chained.
OutputNode* configured(OutputNode& node, const QVariantMap& values) {
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        node.valueChanged(it.key(), it.value());
    return &node;
}

}  // namespace

// Block 0 is the input port; blocks 1 and 2 are the data and metadata groups. The parameters are
// gathered across all blocks in order, so the six names, titles and defaults line up. The column
// default is the two-character text backslash-t, which the export turns into a tab.
TEST(OutputNode, ConfigurationHasPortAndTwoParameterGroups) {
    OutputNode node;
    const QVector<libsgraph::NodeBlock> blocks = node.configuration();
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0].inputs, QVector<QString>{"1input(Matrix)"});
    EXPECT_TRUE(blocks[0].outputs.isEmpty());
    const QVariantMap port = blocks[0].inputInfo.value("input").toMap();
    EXPECT_EQ(port.value("name"), "Input dataset");
    EXPECT_EQ(port.value("description"),
              "Dataset whose spectra and metadata shall be exported to human readable form.");

    QStringList names, titles, values;
    for (const libsgraph::NodeBlock& block : blocks)
        for (const QVariantMap& parameter : block.parameters) {
            names << parameter.value("name").toString();
            titles << parameter.value("title").toString();
            values << parameter.value("value").toString();
        }
    EXPECT_EQ(names, QStringList({"data", "dec", "col", "meta", "mdec", "mcol"}));
    EXPECT_EQ(titles, QStringList({"Data file", "Decimal separator", "Column separator",
                                   "Meta file", "Decimal separator", "Column separator"}));
    EXPECT_EQ(values, QStringList({"", ".", "\\t", "", ".", ";"}));
    EXPECT_EQ(blocks[1].parameters[0].value("file"), "Data file (*.asc);;All files (*.*)");
    EXPECT_EQ(blocks[1].parameters[0].value("fileMode"), "output");
    EXPECT_EQ(blocks[1].parameters[1].value("placeholder"), "");
    EXPECT_EQ(blocks[2].parameters[0].value("file"), "Data file (*.csv);;All files (*.*)");
    EXPECT_EQ(blocks[2].parameters[0].value("fileMode"), "output");
}

// ".asc" is added unless the name already ends with it, case-sensitively, so "out.ASC" becomes
// "out.ASC.asc". Metadata paths gain ".csv" the same way, and an empty value stays empty.
TEST(OutputNode, ValueChangedAddsExtensionsAndReports) {
    struct Case {
        const char* key;
        const char* value;
        const char* stored;
    } cases[] = {
        {"data", "out", "out.asc"},           {"data", "out.asc", "out.asc"},
        {"data", "out.ASC", "out.ASC.asc"},   {"data", "", ""},
        {"meta", "dir/meta", "dir/meta.csv"}, {"meta", "m.csv", "m.csv"},
    };
    for (const Case& c : cases) {
        OutputNode node;
        node.valueChanged(c.key, c.value);
        const QString stored =
            QString(c.key) == "data" ? node.settings().dataPath : node.settings().metaPath;
        EXPECT_EQ(stored, c.stored) << c.key << " " << c.value;
    }

    OutputNode node;
    QSignalSpy values(&node, &libsgraph::Node::valuesChanged);
    QSignalSpy configurations(&node, &libsgraph::Node::configurationChanged);
    // Unlike OutputDatasetNode, a first path emits configurationChanged even though there is no
    // old value to report.
    node.valueChanged("data", "first");  // previous path was null: nothing to report
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(configurations.count(), 1);
    node.valueChanged("data", "second");
    ASSERT_EQ(values.count(), 1);
    EXPECT_EQ(values[0], QVariantList({"data", "first.asc", "second.asc"}));
    EXPECT_EQ(configurations.count(), 2);

    // A separator change is reported with its old default "." but does not change the
    // configuration.
    node.valueChanged("mdec", ",");  // separators: reported, no new configuration
    ASSERT_EQ(values.count(), 2);
    EXPECT_EQ(values[1], QVariantList({"mdec", ".", ","}));
    EXPECT_EQ(configurations.count(), 2);
    EXPECT_EQ(node.settings().metaDecimal, ",");

    // With reports switched off, values are still stored but no valuesChanged is emitted.
    node.setEmitValueChanges(false);
    node.valueChanged("col", ";");
    node.valueChanged("unknown", "x");
    EXPECT_EQ(values.count(), 2);
    EXPECT_EQ(node.settings().column, ";");
}

// Numbers are written with six decimals. "dec" replaces the decimal point and "col" goes between
// values. "\\t" and "\\n" become a tab and a line feed. An empty "dec" drops the point, so
// 200.000000 turns into 200000000.
TEST(OutputNode, DataFileIsTransposedWithSeparators) {
    QTemporaryDir dir;
    const Matrix dataset = twoByThree(dir.filePath("in"));
    struct Case {
        const char* dec;
        const char* col;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr,  // defaults: "." and backslash-t
         "200.000000\t1.500000\t2.000000\n201.000000\t3.000000\t0.250000\n"
         "202.500000\t-4.000000\t8.000000\n"},
        {",", nullptr,
         "200,000000\t1,500000\t2,000000\n201,000000\t3,000000\t0,250000\n"
         "202,500000\t-4,000000\t8,000000\n"},
        {".", ",",
         "200.000000,1.500000,2.000000\n201.000000,3.000000,0.250000\n"
         "202.500000,-4.000000,8.000000\n"},
        {"\\t", "\\n",  // both escapes: a tab as decimal point, line feeds between values
         "200\t000000\n1\t500000\n2\t000000\n201\t000000\n3\t000000\n0\t250000\n"
         "202\t500000\n-4\t000000\n8\t000000\n"},
        {"", " | ",
         "200000000 | 1500000 | 2000000\n201000000 | 3000000 | 0250000\n"
         "202500000 | -4000000 | 8000000\n"},
    };
    for (const Case& c : cases) {
        OutputNode node;
        node.valueChanged("data", dir.filePath("out"));
        if (c.dec)
            node.valueChanged("dec", c.dec);
        if (c.col)
            node.valueChanged("col", c.col);
        const SinkRun run = runSink(node, dataset);
        EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join("; ").toStdString();
        EXPECT_EQ(readFile(dir.filePath("out.asc")), c.expected);
        ASSERT_FALSE(run.progress.isEmpty());
        EXPECT_EQ(run.progress.last(), 1.0);
    }
    // Only the data path is set, so no metadata file is made.
    EXPECT_FALSE(QFile::exists(dir.filePath("out.csv")));  // no metadata path, no file
}

TEST(OutputNode, MetadataFileSortedAndQuoted) {
    QTemporaryDir dir;
    const Matrix dataset = twoByThree(dir.filePath("in"));
    addMetadata(dataset);
    OutputNode node;
    // Only the metadata path is set, so the data file must stay absent.
    configured(node, {{"meta", dir.filePath("meta")}});
    const SinkRun run = runSink(node, dataset);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join("; ").toStdString();
    // Headers quoted with the letter rule; "Fe" as a cell stays bare; an empty or null
    // cell is ""; a line feed becomes backslash-n inside quotes; lists as JSON.
    EXPECT_EQ(readFile(dir.filePath("meta.csv")),
              "\"A\";\"Count\";\"Fe\";\"Sample name\";\"b\"\n"
              "\"\";\"\";2.500000;\"first run\";Fe\n"
              "[1,2];3;10.125000;\"line\\nfeed\";\"\"\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("out.asc")));

    // Changes only the metadata separators; the path stays, so the same meta.csv is rewritten.
    configured(node, {{"mdec", ","}, {"mcol", ","}});
    runSink(node, dataset);
    // With a comma as column separator a cell holding one is quoted too.
    EXPECT_EQ(readFile(dir.filePath("meta.csv")),
              "\"A\",\"Count\",\"Fe\",\"Sample name\",\"b\"\n"
              "\"\",\"\",2,500000,\"first run\",Fe\n"
              "\"[1,2]\",3,10,125000,\"line\\nfeed\",\"\"\n");

    configured(node, {{"mdec", "."}, {"mcol", "\\t"}});
    runSink(node, dataset);
    EXPECT_EQ(readFile(dir.filePath("meta.csv")).split('\n').value(1),
              "\"\"\t\"\"\t2.500000\t\"first run\"\tFe");
}

// One base name gives both x.asc and x.csv: 3 wavelength lines in the first, a header and 2
// spectrum lines in the second.
TEST(OutputNode, BothFilesWrittenInOneRun) {
    QTemporaryDir dir;
    const Matrix dataset = twoByThree(dir.filePath("in"));
    addMetadata(dataset);
    OutputNode node;
    configured(node, {{"data", dir.filePath("x")}, {"meta", dir.filePath("x")}});
    const SinkRun run = runSink(node, dataset);
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_EQ(readFile(dir.filePath("x.asc")).count('\n'), 3);
    EXPECT_EQ(readFile(dir.filePath("x.csv")).count('\n'), 3);
}

TEST(OutputNode, EmptyShapes) {
    QTemporaryDir dir;
    // No spectra: one column, the wavelengths. No metadata: an empty header line.
    const Matrix axisOnly =
        makeDataset(dir.filePath("axis"), {1.0f, 2.0f}, 0, [](int, int) { return 0.0f; });
    OutputNode node;
    configured(node, {{"data", dir.filePath("a")}, {"meta", dir.filePath("a")}});
    EXPECT_TRUE(runSink(node, axisOnly).errors.isEmpty());
    EXPECT_EQ(readFile(dir.filePath("a.asc")), "1.000000\n2.000000\n");
    EXPECT_EQ(readFile(dir.filePath("a.csv")), "\n");

    // A freshly opened dataset with no wavelengths makes the same node rewrite a.asc as an empty
    // file.
    const Matrix empty = DataFile::open(dir.filePath("empty"), DataFile::Update);
    EXPECT_TRUE(runSink(node, empty).errors.isEmpty());
    EXPECT_EQ(readFile(dir.filePath("a.asc")), "");
}

TEST(OutputNode, OpenFailuresEndTheRun) {
    QTemporaryDir dir;
    const Matrix dataset = twoByThree(dir.filePath("in"));
    // Under a regular file: no folder can be made there, so the file can not be opened.
    const QString missing = dir.filePath("in.qvi/file");
    {
        OutputNode node;
        // With both paths set, the metadata file is opened first: its failure ends the run before
        // d.asc is written and before progress reaches 1.
        configured(node, {{"meta", missing}, {"data", dir.filePath("d")}});
        const SinkRun run = runSink(node, dataset);
        EXPECT_EQ(run.errors, QStringList("Can not open file " + missing +
                                          ".csv for writing metadata. (can not create the folder " +
                                          dir.filePath("in.qvi") + ": Not a directory)"));
        EXPECT_FALSE(QFile::exists(dir.filePath("d.asc")));  // nothing further is written
        EXPECT_FALSE(run.progress.contains(1.0));
    }
    {
        OutputNode node;
        configured(node, {{"data", missing}});
        const SinkRun run = runSink(node, dataset);
        EXPECT_EQ(run.errors, QStringList("Can not open file " + missing +
                                          ".asc for writing data. (can not create the folder " +
                                          dir.filePath("in.qvi") + ": Not a directory)"));
    }
}

// A full disk (here: the file size limit) must end as an error, not as a finished
// export, and must leave the previous export as it was, with no partial file beside it.
TEST(OutputNode, WriteFailuresAreErrorsAndKeepThePreviousFiles) {
    // Each loop pass sets only one path, to "full", over earlier exports that must survive the
    // failed write.
    QTemporaryDir dir;
    const Matrix dataset = twoByThree(dir.filePath("in"));
    addMetadata(dataset);
    writeFile(dir.filePath("full.asc"), "previous data\n");
    writeFile(dir.filePath("full.csv"), "previous metadata\n");
    for (const char* key : {"data", "meta"}) {
        OutputNode node;
        node.valueChanged(key, dir.filePath("full"));
        // The file size limit is lowered to 8 bytes, less than the first line of either export.
        // SIGXFSZ is ignored, so going past the limit makes the write fail instead of ending the
        // process. Both are restored right after the run, before any assertion can leave the test.
        struct rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = old;
        limited.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &limited);
        const SinkRun run = runSink(node, dataset);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        ASSERT_EQ(run.errors.size(), 1) << key;
        EXPECT_TRUE(run.errors[0].startsWith("Can not write file " + dir.filePath("full.")))
            << run.errors[0].toStdString();
        EXPECT_FALSE(run.progress.contains(1.0)) << key;
        EXPECT_EQ(readFile(dir.filePath("full.asc")), "previous data\n");
        EXPECT_EQ(readFile(dir.filePath("full.csv")), "previous metadata\n");
        // The input pair plus the two earlier exports; hidden files count, so a temporary file
        // left beside them would fail.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4)
            << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();
    }
}

namespace {
// Asks for a stop from inside the export, after two lines.
class StoppedOutputNode : public OutputNode {
public:
    // Counts intermediate reports and asks for a stop at the second one.
    int reports = 0;
    void setComputationProgress(double p) override {
        OutputNode::setComputationProgress(p);
        if (p > 0.0 && p < 1.0 && ++reports == 2)
            stopComputation();
    }
};
}  // namespace

TEST(OutputNode, StopEndsTheExportSilently) {
    QTemporaryDir dir;
    // 50 wavelengths make 50 data lines, so the stop lands mid-export.
    const Matrix dataset = makeDataset(dir.filePath("in"), std::vector<float>(50, 1.0f), 4,
                                       [](int r, int c) { return float(r * c); });
    StoppedOutputNode node;
    node.valueChanged("data", dir.filePath("out"));
    const SinkRun run = runSink(node, dataset);
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_TRUE(run.infos.isEmpty());
    EXPECT_FALSE(run.progress.contains(1.0));
    // Nothing half-written appears: no export file and no temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"in.qvd", "in.qvi"}));
}

TEST(OutputNode, NullOrDisabledInputStartsNothing) {
    QTemporaryDir dir;
    OutputNode node;
    node.valueChanged("data", dir.filePath("out"));
    // A null Matrix starts no work, so no file appears.
    runSink(node, Matrix());
    EXPECT_FALSE(QFile::exists(dir.filePath("out.asc")));

    const Matrix dataset = twoByThree(dir.filePath("in"));
    // A disabled node ignores a valid input as well.
    node.disable();
    runSink(node, dataset);
    EXPECT_FALSE(QFile::exists(dir.filePath("out.asc")));
}

TEST(OutputNode, CreatesMissingResultFolders) {
    QTemporaryDir dir;
    const Matrix dataset = twoByThree(dir.filePath("in"));
    OutputNode node;
    // Both paths name folders that don't exist yet, including a nested one.
    configured(node, {{"data", dir.filePath("new/folder/d")}, {"meta", dir.filePath("other/m")}});
    const SinkRun run = runSink(node, dataset);
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_TRUE(QFile::exists(dir.filePath("new/folder/d.asc")));
    EXPECT_TRUE(QFile::exists(dir.filePath("other/m.csv")));
}

// A text that can not fit on the disk (the export of a sparse dataset of terabytes) is
// refused before anything is written, naming the file and the system's error.
TEST(OutputNode, TextThatCanNotFitIsRefusedAtOnce) {
    QTemporaryDir dir;
    const QString target = dir.filePath("huge.asc");
    filesafety::AtomicFile file(target);
    ASSERT_TRUE(file.open()) << file.errorString().toStdString();
    // One byte fits; asking for the largest quint64 must throw at once.
    file.requireSpace(1);  // one byte fits
    try {
        file.requireSpace(~quint64(0));
        FAIL() << "no refusal";
    } catch (const std::runtime_error& e) {
        const QString message = QString::fromUtf8(e.what());
        // The message names the file and the size, and carries the system's text for a full disk.
        EXPECT_TRUE(message.startsWith("Can not write file " + target + ": it needs at least "))
            << e.what();
        EXPECT_TRUE(message.contains("No space left on device")) << e.what();
    }
    // Even while the AtomicFile is still open in this scope, no entry, hidden or not, is in the
    // folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}
