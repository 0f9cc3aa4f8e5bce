#include "GraphCommands.h"

#include <QCoreApplication>

#include "GraphScene.h"
#include "libsgraph/GraphCheck.h"
#include "libsgraph/Node.h"

namespace studio {

namespace {

QVector<QVariantMap> parametersOf(libsgraph::Node* node) {
    QVector<QVariantMap> list;
    try {
        for (const libsgraph::NodeBlock& block : node->configuration())
            for (const QVariantMap& d : block.parameters)
                list << d;
    } catch (const std::exception&) {
        // A node that can not list its parameters has nothing to keep or give back.
    }
    return list;
}

bool keepsValue(const QVariantMap& descriptor) {
    using Kind = libsgraph::ParameterKind;
    const Kind kind = libsgraph::parameterKind(descriptor);
    return !descriptor.value("name").toString().isEmpty() && kind != Kind::Button &&
           kind != Kind::Label && kind != Kind::GroupTitle;
}

QString tr(const char* text) {
    return QCoreApplication::translate("studio::GraphCommands", text);
}

}  // namespace

NodeValues valuesOf(libsgraph::Node* node) {
    NodeValues values;
    QStringList seen;
    for (const QVariantMap& d : parametersOf(node)) {
        const QString key = d.value("name").toString();
        if (!keepsValue(d) || seen.contains(key))
            continue;
        seen << key;
        values.append({key, d.value("value")});
    }
    return values;
}

void applyValues(libsgraph::Node* node, const NodeValues& values) {
    QHash<QString, QVariant> pending;
    for (const auto& value : values)
        pending.insert(value.first, value.second);
    // The node's order, reading its list again after each change: a choice can show or
    // hide the keys that follow it.
    for (bool progress = true; progress && !pending.isEmpty();) {
        progress = false;
        for (const QVariantMap& d : parametersOf(node)) {
            const QString key = d.value("name").toString();
            if (!pending.contains(key) || !keepsValue(d))
                continue;
            QVariant wanted = pending.take(key);
            const QVariant now = d.value("value");
            // Values from the clipboard come as JSON types (integers as qlonglong).
            if (now.isValid() && wanted.userType() != now.userType() &&
                wanted.canConvert(now.userType()))
                wanted.convert(now.userType());
            progress = true;
            if (wanted == now)
                continue;
            try {
                node->valueChanged(key, wanted);
            } catch (const std::exception&) {
                // The node keeps its value; the panel shows what it holds.
            }
            break;
        }
    }
}

StructureCommand::StructureCommand(GraphScene* scene, const QVector<NodeState>& nodes,
                                   const QVector<EdgeRef>& edges, bool adding, const QString& text)
    : QUndoCommand(text), scene(scene), nodes(nodes), edges(edges), adding(adding) {}

void StructureCommand::setPosition(const QString& id, const QPointF& position) {
    for (NodeState& node : nodes)
        if (node.id == id)
            node.position = position;
}

void StructureCommand::add() {
    for (const NodeState& node : qAsConst(nodes))
        scene->insertNode(node);
    for (const EdgeRef& edge : qAsConst(edges)) {
        QString reason;
        if (!scene->insertEdge(edge, &reason))
            emit scene->refused(edge.source + " -> " + edge.sink + ": " + reason);
    }
}

void StructureCommand::remove() {
    for (const EdgeRef& edge : qAsConst(edges))
        scene->eraseEdge(edge);
    // The state as it is now: a node can change its own values (not through a command)
    // after the command was made.
    for (NodeState& node : nodes) {
        if (scene->itemById(node.id))
            node = scene->captureNode(node.id);
        scene->eraseNode(node.id);
    }
}

void StructureCommand::redo() {
    if (done) {
        done = false;
        return;
    }
    adding ? add() : remove();
    emit scene->changed();
}

void StructureCommand::undo() {
    adding ? remove() : add();
    emit scene->changed();
}

MoveCommand::MoveCommand(GraphScene* scene, const QHash<QString, QPair<QPointF, QPointF>>& moves)
    : QUndoCommand(moves.size() == 1 ? tr("Move %1").arg(moves.begin().key())
                                     : tr("Move %1 nodes").arg(moves.size())),
      scene(scene),
      moves(moves) {}

void MoveCommand::redo() {
    if (done) {
        done = false;
        return;
    }
    for (auto it = moves.begin(); it != moves.end(); ++it)
        scene->placeNode(it.key(), it.value().second);
    emit scene->changed();
}

void MoveCommand::undo() {
    for (auto it = moves.begin(); it != moves.end(); ++it)
        scene->placeNode(it.key(), it.value().first);
    emit scene->changed();
}

ParameterCommand::ParameterCommand(GraphScene* scene, const QString& id, const NodeValues& before,
                                   const NodeValues& after)
    : scene(scene), nodeId(id), before(before), after(after) {
    setText(tr("Change %1 of %2").arg(changedKeys().join(", "), id));
}

QStringList ParameterCommand::changedKeys() const {
    QHash<QString, QVariant> old;
    for (const auto& value : before)
        old.insert(value.first, value.second);
    QStringList keys;
    for (const auto& value : after)
        if (!old.contains(value.first) || old.value(value.first) != value.second)
            keys << value.first;
    return keys;
}

bool ParameterCommand::mergeWith(const QUndoCommand* other) {
    const auto* next = static_cast<const ParameterCommand*>(other);
    if (next->nodeId != nodeId || next->changedKeys() != changedKeys())
        return false;
    after = next->after;
    return true;
}

void ParameterCommand::redo() {
    if (done) {
        done = false;
        return;
    }
    scene->restoreValues(nodeId, after);
    emit scene->changed();
}

void ParameterCommand::undo() {
    scene->restoreValues(nodeId, before);
    emit scene->changed();
}

DisableCommand::DisableCommand(GraphScene* scene, const QString& id, bool disabled)
    : QUndoCommand((disabled ? tr("Disable %1") : tr("Enable %1")).arg(id)),
      scene(scene),
      nodeId(id),
      disabled(disabled) {}

void DisableCommand::redo() {
    if (done) {
        done = false;
        return;
    }
    scene->applyDisabled(nodeId, disabled);
    emit scene->changed();
}

void DisableCommand::undo() {
    scene->applyDisabled(nodeId, !disabled);
    emit scene->changed();
}

RenameCommand::RenameCommand(GraphScene* scene, const QString& from, const QString& to)
    : QUndoCommand(tr("Rename %1 to %2").arg(from, to)), scene(scene), from(from), to(to) {}

void RenameCommand::redo() {
    if (done) {
        done = false;
        return;
    }
    scene->applyRename(from, to, nullptr);
    emit scene->changed();
}

void RenameCommand::undo() {
    scene->applyRename(to, from, nullptr);
    emit scene->changed();
}

}  // namespace studio
