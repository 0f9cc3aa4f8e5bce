/*
 * Tests OutputDatasetNode, the sink that writes its Matrix input as a ".qvi" metadata file plus a
 * ".qvd" data file. It checks the node's one configuration block and its registration by class
 * name. It then checks how the "data" value gains ".qvi" and is reported. Each save is driven
 * through runSink, which feeds the input slot and collects the run's errors, infos and progress.
 * The saved pair must match the input exactly and leave nothing of a replaced dataset; a bad name,
 * the input's own files or a target that can't be opened gives exactly one error; a stop ends
 * quietly.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "nodes/OutputDatasetNode.h"
#include "nodes/OutputTestSupport.h"
#include "libsgraph/Registry.h"
#include "toolkit/ToolkitBasic.h"

#include <memory>

using testsupport::makeDataset;
using testsupport::readFile;
using testsupport::readRow;

namespace {

// Builds a dataset of 2 spectra over 3 wavelengths whose value is 10*r + c + 0.5, so row 1 is
// 10.5, 11.5, 12.5 as the save test expects. flush(true) puts in.qvi and in.qvd on disk, which is
// why later tests count two files of their own.
Matrix input(const QString& path) {
    Matrix dataset = makeDataset(path, {300.0f, 301.0f, 302.0f}, 2,
                                 [](int r, int c) { return float(10 * r + c) + 0.5f; });
    // "operator" is read back from the saved copy; "extra" only has to survive the toJson
    // comparison.
    dataset->metadata().insert("operator", "input");
    dataset->metadata().insert("extra", 2);
    // Table cells: "Fe" on both rows, "name" only on row 1, so row 0 keeps an unset cell in that
    // column.
    dataset->cell(0, "Fe") = 1.25;
    dataset->cell(1, "Fe") = 3.5;
    dataset->cell(1, "name") = "second";
    dataset->flush(true);
    return dataset;
}

}  // namespace

// The input port is named by its slot signature string, the same form ParallelRows uses when
// connecting nodes. The second half needs registerNodes to put both writing nodes under "General".
// Each factory must build an object whose runtime class name is the one looked up.
TEST(OutputDatasetNode, ConfigurationAndRegistration) {
    OutputDatasetNode node;
    const QVector<libsgraph::NodeBlock> blocks = node.configuration();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].inputs, QVector<QString>{"1input(Matrix)"});
    EXPECT_TRUE(blocks[0].outputs.isEmpty());
    const QVariantMap port = blocks[0].inputInfo.value("input").toMap();
    EXPECT_EQ(port.value("name"), "Input dataset");
    EXPECT_EQ(port.value("description"), "Dataset to be written to the drive.");
    ASSERT_EQ(blocks[0].parameters.size(), 1);
    const QVariantMap data = blocks[0].parameters[0];
    EXPECT_EQ(data.value("name"), "data");
    EXPECT_EQ(data.value("title"), "Data file");
    EXPECT_EQ(data.value("value"), "");
    EXPECT_EQ(data.value("file"), "Data file (*.qvi)");
    EXPECT_EQ(data.value("fileMode"), "output");
    EXPECT_FALSE(data.value("description").toString().isEmpty());

    // The plug-in registers both file-writing nodes and makes them by class name.
    ToolkitBasic toolkit;
    toolkit.registerNodes();
    for (const char* className : {"OutputDatasetNode", "OutputNode"}) {
        const libsgraph::FactoryInfo* record =
            libsgraph::AbstractMetaNode::instance().find(className);
        ASSERT_NE(record, nullptr) << className;
        EXPECT_EQ(record->category, "General");
        // unique_ptr deletes each created node before the next class is tried.
        std::unique_ptr<libsgraph::Node> made(record->factory->create());
        EXPECT_STREQ(made->metaObject()->className(), className);
    }
}

// Setting the first value over a null one stores it with ".qvi" added but emits nothing. A later
// change emits one valuesChanged (key, old, new) and one configurationChanged. An empty value
// stays empty instead of becoming ".qvi". The empty value and the unknown key together add only
// one more report.
TEST(OutputDatasetNode, ValueChangedAddsExtension) {
    OutputDatasetNode node;
    QSignalSpy values(&node, &libsgraph::Node::valuesChanged);
    QSignalSpy configurations(&node, &libsgraph::Node::configurationChanged);
    node.valueChanged("data", "dir/name");  // first value: previous was null
    EXPECT_EQ(node.dataPath(), "dir/name.qvi");
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(configurations.count(), 0);
    node.valueChanged("data", "other.qvi");
    EXPECT_EQ(node.dataPath(), "other.qvi");
    ASSERT_EQ(values.count(), 1);
    EXPECT_EQ(values[0], QVariantList({"data", "dir/name.qvi", "other.qvi"}));
    EXPECT_EQ(configurations.count(), 1);
    node.valueChanged("data", "");
    EXPECT_EQ(node.dataPath(), "");
    node.valueChanged("other", "x");
    EXPECT_EQ(values.count(), 2);
}

// The target has no extension and lives in a folder that doesn't exist yet; both files of the pair
// must appear there.
TEST(OutputDatasetNode, SavesToPathWithoutExtension) {
    QTemporaryDir dir;
    const Matrix source = input(dir.filePath("in"));
    OutputDatasetNode node;
    node.valueChanged("data", dir.filePath("saved/name"));
    const SinkRun run = runSink(node, source);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join("; ").toStdString();
    EXPECT_EQ(run.progress.last(), 1.0);
    ASSERT_TRUE(QFile::exists(dir.filePath("saved/name.qvi")));
    ASSERT_TRUE(QFile::exists(dir.filePath("saved/name.qvd")));

    // Reads the saved pair back and compares shape, calibration, one spectrum, a global value and
    // two table cells.
    const Matrix saved = DataFile::open(dir.filePath("saved/name.qvi"), DataFile::Read);
    EXPECT_EQ(saved->samples(), 2u);
    EXPECT_EQ(saved->wavelengths(), 3u);
    EXPECT_EQ(std::vector<float>(saved->calibration(), saved->calibration() + 3),
              (std::vector<float>{300.0f, 301.0f, 302.0f}));
    EXPECT_EQ(readRow(saved, 1), (std::vector<float>{10.5f, 11.5f, 12.5f}));
    EXPECT_EQ(saved->metadata().value("operator"), "input");
    EXPECT_EQ(saved->table()->value(1, saved->table()->columns().indexOf("name")), "second");
    EXPECT_EQ(saved->table()->value(0, saved->table()->columns().indexOf("Fe")), 1.25);
}

// The saved pair is exactly the input: nothing of the dataset it replaces survives
// (global values, a longer data file, its cache record).
TEST(OutputDatasetNode, SavingOverADatasetGivesExactlyTheInput) {
    QTemporaryDir dir;
    const Matrix source = input(dir.filePath("in"));
    {
        // The inner scope drops this Matrix before the node writes, so the old pair is already
        // closed. It is longer (5 spectra over 4 wavelengths) and carries metadata, including a
        // "cached" entry, that the input lacks.
        Matrix existing = makeDataset(dir.filePath("target"), {1.0f, 2.0f, 3.0f, 4.0f}, 5,
                                      [](int, int) { return 7.0f; });
        existing->metadata().insert("operator", "kept");
        existing->metadata().insert("only", "here");
        existing->metadata().insert("cached", QVariantMap{{"op", "old"}});
        existing->flush(true);
    }
    OutputDatasetNode node;
    node.valueChanged("data", dir.filePath("target.qvi"));
    const SinkRun run = runSink(node, source);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join("; ").toStdString();

    // 3 * 3 * 4 = 36 bytes, less than the 5 * 4 floats the old dataset held, so the old data file
    // must have been cut to the new length, not overwritten in place.
    EXPECT_EQ(QFileInfo(dir.filePath("target.qvd")).size(), 3 * 3 * 4);
    // Opened by base name, without an extension.
    const Matrix saved = DataFile::open(dir.filePath("target"), DataFile::Read);
    EXPECT_EQ(saved->samples(), 2u);
    EXPECT_EQ(saved->wavelengths(), 3u);
    EXPECT_EQ(readRow(saved, 0), (std::vector<float>{0.5f, 1.5f, 2.5f}));
    // Equal JSON means none of the old global values ("only", "cached", the old "operator") was
    // merged in.
    EXPECT_EQ(saved->toJson(), source->toJson());
    // in.qvi, in.qvd, target.qvi and target.qvd; hidden files are counted, so a leftover temporary
    // file would fail this.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);  // no leftovers
}

// Values that name no file are errors when the node runs, not a skipped save or a
// hidden ".qvi".
TEST(OutputDatasetNode, BadOutputNamesAreErrors) {
    QTemporaryDir dir;
    const Matrix source = input(dir.filePath("in"));
    // Null, a number, an empty text, a path ending in a folder separator, and a name that is only
    // the extension.
    const QVariant values[] = {QVariant(), QVariant(5), QVariant(QString("")),
                               QVariant(QString(dir.filePath("raw/"))),
                               QVariant(QString(dir.filePath("raw/.qvi")))};
    for (const QVariant& value : values) {
        OutputDatasetNode node;
        node.valueChanged("data", value);
        const SinkRun run = runSink(node, source);
        ASSERT_EQ(run.errors.size(), 1) << value.toString().toStdString();
        EXPECT_TRUE(run.errors[0].startsWith("The output file name"))
            << run.errors[0].toStdString();
    }
    // A rejected name must not create its folder either.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("raw")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// No "data" value was ever set: unlike a null or empty value set through valueChanged, this run
// succeeds, reaches progress 1 and writes nothing.
TEST(OutputDatasetNode, WithoutPathNothingIsWritten) {
    QTemporaryDir dir;
    const Matrix source = input(dir.filePath("in"));
    OutputDatasetNode node;
    const SinkRun run = runSink(node, source);
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_EQ(run.progress.last(), 1.0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // in.qvi, in.qvd
}

// Saving onto the input's own pair would rewrite the files being read.
TEST(OutputDatasetNode, RefusesToSaveOverItsInput) {
    QTemporaryDir dir;
    const Matrix source = input(dir.filePath("in"));
    const QByteArray meta = readFile(dir.filePath("in.qvi"));
    const QByteArray data = readFile(dir.filePath("in.qvd"));
    QDir(dir.path()).mkdir("sub");
    // alias.qvi is a symbolic link to the input's metadata file, so its base name "alias" reaches
    // the input only through the link.
    ASSERT_TRUE(QFile::link(dir.filePath("in.qvi"), dir.filePath("alias.qvi")));
    // The same input reached by base name, by full name, through "sub/.." and through the link;
    // each one must be detected as the input.
    const QString targets[] = {dir.filePath("in"), dir.filePath("in.qvi"),
                               dir.filePath("sub/../in"), dir.filePath("alias")};
    for (const QString& target : targets) {
        OutputDatasetNode node;
        node.valueChanged("data", target);
        const SinkRun run = runSink(node, source);
        ASSERT_EQ(run.errors.size(), 1) << target.toStdString();
        EXPECT_TRUE(run.errors[0].startsWith("Can not save the dataset to "));
        EXPECT_TRUE(run.errors[0].endsWith(": it is the input dataset itself."));
    }
    // The input's bytes must be untouched after all four refusals.
    EXPECT_EQ(readFile(dir.filePath("in.qvi")), meta);
    EXPECT_EQ(readFile(dir.filePath("in.qvd")), data);
}

TEST(OutputDatasetNode, OpenErrorsReachTheUser) {
    QTemporaryDir dir;
    const Matrix source = input(dir.filePath("in"));
    // A folder blocks the metadata file's name, so opening it fails and the system's reason must
    // reach the error text unchanged.
    QDir(dir.path()).mkdir("taken.qvi");  // a directory where the metadata file should be
    OutputDatasetNode node;
    node.valueChanged("data", dir.filePath("taken"));
    const SinkRun run = runSink(node, source);
    EXPECT_EQ(run.errors, QStringList("Can not save to " + dir.filePath("taken.qvi") +
                                      ": it is not a regular file"));
}

namespace {
// Asks for a stop from inside the copy, once it has reported some progress.
class StoppedOutputDatasetNode : public OutputDatasetNode {
public:
    // Calls the base first so the report is still recorded, then asks for a stop at the first
    // report strictly between 0 and 1.
    void setComputationProgress(double p) override {
        OutputDatasetNode::setComputationProgress(p);
        if (p > 0.0 && p < 1.0)
            stopComputation();
    }
};
}  // namespace

// 20 spectra give the copy room to report intermediate progress. The stop must produce no error,
// no info and no final 1.0, and the node must no longer be running.
TEST(OutputDatasetNode, StopEndsTheCopySilently) {
    QTemporaryDir dir;
    const Matrix source = makeDataset(dir.filePath("in"), {1.0f, 2.0f}, 20,
                                      [](int r, int c) { return float(r + c); });
    StoppedOutputDatasetNode node;
    node.valueChanged("data", dir.filePath("out"));
    const SinkRun run = runSink(node, source);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join("; ").toStdString();
    EXPECT_TRUE(run.infos.isEmpty());
    EXPECT_FALSE(run.progress.contains(1.0));
    EXPECT_FALSE(node.isRunning());
}
