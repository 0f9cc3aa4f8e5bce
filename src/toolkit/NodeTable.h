#pragma once

#include "libsgraph/NodeTable.h"

using libsgraph::NodeTableRow;

// The node types of this package, in registration order.
const QVector<NodeTableRow>& nodeTable();
