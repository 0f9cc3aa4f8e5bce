#include "common/NodeParameters.h"

#include "common/CommonNode.h"

using Declaration = NodeParameters::Declaration;

Declaration& Declaration::when(std::function<bool()> visible) {
    entry().visible = std::move(visible);
    return *this;
}

Declaration& Declaration::reconfigures() {
    entry().reconfigures = true;
    return *this;
}

Declaration& Declaration::describe(const QString& text) {
    entry().description = text;
    return *this;
}

Declaration NodeParameters::add(Entry entry) {
    list.append(std::move(entry));
    return Declaration(*this, list.size() - 1);
}

Declaration NodeParameters::choice(const QString& key, const QString& title, QString* value,
                                   const QStringList& options) {
    return add({key,
                [=] { return CommonNode::makeChoice(key, title, *value, options); },
                [=] { return QVariant(*value); },
                [=](const QVariant& v) { *value = v.toString(); },
                {},
                false,
                {}});
}

Declaration NodeParameters::text(const QString& key, const QString& title, QString* value,
                                 const QString& placeholder) {
    return add({key,
                [=] { return CommonNode::makeText(key, title, *value, placeholder); },
                [=] { return QVariant(*value); },
                [=](const QVariant& v) { *value = v.toString(); },
                {},
                false,
                {}});
}

Declaration NodeParameters::real(const QString& key, const QString& title, double* value,
                                 int decimals, double min, double max) {
    return add({key,
                [=] { return CommonNode::makeReal(key, title, *value, decimals, min, max); },
                [=] { return QVariant(*value); },
                [=](const QVariant& v) { *value = v.toDouble(); },
                {},
                false,
                {}});
}

Declaration NodeParameters::integer(const QString& key, const QString& title, int* value,
                                    qint64 min, qint64 max) {
    return add({key,
                [=] { return CommonNode::makeInteger(key, title, *value, min, max); },
                [=] { return QVariant(*value); },
                [=](const QVariant& v) { *value = v.toInt(); },
                {},
                false,
                {}});
}

Declaration NodeParameters::integer(const QString& key, const QString& title, qint64* value,
                                    qint64 min, qint64 max) {
    return add({key,
                [=] { return CommonNode::makeInteger(key, title, *value, min, max); },
                [=] { return QVariant::fromValue(*value); },
                [=](const QVariant& v) { *value = v.toLongLong(); },
                {},
                false,
                {}});
}

Declaration NodeParameters::hidden(const QString& key, QVariant* value) {
    return add({key,
                [=] { return CommonNode::makeHidden(key, *value); },
                [=] { return *value; },
                [=](const QVariant& v) { *value = v; },
                {},
                false,
                {}});
}

Declaration NodeParameters::label(const QString& title) {
    return add({QString(), [=] { return CommonNode::makeLabel(title); }, {}, {}, {}, false, {}});
}

Declaration NodeParameters::custom(const QString& key, std::function<QVariantMap()> descriptor,
                                   std::function<QVariant()> get,
                                   std::function<void(const QVariant&)> set) {
    return add({key, std::move(descriptor), std::move(get), std::move(set), {}, false, {}});
}

QVector<QVariantMap> NodeParameters::descriptors() const {
    QVector<QVariantMap> result;
    for (const Entry& entry : list) {
        if (entry.visible && !entry.visible())
            continue;
        QVariantMap descriptor = entry.descriptor();
        if (!entry.description.isEmpty())
            descriptor.insert(QStringLiteral("description"), entry.description);
        result.append(descriptor);
    }
    return result;
}

const NodeParameters::Entry* NodeParameters::find(const QString& key) const {
    if (key.isEmpty())
        return nullptr;
    const Entry* hidden = nullptr;
    for (const Entry& entry : list) {
        if (entry.key != key)
            continue;
        if (!entry.visible || entry.visible())
            return &entry;
        if (!hidden)
            hidden = &entry;
    }
    return hidden;
}

NodeParameters::Change NodeParameters::apply(const QString& key, const QVariant& value,
                                             QVariant* old) {
    const Entry* entry = find(key);
    if (!entry || !entry->set)
        return Change::Unknown;
    if (old)
        *old = entry->get ? entry->get() : QVariant();
    entry->set(value);
    return entry->reconfigures ? Change::AppliedNewPanel : Change::Applied;
}
