#pragma once

#include <QVector>

#include "libsgraph/Registry.h"

class Toolkit;

namespace libsgraph {

// One row of a plug-in's registration table. A row whose node class is not part of the
// build has no factory and is skipped at registration.
struct NodeTableRow {
    const char* className;
    const char* displayName;
    const char* category;
    const char* description;
    AbstractNodeFactory* (*makeFactory)();
    // Whether shard runs may compute it on a range of spectra.
    Sharding sharding;
};

template <class NodeClass>
AbstractNodeFactory* factoryOf() {
    return new registerNode<NodeClass>();
}

// Enters every row of `table`, in order, as registered by `toolkit`, and writes the
// line "Registering type '<class>'" to the standard error stream for each.
void enterNodeTable(const QVector<NodeTableRow>& table, Toolkit* toolkit);

}  // namespace libsgraph
