#include "GraphScene.h"

#include <QDragEnterEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>
#include <cmath>

#include "Graph.h"
#include "libsgraph/Node.h"
#include "libsgraph/Registry.h"

namespace studio {

namespace {
constexpr qreal portRadius = 6;
constexpr qreal portSpacing = 22;
constexpr qreal headerHeight = 38;

QString portTitle(const QString& connection) {
    return connection.mid(1, connection.indexOf('(') - 1);
}

// The title and description of a port from the node's configuration.
QPair<QString, QString> portInfo(libsgraph::Node* node, const QString& connection, bool input) {
    const QString name = portTitle(connection);
    for (const libsgraph::NodeBlock& block : node->configuration()) {
        const QVariantMap info = (input ? block.inputInfo : block.outputInfo).value(name).toMap();
        if (!info.isEmpty())
            return {info.value("name").toString(), info.value("description").toString()};
    }
    return {name, QString()};
}
}  // namespace

PortItem::PortItem(NodeItem* owner, const QString& connection, const QString& title, bool input)
    : QGraphicsEllipseItem(-portRadius, -portRadius, 2 * portRadius, 2 * portRadius, owner),
      node(owner),
      text(connection),
      input(input) {
    setBrush(input ? QColor(70, 130, 180) : QColor(60, 160, 90));
    setPen(QPen(Qt::black, 1));
    setCursor(Qt::CrossCursor);
    setAcceptHoverEvents(true);
    auto* label = new QGraphicsSimpleTextItem(title, this);
    QFont font = label->font();
    font.setPointSizeF(8);
    label->setFont(font);
    const QRectF box = label->boundingRect();
    label->setPos(input ? portRadius + 3 : -portRadius - 3 - box.width(), -box.height() / 2);
}

NodeItem::NodeItem(libsgraph::Node* node, const QString& id, const QString& title)
    : graphNode(node), nodeId(id), title(title) {
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setZValue(1);
    const QStringList inputs = host::Graph::portsOf(node, '1');
    const QStringList outputs = host::Graph::portsOf(node, '2');
    QFontMetricsF metrics{QFont()};
    QFont small;
    small.setPointSizeF(8);
    QFontMetricsF portMetrics{small};
    // Wide enough for the longest input label beside the longest output label.
    qreal inputWidth = 0, outputWidth = 0;
    for (const QString& port : inputs)
        inputWidth =
            std::max(inputWidth, portMetrics.horizontalAdvance(portInfo(node, port, true).first));
    for (const QString& port : outputs)
        outputWidth =
            std::max(outputWidth, portMetrics.horizontalAdvance(portInfo(node, port, false).first));
    width = std::max<qreal>({180, metrics.horizontalAdvance(title) + 24,
                             inputWidth + outputWidth + 2 * portRadius + 30});
    const int rows = std::max(inputs.size(), outputs.size());
    // Below the ports: the state line and the progress bar.
    height = headerHeight + std::max(1, rows) * portSpacing + 30;
    for (int i = 0; i < inputs.size(); ++i) {
        const auto info = portInfo(node, inputs[i], true);
        auto* port = new PortItem(this, inputs[i], info.first, true);
        port->setPos(0, headerHeight + portSpacing * (i + 0.5));
        port->setToolTip(
            "<b>" + info.first.toHtmlEscaped() + "</b> " + inputs[i].toHtmlEscaped() +
            (info.second.isEmpty() ? QString() : "<br>" + info.second.toHtmlEscaped()));
        portItems << port;
    }
    for (int i = 0; i < outputs.size(); ++i) {
        const auto info = portInfo(node, outputs[i], false);
        auto* port = new PortItem(this, outputs[i], info.first, false);
        port->setPos(width, headerHeight + portSpacing * (i + 0.5));
        port->setToolTip(
            "<b>" + info.first.toHtmlEscaped() + "</b> " + outputs[i].toHtmlEscaped() +
            (info.second.isEmpty() ? QString() : "<br>" + info.second.toHtmlEscaped()));
        portItems << port;
    }
}

QRectF NodeItem::boundingRect() const {
    return QRectF(-2, -2, width + 4, height + 4);
}

void NodeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const QRectF box(0, 0, width, height);
    QColor frame(90, 90, 90);
    if (state == QLatin1String("error"))
        frame = QColor(200, 40, 40);
    else if (state == QLatin1String("done"))
        frame = QColor(40, 150, 60);
    else if (state == QLatin1String("running"))
        frame = QColor(40, 110, 200);
    else if (state == QLatin1String("info") || state == QLatin1String("stopped"))
        frame = QColor(200, 140, 20);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(isSelected() ? QColor(255, 140, 0) : frame, isSelected() ? 3 : 2));
    painter->setBrush(disabledLook ? QColor(225, 225, 225) : QColor(250, 250, 245));
    painter->drawRoundedRect(box, 6, 6);
    painter->setBrush(disabledLook ? QColor(190, 190, 190) : QColor(225, 232, 242));
    painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(QRectF(1, 1, width - 2, headerHeight - 4), 5, 5);
    painter->setPen(Qt::black);
    QFont bold = painter->font();
    bold.setBold(true);
    painter->setFont(bold);
    painter->drawText(QRectF(8, 2, width - 16, 18), Qt::AlignLeft | Qt::AlignVCenter, nodeId);
    QFont small = painter->font();
    small.setBold(false);
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter->setFont(small);
    painter->setPen(QColor(70, 70, 70));
    painter->drawText(QRectF(8, 18, width - 16, 16), Qt::AlignLeft | Qt::AlignVCenter,
                      title + (disabledLook ? " (disabled)" : QString()));
    if (!state.isEmpty()) {
        // Progress bar and state along the bottom edge.
        const QRectF bar(8, height - 12, width - 16, 6);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(220, 220, 220));
        painter->drawRect(bar);
        painter->setBrush(frame);
        painter->drawRect(
            QRectF(bar.topLeft(),
                   QSizeF(bar.width() * std::clamp(progressValue, 0.0, 1.0), bar.height())));
        painter->setPen(frame);
        const QString text = resultOrigin.isEmpty() ? state : state + ", " + resultOrigin;
        painter->drawText(QRectF(8, height - 28, width - 16, 14), Qt::AlignRight | Qt::AlignVCenter,
                          text);
    }
}

