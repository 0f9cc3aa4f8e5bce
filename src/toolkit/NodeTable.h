#pragma once

#include <QString>
#include <QVector>

namespace libsgraph {
class AbstractNodeFactory;
}

// One row of the registration table. A row whose node class is not part of this
// build has no factory and is skipped at registration.
struct NodeTableRow {
    const char* className;
    const char* displayName;
    const char* category;
    const char* description;
    libsgraph::AbstractNodeFactory* (*makeFactory)();
};

// The node types of this package, in registration order.
const QVector<NodeTableRow>& nodeTable();
