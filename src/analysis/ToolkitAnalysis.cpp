#include "analysis/ToolkitAnalysis.h"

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
    // Adds to the registry: the basic package, registered first, empties it.
    libsgraph::enterNodeTable(analysisNodeTable(), this);
}
