#pragma once

#include <QGraphicsItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHash>
#include <QPointer>

#include "GraphCommands.h"

class QMenu;
class QUndoStack;

namespace host {
class Graph;
}
namespace libsgraph {
class Edge;
class Node;
}  // namespace libsgraph

namespace studio {

class NodeItem;

// An input (left side) or output (right side) of a node box. The tooltip is the port's
// description from the node's configuration.
class PortItem : public QGraphicsEllipseItem {
public:
    enum { Type = UserType + 1 };
    PortItem(NodeItem* owner, const QString& connection, const QString& title, bool input);
    int type() const override { return Type; }
    NodeItem* owner() const { return node; }
    const QString& connection() const { return text; }
    bool isInput() const { return input; }
    // Where edges attach, in scene coordinates.
    QPointF anchor() const { return mapToScene(rect().center()); }

private:
    NodeItem* node;
    QString text;
    bool input;
};

// A node as a box: its id and class, the ports, and while a graph runs its state and a
// progress bar. A failed node has a red header and its message on the box; the whole
// message is in its tooltip.
class NodeItem : public QGraphicsObject {
    Q_OBJECT
public:
    enum { Type = UserType + 2 };
    NodeItem(libsgraph::Node* node, const QString& id, const QString& title);
    int type() const override { return Type; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    libsgraph::Node* node() const { return graphNode; }
    QString id() const { return nodeId; }
    PortItem* port(const QString& connection) const;
    QList<PortItem*> ports() const { return portItems; }
    // Run state: the runner's state name ("running", "done", "error", ...), progress
    // from 0 to 1 and where the result came from ("cached", "computed" or empty).
    void setRunState(const QString& state, double progress, const QString& origin);
    QString runState() const { return state; }
    double runProgress() const { return progressValue; }
    QString origin() const { return resultOrigin; }
    void setDisabledLook(bool disabled);
    void setId(const QString& id);
    // The last error (or ending information) the node reported in this run.
    QString message() const { return messageText; }
    // The window the node showed last (visualizers); null before.
    QWidget* window() const { return shownWindow; }
    void setWindow(QWidget* window) { shownWindow = window; }

signals:
    void moved();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    void noteMessage(const QString& kind, const QString& text);
    void updateToolTip();

    libsgraph::Node* graphNode;
    QString nodeId;
    QString title;
    QString messageText;
    QPointer<QWidget> shownWindow;
    QList<PortItem*> portItems;
    qreal width = 180;
    qreal height = 60;
    QString state;
    double progressValue = 0;
    QString resultOrigin;
    bool disabledLook = false;
};

// A connection drawn from an output port to an input port.
class EdgeItem : public QGraphicsPathItem {
public:
    enum { Type = UserType + 3 };
    EdgeItem(libsgraph::Edge* edge, PortItem* from, PortItem* to);
    int type() const override { return Type; }
    void updatePath();
    libsgraph::Edge* edge() const { return graphEdge; }
    PortItem* from() const { return source; }
    PortItem* to() const { return sink; }

private:
    libsgraph::Edge* graphEdge;
    PortItem* source;
    PortItem* sink;
};

// The graph on a graphics scene. Every change goes through host::Graph (the wiring path
// of every host): a drag from a port onto a port of the other direction asks
// Graph::connectNodes, which refuses what canConnect refuses, a second feed of an input
// and cycles; the reason is reported with `refused`. Every edit is a command on the
// scene's undo stack; the stack is emptied when another graph is shown.
class GraphScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit GraphScene(QObject* parent = nullptr);

    // Shows `graph` (not owned); nodes without a position are laid out in columns by
    // their depth in the graph.
    void setGraph(host::Graph* graph);
    host::Graph* graph() const { return current; }

    NodeItem* addNode(const QString& className, const QPointF& at);
    // Adds a node at the first place near `near` where it covers no other node.
    NodeItem* addNodeAtFreePlace(const QString& className, const QPointF& near);
    NodeItem* itemFor(const libsgraph::Node* node) const { return nodeItems.value(node); }
    NodeItem* itemById(const QString& id) const;
    QList<NodeItem*> nodes() const { return nodeItems.values(); }
    QList<EdgeItem*> edges() const { return edgeItems; }
    // Connects through the graph; returns the edge item, or null after `refused`.
    EdgeItem* connectPorts(PortItem* output, PortItem* input);
    // Deletes the selected edges, then the selected nodes with their edges.
    void deleteSelection();
    void removeNode(NodeItem* item);
    void removeEdge(EdgeItem* item);
    void setNodeDisabled(NodeItem* item, bool disabled);
    // Gives the node another id; refuses an empty or taken one (`refused`).
    bool renameNode(NodeItem* item, const QString& id);
    // While a graph runs nothing may be edited.
    void setEditable(bool editable);
    bool isEditable() const { return editable; }
    // Copies the item positions into the graph (for saving).
    void storePositions();

