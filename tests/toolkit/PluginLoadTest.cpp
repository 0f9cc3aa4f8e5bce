// Loads the built plug-in file the way a host does, not by linking it.
#include <QJsonObject>
#include <QPluginLoader>
#include <gtest/gtest.h>

#include "libsgraph/Node.h"
#include "libsgraph/Registry.h"
#include "libsgraph/Toolkit.h"

TEST(PluginLoad, MetadataInstanceAndRegistration) {
    QPluginLoader loader(SGRAPH_PLUGIN_FILE);
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "quorlin.toolkit");
    EXPECT_EQ(meta.value("className").toString(), "ToolkitBasic");
    // The package's own metadata object is empty (moc leaves an empty one out).
    EXPECT_TRUE(meta.value("MetaData").toObject().isEmpty());
#ifdef QT_NO_DEBUG
    EXPECT_FALSE(meta.value("debug").toBool(true));
#endif
    EXPECT_TRUE(meta.value("version").isDouble());
    QObject* instance = loader.instance();
    ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
    EXPECT_EQ(loader.instance(), instance);  // one guarded instance
    auto* toolkit = qobject_cast<Toolkit*>(instance);
    ASSERT_NE(toolkit, nullptr);
    EXPECT_EQ(toolkit->name(), "ToolkitBasic");
    toolkit->registerNodes();
    const QVector<libsgraph::FactoryInfo> records = toolkit->factories();
    // The registry lives in the shared framework library: the host sees the same one.
    EXPECT_EQ(records.size(), libsgraph::AbstractMetaNode::instance().count());
    for (const libsgraph::FactoryInfo& record : records) {
        EXPECT_EQ(record.toolkit, toolkit);
        std::unique_ptr<libsgraph::Node> node(record.factory->create());
        EXPECT_EQ(QString(node->metaObject()->className()), record.className);
    }
}
