#pragma once

#include <QString>
#include <QVector>

#include "libsgraph/Registry.h"

// One row of the registration table. A row whose node class is not part of this
// build has no factory and is skipped at registration.
struct NodeTableRow {
    const char* className;
    const char* displayName;
    const char* category;
    const char* description;
    libsgraph::AbstractNodeFactory* (*makeFactory)();
    // Whether shard runs may compute it on a range of spectra (libsgraph/Registry.h).
    libsgraph::Sharding sharding;
};

// The node types of this package, in registration order.
const QVector<NodeTableRow>& nodeTable();
