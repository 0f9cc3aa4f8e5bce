#include "libsgraph/NodeTable.h"

#include <iostream>

namespace libsgraph {

void enterNodeTable(const QVector<NodeTableRow>& table, Toolkit* toolkit) {
    AbstractMetaNode& registry = AbstractMetaNode::instance();
    for (const NodeTableRow& row : table) {
        if (!row.makeFactory)
            continue;
        registry.addFactory(QString::fromLatin1(row.className), row.makeFactory(),
                            QString::fromUtf8(row.category), QString::fromUtf8(row.displayName),
                            QString::fromUtf8(row.description), toolkit, row.sharding);
        std::cerr << "Registering type '" << row.className << "'" << std::endl;
    }
}

}  // namespace libsgraph