PortItem* NodeItem::port(const QString& connection) const {
    for (PortItem* p : portItems)
        if (p->connection() == connection)
            return p;
    return nullptr;
}

void NodeItem::setRunState(const QString& newState, double progress, const QString& origin) {
    state = newState;
    // Nodes that finish without reporting progress (visualizers) are complete too.
    progressValue = newState == QLatin1String("done") ? 1.0 : progress;
    resultOrigin = origin;
    setToolTip(state.isEmpty() ? QString() : nodeId + ": " + state);
    update();
}

void NodeItem::setDisabledLook(bool disabled) {
    disabledLook = disabled;
    update();
}

QVariant NodeItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemPositionHasChanged)
        emit moved();
    return QGraphicsObject::itemChange(change, value);
}

EdgeItem::EdgeItem(libsgraph::Edge* edge, PortItem* from, PortItem* to)
    : graphEdge(edge), source(from), sink(to) {
    setFlag(ItemIsSelectable);
    setZValue(0);
    setPen(QPen(QColor(60, 60, 60), 2));
    setToolTip(from->connection() + " -> " + to->connection());
    updatePath();
}

void EdgeItem::updatePath() {
    const QPointF a = source->anchor(), b = sink->anchor();
    const qreal bend = std::max<qreal>(40, std::abs(b.x() - a.x()) / 2);
    QPainterPath path(a);
    path.cubicTo(a + QPointF(bend, 0), b - QPointF(bend, 0), b);
    setPath(path);
    setPen(QPen(isSelected() ? QColor(255, 140, 0) : QColor(60, 60, 60), isSelected() ? 3 : 2));
}

