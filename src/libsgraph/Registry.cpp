#include "libsgraph/Registry.h"

namespace libsgraph {

AbstractMetaNode::AbstractMetaNode() = default;
AbstractMetaNode::~AbstractMetaNode() = default;

AbstractMetaNode& AbstractMetaNode::instance() {
    static AbstractMetaNode registry;
    return registry;
}

int AbstractMetaNode::count() const {
    return records.size();
}

FactoryInfo AbstractMetaNode::at(int index) const {
    return records.at(index);
}

void AbstractMetaNode::clear() {
    records.clear();
}

void AbstractMetaNode::addFactory(const QString& className, AbstractNodeFactory* factory,
                                  const QString& category, const QString& displayName,
                                  const QString& description, Toolkit* toolkit, Sharding sharding) {
    if (find(className))
        return;
    records.append(
        FactoryInfo{className, factory, category, displayName, description, toolkit, sharding});
}

const FactoryInfo* AbstractMetaNode::find(const QString& className) const {
    for (const FactoryInfo& record : records)
        if (record.className == className)
            return &record;
    return nullptr;
}

}  // namespace libsgraph
