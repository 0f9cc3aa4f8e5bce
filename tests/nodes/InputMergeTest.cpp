/*
 * Tests for two nodes. One loads a dataset by file name or through a link file. The other joins
 * two datasets row by row. The tests drive each node through the calls a graph would make and
 * record the signals it emits with QSignalSpy. Every test uses a Fixture whose directory, service
 * container and cache the node reaches through setDependencyInjector. Results arrive
 * asynchronously, so the tests wait for them with waitUntil.
 */
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "common/Services.h"
#include "data/DataFile.h"
#include "data/Datalink.h"
#include "data/MatrixCache.h"
#include "nodes/InputMatrixNode.h"
#include "nodes/MergeNode.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

// The harness's host, with small datasets of value row + column.
struct Fixture : testsupport::NodeHost {
    // The value at row r and column c is r + c. With the default axis, row r reads {r, r + 1}, so
    // b's row 1 reads {1, 2}.
    Matrix dataset(const QString& name, int rows, std::vector<float> axis = {1, 2}) {
        return NodeHost::dataset(name, axis, rows, [](int r, int c) { return float(r + c); });
    }
};

}  // namespace

TEST(InputMatrixNode, ChoosingDatasetsAndLinks) {
    Fixture f;
    Matrix a = f.dataset("a.qvi", 2);
    a->cell(0, "element") = "Fe";
    // Writes the added column to the file, since the header guess below must list "element".
    a->flush(true);
    f.dataset("empty.qvi", 0);
    Datalink link;
    link.location = f.dir.path() + "/a.qvi";
    link.save(f.dir.path() + "/link.qvl");
    // The target of this link is never created, so selecting it raises the runtime_error checked
    // below.
    Datalink moved;
    moved.location = f.dir.path() + "/gone.qvi";
    moved.save(f.dir.path() + "/moved.qvl");

    InputMatrixNode node;
    node.setDependencyInjector(&f.container);
    QSignalSpy headers(&node, &InputMatrixNode::guessedOutputHeader);
    QSignalSpy values(&node, &libsgraph::Node::valuesChanged);
    QSignalSpy configuration(&node, &libsgraph::Node::configurationChanged);
    node.valueChanged("filename", "a.qvi");
    ASSERT_FALSE(node.getDataset().isNull());
    ASSERT_EQ(headers.count(), 1);
    EXPECT_EQ(headers[0][0].value<MatrixHeader>()->table.columns(), QStringList({"element"}));
    EXPECT_EQ(values.count(), 0);  // the previous name was null
    EXPECT_EQ(configuration.count(), 0);
    EXPECT_EQ(node.configuration()[0].parameters[0]["value"].toString(), "a.qvi");

    // Selecting a link opens the dataset it points to. The spy's second argument holds the
    // previous name, "a.qvi".
    node.valueChanged("filename", "link.qvl");
    EXPECT_EQ(node.getDataset()->metaFileName(), f.dir.path() + "/a.qvi");
    ASSERT_EQ(values.count(), 1);
    EXPECT_EQ(values[0][1].toString(), "a.qvi");
    EXPECT_EQ(configuration.count(), 1);

    node.valueChanged("filename", "empty.qvi");  // no spectra: dropped
    EXPECT_TRUE(node.getDataset().isNull());
    EXPECT_EQ(node.getFilename(), "empty.qvi");
    EXPECT_THROW(node.valueChanged("filename", "moved.qvl"), std::runtime_error);
    // An unknown name leaves the file name empty rather than keeping "empty.qvi".
    node.valueChanged("filename", "unknown.qvi");
    EXPECT_TRUE(node.getFilename().isEmpty());
    node.valueChanged("other", 1);  // ignored

    QSignalSpy errors(&node, &libsgraph::Node::error);
    QSignalSpy outputs(&node, &InputMatrixNode::output);
    EXPECT_TRUE(node.process());  // not started: nothing queued, still true
    // Once the run has started, process() still returns true without a dataset, and the failure
    // comes later as an error signal instead of an output.
    node.computationStarted();
    EXPECT_TRUE(node.process());
    ASSERT_TRUE(testsupport::waitUntil([&] { return errors.count() == 1; }));
    EXPECT_EQ(errors[0][0].toString(),
              "Dataset is empty. Check if file exists or Datalink is valid.");
    EXPECT_EQ(outputs.count(), 0);
}

TEST(MergeNode, MergesAndGuessesHeaders) {
    Fixture f;
    Matrix a = f.dataset("a.qvi", 3), b = f.dataset("b.qvi", 2);
    a->metadata()["lastOperation"] = QVariantMap{{"node", "Upstream"}};
    b->metadata()["lastOperation"] = QVariantMap{{"node", "Upstream"}};
    b->cell(1, "second") = "x";
    a->flush(true);
    b->flush(true);
    MergeNode node;
    node.setDependencyInjector(&f.container);
    QSignalSpy headers(&node, &MergeNode::guessedOutputHeader);
    // The header of input 2 arrives first. Each header input emits a guess, and the second guess
    // carries b's column.
    node.guessedInput2Header(makeHeader(b));
    node.guessedInput1Header(makeHeader(a));
    ASSERT_EQ(headers.count(), 2);
    EXPECT_EQ(headers[1][0].value<MatrixHeader>()->table.columns(), QStringList({"second"}));

    QSignalSpy outputs(&node, &MergeNode::output);
    node.computationStarted();
    // No output is expected until both inputs are present.
    node.input1(a);
    EXPECT_EQ(outputs.count(), 0);
    node.input2(b);
    ASSERT_TRUE(testsupport::waitUntil([&] { return outputs.count() == 1; }));
    Matrix merged = outputs[0][0].value<Matrix>();
    // The three rows of a come first, then the two of b, so row 4 is b's row 1 with its "x" cell.
    EXPECT_EQ(merged->samples(), 5u);
    EXPECT_EQ(testsupport::readRow(merged, 4), std::vector<float>({1, 2}));
    EXPECT_EQ(merged->table()->value(4, 0).toString(), "x");
    // The merge's own provenance is kept even when both inputs carry an equal one.
    EXPECT_EQ(merged->metadata()["lastOperation"].toMap()["node"].toString(), "MergeNode");
}

TEST(MergeNode, DifferentWidthFailsOnceAndCachesNothing) {
    Fixture f;
    // Rows of width 2 and 3 cannot be stacked.
    Matrix a = f.dataset("a.qvi", 1, {1, 2}), b = f.dataset("b.qvi", 1, {1, 2, 3});
    MergeNode node;
    node.setDependencyInjector(&f.container);
    QSignalSpy errors(&node, &libsgraph::Node::error);
    QSignalSpy outputs(&node, &MergeNode::output);
    node.computationStarted();
    node.input1(a);
    node.input2(b);
    ASSERT_TRUE(testsupport::waitUntil([&] { return errors.count() == 1; }));
    EXPECT_EQ(errors[0][0].toString(), "Matrix does not have the same number of values in row");
    // The condition never holds, so this waits the full 100 ms to give a late second error or
    // output time to appear.
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(outputs.count(), 0);
    EXPECT_EQ(errors.count(), 1);
    // The failed merge leaves no cache entry and no file in the cache folder.
    EXPECT_EQ(f.cache.entryCount(), 0);
    EXPECT_TRUE(QDir(f.dir.path() + "/cache").entryList({"*.qvi"}, QDir::Files).isEmpty());
}