GraphScene::GraphScene(QObject* parent) : QGraphicsScene(parent) {
    setBackgroundBrush(QColor(246, 247, 250));
    connect(this, &QGraphicsScene::selectionChanged, this, &GraphScene::selectionChanged);
}

void GraphScene::clearItems() {
    dragFrom = nullptr;
    dragLine = nullptr;
    // Items go in any order: no selection reports about half-deleted ones.
    const QSignalBlocker quiet(this);
    clear();
    nodeItems.clear();
    edgeItems.clear();
}

void GraphScene::setGraph(host::Graph* graph) {
    clearItems();
    current = graph;
    if (!graph)
        return;
    // Nodes without a stored place go in columns by their depth along the edges.
    QHash<const libsgraph::Node*, int> depth;
    for (int pass = 0; pass < graph->nodes().size(); ++pass)
        for (const libsgraph::Edge* edge : graph->edgeList())
            depth[edge->sink] = std::max(depth.value(edge->sink), depth.value(edge->source) + 1);
    QHash<int, int> perColumn;
    for (int i = 0; i < graph->nodes().size(); ++i) {
        host::GraphNode& entry = graph->nodes()[i];
        if (!entry.placed) {
            const int column = depth.value(entry.node);
            entry.position = QPointF(column * 260, perColumn[column]++ * 140);
        }
        createItem(i);
    }
    for (libsgraph::Edge* edge : graph->edgeList())
        createEdge(edge);
    setSceneRect(itemsBoundingRect().adjusted(-200, -200, 400, 400));
}

NodeItem* GraphScene::createItem(int index) {
    host::GraphNode& entry = current->nodes()[index];
    const libsgraph::FactoryInfo* info =
        libsgraph::AbstractMetaNode::instance().find(entry.className);
    auto* item = new NodeItem(entry.node, entry.id, info ? info->displayName : entry.className);
    item->setPos(entry.position);
    item->setDisabledLook(entry.disabled);
    addItem(item);
    nodeItems.insert(entry.node, item);
    connect(item, &NodeItem::moved, this, [this, item] {
        for (EdgeItem* edge : qAsConst(edgeItems))
            if (edge->from()->owner() == item || edge->to()->owner() == item)
                edge->updatePath();
    });
    return item;
}

EdgeItem* GraphScene::createEdge(libsgraph::Edge* edge) {
    NodeItem* from = nodeItems.value(edge->source);
    NodeItem* to = nodeItems.value(edge->sink);
    PortItem* out = from ? from->port(edge->signal) : nullptr;
    PortItem* in = to ? to->port(edge->slot) : nullptr;
    if (!out || !in)
        return nullptr;
    auto* item = new EdgeItem(edge, out, in);
    addItem(item);
    edgeItems << item;
    return item;
}

NodeItem* GraphScene::addNode(const QString& className, const QPointF& at) {
    if (!current || !editable)
        return nullptr;
    try {
        host::GraphNode& entry = current->addNode(className);
        entry.position = at;
        entry.placed = true;
    } catch (const std::exception& e) {
        emit refused(QString::fromUtf8(e.what()));
        return nullptr;
    }
    NodeItem* item = createItem(current->nodes().size() - 1);
    emit changed();
    return item;
}

EdgeItem* GraphScene::connectPorts(PortItem* output, PortItem* input) {
    if (!current || !editable || !output || !input)
        return nullptr;
    if (output->isInput() == input->isInput()) {
        emit refused("connect an output (right side) to an input (left side)");
        return nullptr;
    }
    if (output->isInput())
        std::swap(output, input);
    QString reason;
    libsgraph::Edge* edge =
        current->connectNodes(output->owner()->node(), output->connection(), input->owner()->node(),
                              input->connection(), &reason);
    if (!edge) {
        emit refused(output->owner()->id() + " -> " + input->owner()->id() + ": " + reason);
        return nullptr;
    }
    EdgeItem* item = createEdge(edge);
    emit changed();
    return item;
}

void GraphScene::removeEdge(EdgeItem* item) {
    edgeItems.removeOne(item);
    current->disconnectEdge(item->edge());
    removeItem(item);
    delete item;
    emit changed();
}

