// The graph checks a host runs before anything computes, and the bounded header guessing.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

#include "libsgraph/GraphCheck.h"
#include "libsgraph/Registry.h"
#include "libsgraph/TestNodes.h"
#include "libsgraph/Wiring.h"
#include "nodes/MergeNode.h"
#include "nodes/PeakSearchNode.h"
#include "nodes/SubtractBackgroundNode.h"
#include "toolkit/ToolkitBasic.h"

// A node with two dataset inputs of which the second may stay unconnected.
class PlotNode : public CommonNode {
    Q_OBJECT
    Q_CLASSINFO("optionalInputs", "inputPeaks")
public:
    using CommonNode::CommonNode;
public slots:
    void input(Matrix) {}
    void inputPeaks(Matrix) {}
};

namespace {

// Parses a JSON object; text that fails to parse gives an empty object.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// The toolkit is static, so it lives for the whole test program. It registers its nodes only when
// PeakSearchNode is not yet known, so every test can call this.
void registerNodes() {
    static ToolkitBasic toolkit;
    if (!libsgraph::AbstractMetaNode::instance().find("PeakSearchNode"))
        toolkit.registerNodes();
}

// findCycle returns one cycle as a path that starts and ends on the same id, or an empty list. The
// diamond shows that two paths to one node are not a cycle, and the last case finds the cycle
// after walking a branch without one.
TEST(GraphCheck, FindsOneCycle) {
    using Edges = QVector<QPair<QString, QString>>;
    const struct {
        const char* label;
        QStringList ids;
        Edges edges;
        QStringList cycle;
    } cases[] = {
        {"chain", {"a", "b", "c"}, Edges{{"a", "b"}, {"b", "c"}}, {}},
        {"diamond",
         {"a", "b", "c", "d"},
         Edges{{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}},
         {}},
        {"loop back", {"s", "m", "b"}, Edges{{"s", "m"}, {"m", "b"}, {"b", "m"}}, {"m", "b", "m"}},
        {"self", {"a"}, Edges{{"a", "a"}}, {"a", "a"}},
        {"after a tree",
         {"a", "b", "c", "d"},
         Edges{{"a", "b"}, {"a", "c"}, {"c", "d"}, {"d", "c"}},
         {"c", "d", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(libsgraph::findCycle(c.ids, c.edges), c.cycle) << c.label;
}

// Edges name nodes by id, so no Qt connections are needed. Required inputs left unconnected are
// errors, but PlotNode lists inputPeaks as optional, so plot with only input connected is not
// reported. A node fed by a disabled node draws only a warning.
TEST(GraphCheck, NodesThatCanNeverRun) {
    SourceNode source, off;
    off.disable();
    SinkNode sink, afterOff;
    PlotNode plot, plotWithout;
    MergeNode merge;
    const QHash<QString, libsgraph::Node*> nodes{
        {"source", &source}, {"off", &off},          {"sink", &sink},  {"afterOff", &afterOff},
        {"plot", &plot},     {"bare", &plotWithout}, {"merge", &merge}};
    const QStringList ids{"source", "off", "sink", "afterOff", "plot", "bare", "merge"};
    const QVector<libsgraph::GraphEdgeRef> edges{
        {"source", "2output(Matrix)", "sink", "1input(Matrix)"},
        {"off", "2output(Matrix)", "afterOff", "1input(Matrix)"},
        {"source", "2output(Matrix)", "plot", "1input(Matrix)"},
        {"source", "2output(Matrix)", "merge", "1input1(Matrix)"}};
    QStringList errors, warnings;
    for (const libsgraph::GraphIssue& issue : libsgraph::nodesThatCannotRun(ids, nodes, edges))
        (issue.severity == libsgraph::GraphIssue::Error ? errors : warnings) << issue.text;
    EXPECT_EQ(errors, (QStringList{"node 'bare' (PlotNode) can never run: its input "
                                   "1input(Matrix) is not connected",
                                   "node 'merge' (MergeNode) can never run: its input "
                                   "1input2(Matrix) is not connected"}));
    // SinkNode's ranges and model inputs are not needed to run.
    EXPECT_EQ(warnings, QStringList{"node 'afterOff' (SinkNode) will not run: a node it needs is "
                                    "disabled"});
}

TEST(GraphCheck, AppliesValuesInTheNodesOrder) {
    registerNodes();
    PeakSearchNode node;
    // "slope" is listed only once "op" is Alder; the file names it first.
    const auto issues = libsgraph::applyConfig(
        &node, "peaks", json(R"({"slope": 20, "op": "Alder", "leftWindowSize": 3})"), {});
    // value(0) gives a default issue when the list is empty, so the failure message is valid
    // either way.
    EXPECT_TRUE(issues.isEmpty()) << issues.value(0).text.toStdString();
    EXPECT_EQ(node.parameters().slope, 0.002);
    EXPECT_EQ(node.parameters().leftWindow, 3);
}

TEST(GraphCheck, RefusedValuesAreNotApplied) {
    registerNodes();
    SubtractBackgroundNode node;
    const auto issues = libsgraph::applyConfig(
        &node, "bg", json(R"({"op": "Minimum", "window": 100001, "smooth": 30, "size": 1})"), {});
    // Of the four keys, op is applied, window and size are refused as errors, and smooth draws a
    // warning that it is ignored with this op.
    ASSERT_EQ(issues.size(), 3);
    EXPECT_EQ(issues[0].severity, libsgraph::GraphIssue::Error);
    EXPECT_EQ(issues[0].key, "window");
    EXPECT_EQ(issues[1].severity, libsgraph::GraphIssue::Error);
    EXPECT_EQ(issues[1].key, "size");
    EXPECT_EQ(issues[2].severity, libsgraph::GraphIssue::Warning);
    EXPECT_EQ(issues[2].text.toStdString(),
              "node 'bg' (SubtractBackgroundNode): \"smooth\" = 30 is ignored: it is used only "
              "with op = Moving minimum");
    // Refused values leave the defaults in place, while the accepted op still takes effect.
    EXPECT_EQ(node.parameters().method, "Minimum");
    EXPECT_EQ(node.parameters().window, 10);  // the default stays
}

TEST(GraphCheck, ParameterUseAcrossChoices) {
    registerNodes();
    QHash<QString, libsgraph::ParameterUse> uses;
    // One entry per parameter key, gathered across every choice of op. usedWith names the choices
    // a parameter depends on and is empty for those always used.
    for (const libsgraph::ParameterUse& use : libsgraph::exploreParameters("PeakSearchNode"))
        uses.insert(use.key, use);
    EXPECT_EQ(uses.size(), 6);
    EXPECT_TRUE(uses["op"].usedWith.isEmpty());
    EXPECT_EQ(uses["threshold"].usedWith, QStringList{"op = Moving average"});
    EXPECT_EQ(uses["slope"].usedWith, QStringList{"op = Alder"});
    // An unknown node type gives an empty list rather than an error.
    EXPECT_TRUE(libsgraph::exploreParameters("NoSuchNode").isEmpty());
}

// A merge makes a new header from every header it receives; wired in a cycle with a
// background node, the guess went round until the stack overflowed.
TEST(GraphCheck, HeaderGuessInACycleEnds) {
    MergeNode merge;
    SubtractBackgroundNode background;
    // Merge's output goes into background, and background's output goes back into merge's second
    // input, closing a two-node loop.
    auto first = libsgraph::connectPorts(&merge, "2output(Matrix)", &background, "1input(Matrix)");
    auto second =
        libsgraph::connectPorts(&background, "2output(Matrix)", &merge, "1input2(Matrix)");
    ASSERT_TRUE(first.edge && second.edge);
    // connectPorts hands the new edges to the caller, and these unique_ptrs delete them at the end
    // of the test.
    std::unique_ptr<libsgraph::Edge> edge1(first.edge), edge2(second.edge);
    QSignalSpy guessed(&background, SIGNAL(guessedOutputHeader(MatrixHeader)));
    const MatrixHeader header = makeHeader();
    header->table.addColumn("shot");
    // invokeMethod delivers the header guess to merge directly. The column added just before shows
    // whether the guess reached background.
    QMetaObject::invokeMethod(&merge, "guessedInput1Header", Q_ARG(MatrixHeader, header));
    // The test asks only that guessing stops after a bounded number of rounds, at least one and at
    // most 256, and that the last guess still carries the column.
    EXPECT_GE(guessed.count(), 1);
    EXPECT_LE(guessed.count(), 256);
    EXPECT_TRUE(guessed.last()[0].value<MatrixHeader>()->table.columns().contains("shot"));
}

}  // namespace

#include "GraphCheckTest.moc"
