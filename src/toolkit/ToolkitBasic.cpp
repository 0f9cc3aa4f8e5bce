#include "toolkit/ToolkitBasic.h"

#include <iostream>

#include "toolkit/NodeTable.h"

ToolkitBasic::ToolkitBasic(QObject* parent) : Toolkit(parent) {}

QString ToolkitBasic::versionString() {
    return QStringLiteral("201902.00");
}
int ToolkitBasic::version() {
    return 20190200;
}
int ToolkitBasic::id() {
    return 2;
}
QString ToolkitBasic::name() {
    return QStringLiteral("ToolkitBasic");
}
bool ToolkitBasic::isAvailable() {
    return available;
}

void ToolkitBasic::setAvailable(bool value) {
    if (value == available)
        return;
    available = value;
    emit availableChanged(value);
}

void ToolkitBasic::registerNodes() {
    libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    registry.clear();
    for (const NodeTableRow& row : nodeTable()) {
        if (!row.makeFactory)
            continue;
        const QString className = QString::fromLatin1(row.className);
        registry.addFactory(className, row.makeFactory(), QString::fromUtf8(row.category),
                            QString::fromUtf8(row.displayName), QString::fromUtf8(row.description),
                            this, row.sharding);
        std::cerr << "Registering type '" << row.className << "'" << std::endl;
    }
}
