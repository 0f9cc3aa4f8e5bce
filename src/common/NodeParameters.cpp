#include "common/NodeParameters.h"

#include "common/CommonNode.h"
#include "data/FileSafety.h"

using Declaration = NodeParameters::Declaration;

namespace {
NodeParameters::Entry entryOf(const QString& key, std::function<QVariantMap()> descriptor,
                              std::function<QVariant()> get = {},
                              std::function<void(const QVariant&)> set = {}) {
    NodeParameters::Entry entry;
    entry.key = key;
    entry.descriptor = std::move(descriptor);
    entry.get = std::move(get);
    entry.set = std::move(set);
    return entry;
}
}  // namespace

Declaration& Declaration::shownWhen(const QString& key, const QStringList& values) {
    entry().shownBy = key;
    entry().shownFor = values;
    entry().shownUnless = false;
    return *this;
}

Declaration& Declaration::shownUnless(const QString& key, const QStringList& values) {
    shownWhen(key, values);
    entry().shownUnless = true;
    return *this;
}

Declaration& Declaration::when(std::function<bool()> visible) {
    entry().visible = std::move(visible);
    return *this;
}

Declaration& Declaration::reconfigures() {
    entry().reconfigures = true;
    return *this;
}

Declaration& Declaration::reconfiguresOnChange() {
    entry().reconfigures = true;
    entry().reconfiguresOnlyOnChange = true;
    return *this;
}

Declaration& Declaration::describe(const QString& text) {
    entry().description = text;
    return *this;
}

Declaration& Declaration::onChange(std::function<void()> action) {
    entry().changed = std::move(action);
    return *this;
}

Declaration NodeParameters::add(Entry entry) {
    list.append(std::move(entry));
    return Declaration(*this, list.size() - 1);
}

Declaration NodeParameters::choice(const QString& key, const QString& title, QString* value,
                                   const QStringList& options) {
    return add(entryOf(
        key, [=] { return CommonNode::makeChoice(key, title, *value, options); },
        [=] { return QVariant(*value); }, [=](const QVariant& v) { *value = v.toString(); }));
}

Declaration NodeParameters::text(const QString& key, const QString& title, QString* value,
                                 const QString& placeholder) {
    return add(entryOf(
        key, [=] { return CommonNode::makeText(key, title, *value, placeholder); },
        [=] { return QVariant(*value); }, [=](const QVariant& v) { *value = v.toString(); }));
}

Declaration NodeParameters::real(const QString& key, const QString& title, double* value,
                                 int decimals, double min, double max) {
    return add(entryOf(
        key, [=] { return CommonNode::makeReal(key, title, *value, decimals, min, max); },
        [=] { return QVariant(*value); }, [=](const QVariant& v) { *value = v.toDouble(); }));
}

Declaration NodeParameters::integer(const QString& key, const QString& title, int* value,
                                    qint64 min, qint64 max) {
    return add(entryOf(
        key, [=] { return CommonNode::makeInteger(key, title, *value, min, max); },
        [=] { return QVariant(*value); }, [=](const QVariant& v) { *value = v.toInt(); }));
}

Declaration NodeParameters::integer(const QString& key, const QString& title, qint64* value,
                                    qint64 min, qint64 max) {
    return add(entryOf(
        key, [=] { return CommonNode::makeInteger(key, title, *value, min, max); },
        [=] { return QVariant::fromValue(*value); },
        [=](const QVariant& v) { *value = v.toLongLong(); }));
}

Declaration NodeParameters::hidden(const QString& key, QVariant* value) {
    return add(entryOf(
        key, [=] { return CommonNode::makeHidden(key, *value); }, [=] { return *value; },
        [=](const QVariant& v) { *value = v; }));
}

Declaration NodeParameters::label(const QString& title) {
    return add(entryOf(QString(), [=] { return CommonNode::makeLabel(title); }));
}

Declaration NodeParameters::custom(const QString& key, std::function<QVariantMap()> descriptor,
                                   std::function<QVariant()> get,
                                   std::function<void(const QVariant&)> set) {
    return add(entryOf(key, std::move(descriptor), std::move(get), std::move(set)));
}

