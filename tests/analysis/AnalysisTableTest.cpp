// The analysis package's registration: every row makes a node of its class, and no row
// takes a class name of the basic package (the first registration of a name wins, so the
// analysis node would silently never be made).
#include <QSet>
#include <gtest/gtest.h>
#include <memory>

#include "analysis/AnalysisNodeTable.h"
#include "analysis/ToolkitAnalysis.h"
#include "libsgraph/Node.h"

TEST(AnalysisTable, RowsMakeTheirNodesUnderOwnNames) {
    const QSet<QString> basic = {"EditMetadataNode",
                                 "SplitNode",
                                 "InputMatrixNode",
                                 "IdentifyPeaks",
                                 "ShowEmmisionLinesNode",
                                 "LineChartNode",
                                 "MathBinaryNode",
                                 "MathMetadata",
                                 "MergeNode",
                                 "NormNode",
                                 "PeakSearchNode",
                                 "OutputDatasetNode",
                                 "OutputNode",
                                 "ScatterPlotNode",
                                 "SelectiveMathNode",
                                 "SelectNode",
                                 "SNRNode",
                                 "SpectraOperationNode",
                                 "SubtractBackgroundNode"};
    QSet<QString> seen;
    for (const libsgraph::NodeTableRow& row : analysisNodeTable()) {
        const QString className = QString::fromLatin1(row.className);
        EXPECT_FALSE(basic.contains(className)) << row.className;
        EXPECT_FALSE(seen.contains(className)) << row.className << " twice";
        seen.insert(className);
        ASSERT_NE(row.makeFactory, nullptr) << row.className;
        std::unique_ptr<libsgraph::Node> node(row.makeFactory()->create());
        EXPECT_EQ(QString(node->metaObject()->className()), className);
    }
}

TEST(AnalysisTable, RegistersAfterTheRegistryItFinds) {
    libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    registry.clear();
    registry.addFactory("Earlier", nullptr, "General", "Earlier", "", nullptr);
    ToolkitAnalysis toolkit;
    EXPECT_EQ(toolkit.name(), "ToolkitAnalysis");
    EXPECT_GT(toolkit.id(), 2);  // registered after the basic package (id 2)
    toolkit.registerNodes();
    ASSERT_EQ(registry.count(), 1 + analysisNodeTable().size());
    EXPECT_EQ(registry.at(0).className, "Earlier");
    for (int i = 1; i < registry.count(); ++i)
        EXPECT_EQ(registry.at(i).toolkit, &toolkit);
    registry.clear();
}
