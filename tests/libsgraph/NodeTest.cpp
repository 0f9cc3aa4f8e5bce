/*
 * Tests base node behaviour through the small test nodes: the port list read from the meta-object,
 * the rules for accepting edges, throttled progress signals and the running flag, reporting of
 * value changes, processEvents under disable and stop, and the dependency-injector signal.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "core/Exceptions.h"
#include "libsgraph/TestNodes.h"

using libsgraph::Edge;

TEST(Node, DefaultConfigurationListsPortsInMetaObjectOrder) {
    SinkNode sink;
    // The inputs are SinkNode's input, inputModel and inputRanges slots in declaration order. The
    // helper slot is not listed, and the one output is its output signal.
    const QVector<libsgraph::NodeBlock> blocks = sink.configuration();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].inputs, QVector<QString>({"1input(Matrix)", "1inputModel(MathModel2D)",
                                                  "1inputRanges(Ranges)"}));
    EXPECT_EQ(blocks[0].outputs, QVector<QString>({"2output(Matrix)"}));
    EXPECT_TRUE(blocks[0].inputInfo.isEmpty());
    EXPECT_TRUE(blocks[0].outputInfo.isEmpty());
    EXPECT_TRUE(blocks[0].parameters.isEmpty());
}

TEST(Node, CanConnectRules) {
    SourceNode source, other;
    SinkNode sink;
    // An edge from a node to itself is refused, and so is one whose slot is not a listed input,
    // when the sink is asked.
    Edge self(&source, "2output(Matrix)", &source, "1input(Matrix)");
    Edge unknownSlot(&source, "2output(Matrix)", &sink, "1helper(Matrix)");
    Edge first(&source, "2output(Matrix)", &sink, "1input(Matrix)");
    Edge second(&other, "2output(Matrix)", &sink, "1input(Matrix)");
    EXPECT_FALSE(source.canConnect(&self));
    EXPECT_FALSE(sink.canConnect(&unknownSlot));
    EXPECT_TRUE(source.canConnect(&unknownSlot));  // asked on the source side: always yes
    ASSERT_TRUE(sink.canConnect(&first));
    sink.connected(&first);
    source.connected(&first);
    // isConnected also matches the signature written with extra spaces.
    EXPECT_TRUE(sink.isConnected("1input( Matrix )"));
    EXPECT_TRUE(source.isConnected("2output(Matrix)"));
    EXPECT_FALSE(sink.canConnect(&second));  // one edge per input
    EXPECT_TRUE(source.canConnect(&first));  // outputs take any number
    // Reporting the same edge twice still leaves one edge on the sink.
    sink.connected(&first);
    EXPECT_EQ(sink.getEdges().size(), 1);
    sink.disconnected(&first);
    EXPECT_TRUE(sink.getEdges().isEmpty());
    EXPECT_TRUE(sink.canConnect(&second));
}

TEST(Node, ProgressThresholdAndRunningFlag) {
    libsgraph::Node node;
    QSignalSpy spy(&node, &libsgraph::Node::progressChanged);
    node.computationStarted();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(node.isRunning());
    // 0.50005 is within the threshold of the last reported 0.5, so no signal is sent and progress
    // keeps 0.5.
    node.setComputationProgress(0.5);
    node.setComputationProgress(0.50005);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_DOUBLE_EQ(node.progress(), 0.5);
    node.setComputationProgress(1.0);
    EXPECT_FALSE(node.isRunning());
    EXPECT_EQ(spy.count(), 3);
    // The end of a run of 50,000 steps, whose last step is within the threshold of 1.0.
    node.computationStarted();
    // 49999/50000 is 0.99998, within the threshold of 1.0. Reaching 1.0 is still reported exactly
    // once, and a repeated 1.0 sends nothing.
    node.setComputationProgress(49999.0 / 50000.0);
    spy.clear();
    node.setComputationProgress(1.0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toDouble(), 1.0);
    node.setComputationProgress(1.0);
    EXPECT_EQ(spy.count(), 1);
}

TEST(Node, ValueChangedReporting) {
    SinkNode sink;
    QSignalSpy spy(&sink, &libsgraph::Node::valuesChanged);
    // SinkNode ignores keys other than threshold, so nothing is reported. For threshold the signal
    // carries the key, the old value 1.0 and the new value 2.5.
    sink.valueChanged("unknown", 3);
    EXPECT_EQ(spy.count(), 0);
    sink.valueChanged("threshold", 2.5);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), "threshold");
    EXPECT_DOUBLE_EQ(spy[0][1].toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(spy[0][2].toDouble(), 2.5);
    // With reporting off the value still changes; only the signal is held back.
    sink.setEmitValueChanges(false);
    sink.valueChanged("threshold", 4.0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(sink.threshold, 4.0);
    // The slot dispatches to the override as well.
    QMetaObject::invokeMethod(&sink, "valueChanged", Q_ARG(QString, "threshold"),
                              Q_ARG(QVariant, 7.0));
    EXPECT_DOUBLE_EQ(sink.threshold, 7.0);
}

TEST(Node, DisableStopsProcessEvents) {
    SinkNode node;
    // Called with true, processEvents returns false when the node may not go on; called with false
    // or no argument, it throws ComputationAborted instead. It returns true after
    // computationStarted while the node is enabled and not stopped.
    EXPECT_FALSE(node.processEvents(true));
    EXPECT_THROW(node.processEvents(false), ComputationAborted);
    node.computationStarted();
    EXPECT_TRUE(node.processEvents(true));
    node.disable();
    EXPECT_FALSE(node.processEvents(true));
    EXPECT_THROW(node.processEvents(), ComputationAborted);
    node.enable();
    EXPECT_TRUE(node.processEvents(true));
    node.stopComputation();
    EXPECT_FALSE(node.processEvents(true));
}

TEST(Node, DependencyInjectorSignal) {
    SinkNode node;
    DIContainer container;
    QSignalSpy spy(&node, &libsgraph::Node::dependencyInjectorChanged);
    node.setDependencyInjector(&container);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(node.getDependencyInjector(), &container);
}
