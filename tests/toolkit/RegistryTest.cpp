#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sstream>

#include "libsgraph/Registry.h"
#include "libsgraph/TestNodes.h"
#include "toolkit/NodeTable.h"
#include "toolkit/ToolkitBasic.h"

using libsgraph::AbstractMetaNode;

namespace {
// Captures std::cerr for the lifetime of the object.
struct CerrCapture {
    std::ostringstream text;
    std::streambuf* old = std::cerr.rdbuf(text.rdbuf());
    ~CerrCapture() { std::cerr.rdbuf(old); }
};
}  // namespace

// The plug-in's node types in their registration order.
const QStringList registrationOrder = {"EditMetadataNode",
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

TEST(Registry, RegisterNodesFollowsTableOrderAndLogs) {
    ToolkitBasic toolkit;
    for (int round = 0; round < 2; ++round) {  // a second call ends with the same records
        CerrCapture capture;
        toolkit.registerNodes();
        const QVector<libsgraph::FactoryInfo> records = toolkit.factories();
        ASSERT_FALSE(records.isEmpty());
        std::string expectedLog;
        int previous = -1;
        for (const libsgraph::FactoryInfo& record : records) {
            // Every record is a known type, once, in registration order.
            const int position = registrationOrder.indexOf(record.className);
            EXPECT_GT(position, previous) << record.className.toStdString();
            previous = position;
            EXPECT_EQ(record.toolkit, &toolkit);
            std::unique_ptr<libsgraph::Node> node(record.factory->create());
            EXPECT_EQ(QString(node->metaObject()->className()), record.className);
            expectedLog += "Registering type '" + record.className.toStdString() + "'\n";
        }
        EXPECT_EQ(capture.text.str(), expectedLog);
    }
}

TEST(Registry, TableTextsAndOrder) {
    const QVector<NodeTableRow>& table = nodeTable();
    ASSERT_EQ(table.size(), 19);
    EXPECT_STREQ(table[0].className, "EditMetadataNode");
    EXPECT_STREQ(table[3].className, "IdentifyPeaks");
    EXPECT_STREQ(table[4].displayName, "Show emission lines");
    EXPECT_STREQ(table[10].description,
                 "Automatically searches possible spectral lines within spectrum, divides single "
                 "spectrum into multiple one peak spectra");
    EXPECT_STREQ(table[18].className, "SubtractBackgroundNode");
    EXPECT_STREQ(table[18].category, "Arithmetics");
}

TEST(Registry, DuplicateClassNameKeepsFirst) {
    AbstractMetaNode& registry = AbstractMetaNode::instance();
    registry.clear();
    ToolkitBasic toolkit;
    EXPECT_TRUE(toolkit.factories().isEmpty());
    // The test owns these factories; the registry never deletes them.
    static libsgraph::registerNode<SinkNode> firstFactory, secondFactory;
    auto* first = &firstFactory;
    auto* second = &secondFactory;
    registry.addFactory("SinkNode", first, "General", "Sink", "First", &toolkit);
    registry.addFactory("SinkNode", second, "General", "Sink", "Second", &toolkit);
    registry.addFactory("sinknode", second, "General", "Sink", "Other case", &toolkit);
    ASSERT_EQ(registry.count(), 2);
    EXPECT_EQ(registry.at(0).factory, first);
    EXPECT_EQ(registry.at(0).description, "First");
    EXPECT_EQ(registry.find("sinknode")->description, "Other case");
    EXPECT_EQ(registry.find("Missing"), nullptr);
    registry.clear();
    // Factories are never deleted by the registry.
    std::unique_ptr<libsgraph::Node> node(first->create());
    EXPECT_STREQ(node->metaObject()->className(), "SinkNode");
}

TEST(Toolkit, IdentityAndAvailability) {
    ToolkitBasic toolkit;
    EXPECT_EQ(toolkit.versionString(), "201902.00");
    EXPECT_EQ(toolkit.version(), 20190200);
    EXPECT_EQ(toolkit.id(), 2);
    EXPECT_EQ(toolkit.name(), "ToolkitBasic");
    EXPECT_FALSE(toolkit.isAvailable());
    QSignalSpy spy(&toolkit, &Toolkit::availableChanged);
    toolkit.setAvailable(true);
    toolkit.setAvailable(true);
    toolkit.setAvailable(false);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy[0][0].toBool());
    EXPECT_FALSE(spy[1][0].toBool());
}
