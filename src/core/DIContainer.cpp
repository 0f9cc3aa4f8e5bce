#include "core/DIContainer.h"

#include <stdexcept>

void* DIContainer::service(const QString& typeName) const {
    const auto it = entries.constFind(typeName);
    if (it == entries.constEnd())
        throw std::runtime_error(
            QStringLiteral("No interface '%1' was registered.").arg(typeName).toStdString());
    if (!it->service)
        throw std::logic_error("No service.");
    return it->service;
}

DIContainer::Entry& DIContainer::createEntry(const QString& typeName) {
    if (entries.contains(typeName))
        throw std::runtime_error(
            QStringLiteral("Can not insert interface '%1'.").arg(typeName).toStdString());
    Entry& entry = entries[typeName];
    entry.container = this;
    return entry;
}

void DIContainer::setService(const QString& typeName, void* object) {
    auto it = entries.find(typeName);
    if (it == entries.end()) {
        createEntry(typeName).service = object;
        return;
    }
    it->service = object;
}