Declaration NodeParameters::button(const QString& key, const QString& title,
                                   std::function<void()> press) {
    Entry entry = entryOf(key, [=] { return CommonNode::makeButton(key, title); });
    entry.press = std::move(press);
    return add(std::move(entry));
}

Declaration NodeParameters::alias(const QString& key, const QString& target) {
    Entry entry = entryOf(key, {});
    entry.aliasOf = target;
    return add(std::move(entry));
}

Declaration NodeParameters::outputFile(const QString& key, const QString& title, QString* path,
                                       QString* error, const QString& extension,
                                       const QString& filter) {
    const auto store = [=](const QVariant& v) {
        *error = filesafety::outputNameError(v, extension);
        *path = QString();
        if (error->isEmpty()) {
            *path = v.toString();
            if (!path->endsWith(extension))
                *path += extension;
        }
    };
    Entry entry = entryOf(
        key,
        [=] {
            return CommonNode::makeFileParameter(key, title, *path, filter,
                                                 QStringLiteral("output"));
        },
        [=] { return path->isNull() ? QVariant() : QVariant(*path); }, store);
    entry.reportsStored = true;
    return add(std::move(entry));
}

Declaration NodeParameters::dataset(const QString& key, const QString& title, QString* name,
                                    std::function<bool(const QString&)> open) {
    Entry entry = entryOf(
        key, [=] { return CommonNode::makeDatasetParameter(key, title, *name); },
        [=] { return name->isNull() ? QVariant() : QVariant(*name); });
    entry.accept = [open = std::move(open)](const QVariant& v) { return open(v.toString()); };
    entry.reportsStored = true;
    return add(std::move(entry));
}

Declaration NodeParameters::block() {
    Entry entry = entryOf(QString(), {});
    entry.startsBlock = true;
    return add(std::move(entry));
}

QVector<QVariantMap> NodeParameters::descriptors() const {
    QVector<QVariantMap> result;
    for (const QVector<QVariantMap>& block : blocks())
        result += block;
    return result;
}

QVector<QVector<QVariantMap>> NodeParameters::blocks() const {
    QVector<QVector<QVariantMap>> result(1);
    for (const Entry& entry : list) {
        if (entry.startsBlock) {
            if (!result.last().isEmpty())
                result.append(QVector<QVariantMap>());
            continue;
        }
        if (!entry.descriptor || !shown(entry))
            continue;
        QVariantMap descriptor = entry.descriptor();
        if (!entry.description.isEmpty())
            descriptor.insert(QStringLiteral("description"), entry.description);
        result.last().append(descriptor);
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
        if (shown(entry))
            return &entry;
        if (!hidden)
            hidden = &entry;
    }
    return hidden;
}

bool NodeParameters::shown(const Entry& entry) const {
    if (!entry.shownBy.isEmpty()) {
        const Entry* by = find(entry.shownBy);
        const QString value = by && by->get ? by->get().toString() : QString();
        if (entry.shownFor.contains(value) == entry.shownUnless)
            return false;
    }
    return !entry.visible || entry.visible();
}

NodeParameters::Change NodeParameters::apply(const QString& key, const QVariant& value,
                                             QVariant* old, QVariant* now) {
    const Entry* named = find(key);
    if (!named)
        return Change::Unknown;
    if (named->press) {
        named->press();
        return named->reconfigures ? Change::PressedNewPanel : Change::Pressed;
    }
    const Entry* entry = named->aliasOf.isEmpty() ? named : find(named->aliasOf);
    if (!entry || (!entry->set && !entry->accept))
        return Change::Unknown;
    const QVariant before = entry->get ? entry->get() : QVariant();
    if (old)
        *old = before;
    if (entry->accept ? !entry->accept(value) : (entry->set(value), false))
        return Change::Ignored;
    if (now)
        *now = entry->reportsStored && entry->get ? entry->get() : value;
    const Entry& rule = named->reconfigures ? *named : *entry;
    const bool newPanel = rule.reconfigures && (!rule.reconfiguresOnlyOnChange || before.isValid());
    return newPanel ? Change::AppliedNewPanel : Change::Applied;
}
