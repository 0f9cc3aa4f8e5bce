#pragma once

#include <QHash>
#include <QPair>
#include <QPointF>
#include <QString>
#include <QUndoCommand>
#include <QVariant>
#include <QVector>

namespace libsgraph {
class Node;
}

namespace studio {

class GraphScene;

// A node's parameter values in the order its descriptors list them (a choice may reveal
// the keys after it, so the order matters when they are given back).
using NodeValues = QVector<QPair<QString, QVariant>>;

// Everything needed to create a node again after it was deleted: commands refer to nodes
// by id because a deleted node is gone and its replacement is a new object.
struct NodeState {
    QString id;
    QString className;
    NodeValues values;
    QPointF position;
    bool disabled = false;
    QString exportPath;
};

struct EdgeRef {
    QString source, signal, sink, slot;
    bool operator==(const EdgeRef& o) const {
        return source == o.source && signal == o.signal && sink == o.sink && slot == o.slot;
    }
};

// The values a node shows now (buttons, labels and titles left out).
NodeValues valuesOf(libsgraph::Node* node);
// Gives `values` to the node through valueChanged, in the node's order, rereading its list
// after every change; values of keys the node does not list (any more) are left out.
void applyValues(libsgraph::Node* node, const NodeValues& values);

// The edits below are all done once by the scene before they are pushed (the scene checks
// them against the graph first); the first redo() therefore does nothing.

// Adds nodes and edges (or removes them, `adding` false). Removing takes the edges first,
// adding the nodes first.
class StructureCommand : public QUndoCommand {
public:
    StructureCommand(GraphScene* scene, const QVector<NodeState>& nodes,
                     const QVector<EdgeRef>& edges, bool adding, const QString& text);
    void redo() override;
    void undo() override;
    // The stored place of node `id` (a node placed after it was added).
    void setPosition(const QString& id, const QPointF& position);

private:
    void add();
    void remove();

    GraphScene* scene;
    QVector<NodeState> nodes;
    QVector<EdgeRef> edges;
    bool adding;
    bool done = true;
};

class MoveCommand : public QUndoCommand {
public:
    // id -> (from, to)
    MoveCommand(GraphScene* scene, const QHash<QString, QPair<QPointF, QPointF>>& moves);
    void redo() override;
    void undo() override;

private:
    GraphScene* scene;
    QHash<QString, QPair<QPointF, QPointF>> moves;
    bool done = true;
};

// Parameter edits of one node. Edits of the same key in a row (typing, spinning) are one
// step.
class ParameterCommand : public QUndoCommand {
public:
    ParameterCommand(GraphScene* scene, const QString& id, const NodeValues& before,
                     const NodeValues& after);
    void redo() override;
    void undo() override;
    int id() const override { return 1; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    // The keys whose values differ between before and after.
    QStringList changedKeys() const;

    GraphScene* scene;
    QString nodeId;
    NodeValues before, after;
    bool done = true;
};

class DisableCommand : public QUndoCommand {
public:
    DisableCommand(GraphScene* scene, const QString& id, bool disabled);
    void redo() override;
    void undo() override;

private:
    GraphScene* scene;
    QString nodeId;
    bool disabled;
    bool done = true;
};

class RenameCommand : public QUndoCommand {
public:
    RenameCommand(GraphScene* scene, const QString& from, const QString& to);
    void redo() override;
    void undo() override;

private:
    GraphScene* scene;
    QString from, to;
    bool done = true;
};

}  // namespace studio
