#pragma once

#include <QVector>

#include "libsgraph/Registry.h"

// One row of the analysis plug-in's registration table (as toolkit/NodeTable.h).
struct AnalysisNodeTableRow {
    const char* className;
    const char* displayName;
    const char* category;
    const char* description;
    libsgraph::AbstractNodeFactory* (*makeFactory)();
    libsgraph::Sharding sharding;
};

// The node types of the analysis plug-in, in registration order.
const QVector<AnalysisNodeTableRow>& analysisNodeTable();
