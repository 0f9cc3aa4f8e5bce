#pragma once

#include <QGraphicsItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHash>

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
// progress bar.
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

signals:
    void moved();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    libsgraph::Node* graphNode;
    QString nodeId;
    QString title;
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
// and cycles; the reason is reported with `refused`.
class GraphScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit GraphScene(QObject* parent = nullptr);

    // Shows `graph` (not owned); nodes without a position are laid out in columns by
    // their depth in the graph.
    void setGraph(host::Graph* graph);
    host::Graph* graph() const { return current; }

    NodeItem* addNode(const QString& className, const QPointF& at);
    NodeItem* itemFor(const libsgraph::Node* node) const { return nodeItems.value(node); }
    QList<NodeItem*> nodes() const { return nodeItems.values(); }
    QList<EdgeItem*> edges() const { return edgeItems; }
    // Connects through the graph; returns the edge item, or null after `refused`.
    EdgeItem* connectPorts(PortItem* output, PortItem* input);
    // Deletes the selected edges, then the selected nodes with their edges.
    void deleteSelection();
    void removeNode(NodeItem* item);
    void removeEdge(EdgeItem* item);
    // While a graph runs nothing may be edited.
    void setEditable(bool editable);
    bool isEditable() const { return editable; }
    // Copies the item positions into the graph (for saving).
    void storePositions();

signals:
    void refused(QString reason);
    void changed();
    void nodeSelected(libsgraph::Node* node);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    NodeItem* createItem(int index);
    EdgeItem* createEdge(libsgraph::Edge* edge);
    PortItem* portAt(const QPointF& scenePos) const;
    void selectionChanged();
    void clearItems();

    host::Graph* current = nullptr;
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