    QUndoStack* undoStack() const { return stack; }
    // Records an edit of the node's parameters made outside the scene (the parameter
    // panel), as one undo step against the values the scene saw last.
    void recordParameterEdit(libsgraph::Node* node);

    // The selected nodes with their values, and the edges among them, to the clipboard.
    void copySelection();
    void cutSelection();
    // Adds the clipboard's nodes beside the copied ones, with new ids; they are selected.
    void paste();
    // Copy and paste in one, leaving the clipboard alone.
    void duplicateSelection();
    void selectAll();
    // Whether the clipboard holds nodes to paste.
    static bool canPaste();
    // The context menus (the caller owns them): a node's (run from here, open editor,
    // show window, disable, rename, delete) and an edge's (delete).
    QMenu* nodeMenu(NodeItem* item);
    QMenu* edgeMenu(EdgeItem* item);

    // For the undo commands: edits without a command of their own.
    NodeItem* insertNode(const NodeState& state);
    NodeState captureNode(const QString& id) const;
    void eraseNode(const QString& id);
    EdgeItem* insertEdge(const EdgeRef& edge, QString* reason);
    void eraseEdge(const EdgeRef& edge);
    void placeNode(const QString& id, const QPointF& position);
    void restoreValues(const QString& id, const NodeValues& values);
    void applyDisabled(const QString& id, bool disabled);
    bool applyRename(const QString& from, const QString& to, QString* reason);

    // MIME type of copied nodes on the clipboard.
    static constexpr const char* nodesMimeType = "application/x-sgraph-nodes";

signals:
    void refused(QString reason);
    void changed();
    void nodeSelected(libsgraph::Node* node);
    // A node item was made (added, pasted, or back by an undo): its node is new.
    void nodeAdded(NodeItem* item);
    // The values of a node were given back by an undo or redo.
    void valuesRestored(libsgraph::Node* node);
    // A failed node was clicked: its message.
    void messageShown(QString text);
    // Asked from a node's context menu; the window runs the graph.
    void runFromRequested(libsgraph::Node* node);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    NodeItem* createItem(int index);
    EdgeItem* createEdge(libsgraph::Edge* edge);
    PortItem* portAt(const QPointF& scenePos) const;
    void selectionChanged();
    void clearItems();
    // The nodes and inner edges of the selection, as text for the clipboard.
    QByteArray selectionText() const;
    // Adds the nodes of `text` (as selectionText writes it) with new ids.
    void pasteText(const QByteArray& text, const QString& commandText);
    // A free place for a box of `size` near `near`, other than where `ignore` is.
    QPointF freePlace(const QPointF& near, const QSizeF& size, const QGraphicsItem* ignore) const;
    void deleteItems(const QString& commandText);
    void growSceneRect();

    host::Graph* current = nullptr;
    QUndoStack* stack = nullptr;
    // Values of each node as last recorded (by id), for parameter undo steps.
    QHash<QString, NodeValues> knownValues;
    // Item places when a drag began, for the move undo step.
    QHash<QString, QPointF> pressPositions;
    // Consecutive pastes of the same nodes step further down and right.
    QByteArray lastPasted;
    int pasteCount = 0;
    QHash<const libsgraph::Node*, NodeItem*> nodeItems;
    QList<EdgeItem*> edgeItems;
    PortItem* dragFrom = nullptr;
    QGraphicsLineItem* dragLine = nullptr;
    bool editable = true;
};

// The canvas: zoom with the wheel, Delete removes the selection.
class GraphView : public QGraphicsView {
    Q_OBJECT
public:
    explicit GraphView(GraphScene* scene, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    GraphScene* graphScene;
};

// MIME type of a node class dragged from the palette.
constexpr const char* nodeClassMimeType = "application/x-sgraph-node-class";

}  // namespace studio
