#include "libsgraph/Toolkit.h"

QVector<libsgraph::FactoryInfo> Toolkit::factories() {
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    QVector<libsgraph::FactoryInfo> result;
    const int count = registry.count();
    result.reserve(count);
    for (int i = 0; i < count; ++i)
        result.append(registry.at(i));
    return result;
}
