#pragma once

#include "libsgraph/NodeTable.h"

// The node types of the analysis package, in registration order.
const QVector<libsgraph::NodeTableRow>& analysisNodeTable();