void GraphScene::removeNode(NodeItem* item) {
    for (EdgeItem* edge : QList<EdgeItem*>(edgeItems))
        if (edge->from()->owner() == item || edge->to()->owner() == item) {
            edgeItems.removeOne(edge);
            removeItem(edge);
            delete edge;
        }
    nodeItems.remove(item->node());
    libsgraph::Node* node = item->node();
    removeItem(item);
    delete item;
    current->removeNode(node);  // disconnects its edges through the wiring path
    emit changed();
}

void GraphScene::deleteSelection() {
    if (!editable)
        return;
    const QList<QGraphicsItem*> selected = selectedItems();
    for (QGraphicsItem* item : selected)
        if (item->type() == EdgeItem::Type)
            removeEdge(static_cast<EdgeItem*>(item));
    for (QGraphicsItem* item : selectedItems())
        if (item->type() == NodeItem::Type)
            removeNode(static_cast<NodeItem*>(item));
}

void GraphScene::setEditable(bool on) {
    editable = on;
    for (NodeItem* item : qAsConst(nodeItems))
        item->setFlag(QGraphicsItem::ItemIsMovable, on);
}

void GraphScene::storePositions() {
    if (!current)
        return;
    for (host::GraphNode& entry : current->nodes())
        if (NodeItem* item = nodeItems.value(entry.node)) {
            entry.position = item->pos();
            entry.placed = true;
        }
}

PortItem* GraphScene::portAt(const QPointF& scenePos) const {
    for (QGraphicsItem* item : items(QRectF(scenePos - QPointF(4, 4), QSizeF(8, 8))))
        if (item->type() == PortItem::Type)
            return static_cast<PortItem*>(item);
    return nullptr;
}

void GraphScene::selectionChanged() {
    for (EdgeItem* edge : qAsConst(edgeItems))
        edge->updatePath();
    for (QGraphicsItem* item : selectedItems())
        if (item->type() == NodeItem::Type) {
            emit nodeSelected(static_cast<NodeItem*>(item)->node());
            return;
        }
    emit nodeSelected(nullptr);
}

void GraphScene::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (editable && event->button() == Qt::LeftButton)
        if (PortItem* port = portAt(event->scenePos())) {
            dragFrom = port;
            dragLine = addLine(QLineF(port->anchor(), event->scenePos()),
                               QPen(QColor(255, 140, 0), 2, Qt::DashLine));
            event->accept();
            return;
        }
    QGraphicsScene::mousePressEvent(event);
}

void GraphScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (dragLine) {
        dragLine->setLine(QLineF(dragFrom->anchor(), event->scenePos()));
        event->accept();
        return;
    }
    QGraphicsScene::mouseMoveEvent(event);
}

void GraphScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    if (dragLine) {
        removeItem(dragLine);
        delete dragLine;
        dragLine = nullptr;
        PortItem* from = dragFrom;
        dragFrom = nullptr;
        PortItem* to = portAt(event->scenePos());
        if (to && to != from && to->owner() != from->owner())
            connectPorts(from, to);
        event->accept();
        return;
    }
    QGraphicsScene::mouseReleaseEvent(event);
}

GraphView::GraphView(GraphScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent), graphScene(scene) {
    setRenderHint(QPainter::Antialiasing);
    setDragMode(QGraphicsView::RubberBandDrag);
    setAcceptDrops(true);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
}

void GraphView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        graphScene->deleteSelection();
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void GraphView::wheelEvent(QWheelEvent* event) {
    const double factor = std::pow(1.0015, event->angleDelta().y());
    scale(factor, factor);
    event->accept();
}

void GraphView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(nodeClassMimeType))
        event->acceptProposedAction();
}

void GraphView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(nodeClassMimeType))
        event->acceptProposedAction();
}

void GraphView::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(nodeClassMimeType))
        return;
    const QString className = QString::fromUtf8(event->mimeData()->data(nodeClassMimeType));
    graphScene->addNode(className, mapToScene(event->pos()));
    event->acceptProposedAction();
}

}  // namespace studio
