/*
 * Checks the catchers a node keeps: caches of the last value per connection text, one for Matrix
 * values and one for models. A node's own outputs are caught only after computationStarted binds
 * them. An input takes the value its source already caught when the edge connects, follows later
 * emissions, and turns null once the edge is disconnected.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "libsgraph/Catchers.h"
#include "libsgraph/TestNodes.h"
#include "support/TestSupport.h"

using libsgraph::Edge;

namespace {
Matrix smallDataset(const QString& path) {
    return testsupport::makeDataset(path, {1, 2}, 1, [](int, int) { return 1.0f; });
}

// Makes the Qt signal-slot connection and then reports the edge to the sink and to the source.
void connectEdge(Edge& edge) {
    QObject::connect(edge.source, SIGNAL(output(Matrix)), edge.sink, SLOT(input(Matrix)));
    edge.sink->connected(&edge);
    edge.source->connected(&edge);
}
}  // namespace

TEST(Catchers, OwnOutputsAreCaughtAfterComputationStarted) {
    QTemporaryDir dir;
    SourceNode source;
    const Matrix m = smallDataset(dir.path() + "/a");
    emit source.output(m);  // not bound yet
    EXPECT_TRUE(source.getMatrixCatcher()->value("2output(Matrix)").isNull());
    source.computationStarted();
    source.computationStarted();  // binds once
    emit source.output(m);
    EXPECT_EQ(source.getMatrixCatcher()->value("2output(Matrix)"), m);
    // Signals of other types are not cached by the Matrix catcher.
    emit source.outputRanges(Ranges{Range(1, 2, "x")});
    EXPECT_FALSE(source.getMatrixCatcher()->connectionTexts().contains("2outputRanges(Ranges)"));
}

TEST(Catchers, IncomingEdgesTakeKnownValueThenUpdates) {
    QTemporaryDir dir;
    SourceNode source;
    SinkNode sink;
    source.computationStarted();
    const Matrix first = smallDataset(dir.path() + "/first");
    emit source.output(first);
    Edge edge(&source, "2output(Matrix)", &sink, "1input(Matrix)");
    connectEdge(edge);
    EXPECT_EQ(sink.getMatrixCatcher()->value("1input(Matrix)"), first);
    const Matrix second = smallDataset(dir.path() + "/second");
    emit source.output(second);
    EXPECT_EQ(sink.getMatrixCatcher()->value("1input(Matrix)"), second);
    EXPECT_EQ(sink.received, second);
    // The Qt connection from connectEdge stays, so only the catcher stops following the source.
    sink.disconnected(&edge);
    EXPECT_TRUE(sink.getMatrixCatcher()->value("1input(Matrix)").isNull());
    emit source.output(first);
    EXPECT_TRUE(sink.getMatrixCatcher()->value("1input(Matrix)").isNull());
}

TEST(Catchers, EqualSignalTextsFromTwoSourcesStayApart) {
    QTemporaryDir dir;
    SourceNode left, right;
    SinkNode sink;
    Edge leftEdge(&left, "2output(Matrix)", &sink, "1input(Matrix)");
    Edge rightEdge(&right, "2outputModel(MathModel2D)", &sink, "1inputModel(MathModel2D)");
    // No Qt connections are made here, so values reach the sink's catcher only through what
    // connected sets up.
    sink.connected(&leftEdge);
    sink.connected(&rightEdge);
    const Matrix m = smallDataset(dir.path() + "/m");
    emit left.output(m);
    EXPECT_EQ(sink.getMatrixCatcher()->value("1input(Matrix)"), m);
    EXPECT_TRUE(sink.getModelCatcher()->value("1inputModel(MathModel2D)").isNull());
    sink.disconnected(&rightEdge);
    // The catcher turning null shows the left edge still feeds it after the right edge is removed;
    // had it been detached, m would remain.
    emit left.output(Matrix());
    EXPECT_TRUE(sink.getMatrixCatcher()->value("1input(Matrix)").isNull());
}
