#include "analysis/ToolkitAnalysis.h"

#include <iostream>

#include "analysis/AnalysisNodeTable.h"

ToolkitAnalysis::ToolkitAnalysis(QObject* parent) : Toolkit(parent) {}

QString ToolkitAnalysis::versionString() {
    return QStringLiteral("202612.00");
}
int ToolkitAnalysis::version() {
    return 20261200;
}
int ToolkitAnalysis::id() {
    return 3;
}
QString ToolkitAnalysis::name() {
    return QStringLiteral("ToolkitAnalysis");
}
bool ToolkitAnalysis::isAvailable() {
    return available;
}

void ToolkitAnalysis::setAvailable(bool value) {
    if (value == available)
        return;
    available = value;
    emit availableChanged(value);
}

void ToolkitAnalysis::registerNodes() {
    libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    for (const AnalysisNodeTableRow& row : analysisNodeTable()) {
        const QString className = QString::fromLatin1(row.className);
        if (registry.find(className))
            continue;  // registered by an earlier load of this plug-in
        registry.addFactory(className, row.makeFactory(), QString::fromUtf8(row.category),
                            QString::fromUtf8(row.displayName), QString::fromUtf8(row.description),
                            this, row.sharding);
        std::cerr << "Registering type '" << row.className << "'" << std::endl;
    }
}
