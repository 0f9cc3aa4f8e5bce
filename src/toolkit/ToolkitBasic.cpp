#include "toolkit/ToolkitBasic.h"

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
    // This package starts the registry afresh; packages registered after it add to it.
    libsgraph::AbstractMetaNode::instance().clear();
    libsgraph::enterNodeTable(nodeTable(), this);
}
