#include "GraphScene.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QToolTip>
#include <QUndoStack>
#include <QWheelEvent>
#include <cmath>
#include <memory>

#include "Graph.h"
#include "libsgraph/GraphCheck.h"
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
    // The runner logs the messages; the box keeps the one that ended the node's run.
    connect(node, &libsgraph::Node::error, this,
            [this](const QString& text) { noteMessage("error", text); });
    connect(node, &libsgraph::Node::info, this,
            [this](const QString& text) { noteMessage("info", text); });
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
    painter->setPen(QPen(isSelected() ? QColor(255, 140, 0) : frame,
                         isSelected() || state == QLatin1String("error") ? 3 : 2));
    painter->setBrush(disabledLook ? QColor(225, 225, 225) : QColor(250, 250, 245));
    painter->drawRoundedRect(box, 6, 6);
    const bool failed = state == QLatin1String("error");
    // A failed node must stand out in a fitted view of a large graph: a red header.
    painter->setBrush(failed         ? QColor(240, 190, 190)
                      : disabledLook ? QColor(190, 190, 190)
                                     : QColor(225, 232, 242));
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
        const QRectF line(8, height - 28, width - 16, 14);
        if (!messageText.isEmpty() &&
            (state == QLatin1String("error") || state == QLatin1String("info"))) {
            // As much of the message as fits; the tooltip and a click give all of it.
            const QString text = painter->fontMetrics().elidedText(
                state + ": " + messageText, Qt::ElideRight, int(line.width()));
            painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, text);
        } else {
            const QString text = resultOrigin.isEmpty() ? state : state + ", " + resultOrigin;
            painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter, text);
        }
    }
}

void NodeItem::noteMessage(const QString& kind, const QString& text) {
    // An error outranks an information that came before or after it.
    if (kind == QLatin1String("info") && !messageText.isEmpty() && state == QLatin1String("error"))
        return;
    messageText = text;
    updateToolTip();
    update();
}

void NodeItem::updateToolTip() {
    QString tip = state.isEmpty() ? QString() : nodeId + ": " + state;
    if (!tip.isEmpty() && !messageText.isEmpty())
        tip += "\n" + messageText;
    setToolTip(tip);
}

void NodeItem::setId(const QString& id) {
    nodeId = id;
    updateToolTip();
    update();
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
    // A new run starts with every state cleared: the last run's message goes too.
    if (state.isEmpty())
        messageText.clear();
    updateToolTip();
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
    stack = new QUndoStack(this);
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
    // The commands name nodes of the graph shown so far.
    stack->clear();
    knownValues.clear();
    pressPositions.clear();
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
        knownValues.insert(entry.id, valuesOf(entry.node));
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
    item->setFlag(QGraphicsItem::ItemIsMovable, editable);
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

NodeItem* GraphScene::itemById(const QString& id) const {
    for (NodeItem* item : nodeItems)
        if (item->id() == id)
            return item;
    return nullptr;
}

namespace {
EdgeRef refOf(const EdgeItem* item) {
    return {item->from()->owner()->id(), item->edge()->signal, item->to()->owner()->id(),
            item->edge()->slot};
}
}  // namespace

NodeItem* GraphScene::insertNode(const NodeState& state) {
    host::GraphNode* entry = nullptr;
    try {
        entry = &current->addNode(state.className, state.id);
    } catch (const std::exception& e) {
        emit refused(QString::fromUtf8(e.what()));
        return nullptr;
    }
    entry->position = state.position;
    entry->placed = true;
    entry->exportPath = state.exportPath;
    libsgraph::Node* node = entry->node;
    const int index = current->nodes().size() - 1;
    applyValues(node, state.values);
    if (state.disabled)
        current->setDisabled(index, true);
    NodeItem* item = createItem(index);
    knownValues.insert(current->nodes()[index].id, valuesOf(node));
    growSceneRect();
    emit nodeAdded(item);
    return item;
}

NodeState GraphScene::captureNode(const QString& id) const {
    NodeState state;
    NodeItem* item = itemById(id);
    const int index = item ? current->indexOf(item->node()) : -1;
    if (index < 0)
        return state;
    const host::GraphNode& entry = current->nodes()[index];
    state.id = entry.id;
    state.className = entry.className;
    state.values = valuesOf(entry.node);
    state.position = item->pos();
    state.disabled = entry.disabled;
    state.exportPath = entry.exportPath;
    return state;
}

void GraphScene::eraseNode(const QString& id) {
    NodeItem* item = itemById(id);
    if (!item)
        return;
    for (EdgeItem* edge : QList<EdgeItem*>(edgeItems))
        if (edge->from()->owner() == item || edge->to()->owner() == item) {
            edgeItems.removeOne(edge);
            removeItem(edge);
            delete edge;
        }
    nodeItems.remove(item->node());
    knownValues.remove(id);
    pressPositions.remove(id);
    libsgraph::Node* node = item->node();
    removeItem(item);
    delete item;
    current->removeNode(node);  // disconnects its edges through the wiring path
}

EdgeItem* GraphScene::insertEdge(const EdgeRef& ref, QString* reason) {
    NodeItem* from = itemById(ref.source);
    NodeItem* to = itemById(ref.sink);
    if (!from || !to) {
        if (reason)
            *reason = tr("the nodes are not in this graph");
        return nullptr;
    }
    libsgraph::Edge* edge =
        current->connectNodes(from->node(), ref.signal, to->node(), ref.slot, reason);
    return edge ? createEdge(edge) : nullptr;
}

void GraphScene::eraseEdge(const EdgeRef& ref) {
    for (EdgeItem* item : qAsConst(edgeItems))
        if (refOf(item) == ref) {
            edgeItems.removeOne(item);
            current->disconnectEdge(item->edge());
            removeItem(item);
            delete item;
            return;
        }
}

void GraphScene::placeNode(const QString& id, const QPointF& position) {
    if (NodeItem* item = itemById(id))
        item->setPos(position);
    growSceneRect();
}

void GraphScene::growSceneRect() {
    // The scene rect is set when a graph is shown; nodes added or moved beyond it could not
    // be scrolled to. It only grows, so that the view does not jump while editing.
    setSceneRect(sceneRect().united(itemsBoundingRect().adjusted(-200, -200, 200, 200)));
}

void GraphScene::restoreValues(const QString& id, const NodeValues& values) {
    NodeItem* item = itemById(id);
    if (!item)
        return;
    applyValues(item->node(), values);
    knownValues.insert(id, valuesOf(item->node()));
    emit valuesRestored(item->node());
}

void GraphScene::applyDisabled(const QString& id, bool disabled) {
    NodeItem* item = itemById(id);
    const int index = item ? current->indexOf(item->node()) : -1;
    if (index < 0)
        return;
    current->setDisabled(index, disabled);
    item->setDisabledLook(disabled);
}

bool GraphScene::applyRename(const QString& from, const QString& to, QString* reason) {
    NodeItem* item = itemById(from);
    const int index = item ? current->indexOf(item->node()) : -1;
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (index < 0)
        return refuse(tr("there is no node '%1'").arg(from));
    if (to.trimmed().isEmpty() || to != to.trimmed())
        return refuse(tr("a node id is a text without spaces at either end"));
    if (to != from && itemById(to))
        return refuse(tr("the id '%1' is taken").arg(to));
    host::GraphNode& entry = current->nodes()[index];
    entry.id = to;
    // The runner and the messages name nodes by these.
    entry.node->setObjectName(to);
    entry.node->hostText = to;
    item->setId(to);
    knownValues.insert(to, knownValues.take(from));
    if (pressPositions.contains(from))
        pressPositions.insert(to, pressPositions.take(from));
    emit valuesRestored(entry.node);
    return true;
}

NodeItem* GraphScene::addNode(const QString& className, const QPointF& at) {
    if (!current || !editable)
        return nullptr;
    if (!libsgraph::AbstractMetaNode::instance().find(className)) {
        emit refused(tr("unknown node class '%1'").arg(className));
        return nullptr;
    }
    NodeState state;
    state.id = current->freeId(className);
    state.className = className;
    state.position = at;
    NodeItem* item = insertNode(state);
    if (!item)
        return nullptr;
    stack->push(new StructureCommand(this, {state}, {}, true, tr("Add %1").arg(state.id)));
    emit changed();
    return item;
}

NodeItem* GraphScene::addNodeAtFreePlace(const QString& className, const QPointF& near) {
    NodeItem* item = addNode(className, near);
    if (item) {
        const QSizeF size = item->boundingRect().size();
        // The command's removal keeps the place the item has then: no update of it needed.
        item->setPos(freePlace(near - QPointF(size.width(), size.height()) / 2, size, item));
    }
    return item;
}

QPointF GraphScene::freePlace(const QPointF& near, const QSizeF& size,
                              const QGraphicsItem* ignore) const {
    constexpr qreal step = 20, margin = 20;
    constexpr int reach = 60;  // steps in every direction
    QVector<QRectF> taken;
    for (NodeItem* item : nodeItems)
        if (item != ignore)
            taken << item->sceneBoundingRect().adjusted(-margin, -margin, margin, margin);
    auto isFree = [&](const QPointF& at) {
        const QRectF box(at, size);
        for (const QRectF& rect : qAsConst(taken))
            if (rect.intersects(box))
                return false;
        return true;
    };
    // Rings of growing distance; within a ring the nearest point first.
    for (int ring = 0; ring <= reach; ++ring) {
        QPointF best;
        qreal bestDistance = -1;
        for (int dx = -ring; dx <= ring; ++dx)
            for (int dy = -ring; dy <= ring; ++dy) {
                if (std::max(std::abs(dx), std::abs(dy)) != ring)
                    continue;
                const QPointF at = near + QPointF(dx * step, dy * step);
                const qreal distance = std::hypot(dx, dy);
                if ((bestDistance < 0 || distance < bestDistance) && isFree(at)) {
                    best = at;
                    bestDistance = distance;
                }
            }
        if (bestDistance >= 0)
            return best;
    }
    // Crowded all around: below everything.
    QRectF all;
    for (const QRectF& rect : qAsConst(taken))
        all |= rect;
    return QPointF(near.x(), all.bottom() + margin);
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
    if (item)
        stack->push(new StructureCommand(
            this, {}, {refOf(item)}, true,
            tr("Connect %1 to %2").arg(output->owner()->id(), input->owner()->id())));
    emit changed();
    return item;
}

void GraphScene::removeEdge(EdgeItem* item) {
    if (!editable)
        return;
    const EdgeRef ref = refOf(item);
    eraseEdge(ref);
    stack->push(new StructureCommand(this, {}, {ref}, false,
                                     tr("Disconnect %1 from %2").arg(ref.source, ref.sink)));
    emit changed();
}

void GraphScene::removeNode(NodeItem* item) {
    if (!editable)
        return;
    clearSelection();
    item->setSelected(true);
    deleteSelection();
}

void GraphScene::deleteSelection() {
    deleteItems(QString());
}

void GraphScene::deleteItems(const QString& commandText) {
    if (!editable || !current)
        return;
    QVector<EdgeRef> edges;
    QVector<NodeState> states;
    QList<NodeItem*> selectedNodes;
    for (QGraphicsItem* item : selectedItems())
        if (item->type() == NodeItem::Type)
            selectedNodes << static_cast<NodeItem*>(item);
    for (EdgeItem* edge : qAsConst(edgeItems))
        if (edge->isSelected() || selectedNodes.contains(edge->from()->owner()) ||
            selectedNodes.contains(edge->to()->owner()))
            edges << refOf(edge);
    for (NodeItem* node : qAsConst(selectedNodes))
        states << captureNode(node->id());
    if (edges.isEmpty() && states.isEmpty())
        return;
    for (const EdgeRef& edge : qAsConst(edges))
        eraseEdge(edge);
    for (const NodeState& state : qAsConst(states))
        eraseNode(state.id);
    const QString text = !commandText.isEmpty() ? commandText
                         : states.isEmpty()     ? tr("Delete %n connection(s)", "", edges.size())
                         : states.size() == 1   ? tr("Delete %1").arg(states.first().id)
                                                : tr("Delete %n node(s)", "", states.size());
    stack->push(new StructureCommand(this, states, edges, false, text));
    emit changed();
}

void GraphScene::setNodeDisabled(NodeItem* item, bool disabled) {
    const int index = item && current ? current->indexOf(item->node()) : -1;
    if (!editable || index < 0 || current->nodes()[index].disabled == disabled)
        return;
    applyDisabled(item->id(), disabled);
    stack->push(new DisableCommand(this, item->id(), disabled));
    emit changed();
}

bool GraphScene::renameNode(NodeItem* item, const QString& id) {
    if (!editable || !item || item->id() == id)
        return false;
    const QString from = item->id();
    QString reason;
    if (!applyRename(from, id, &reason)) {
        emit refused(tr("rename %1: %2").arg(from, reason));
        return false;
    }
    stack->push(new RenameCommand(this, from, id));
    emit changed();
    return true;
}

void GraphScene::recordParameterEdit(libsgraph::Node* node) {
    NodeItem* item = itemFor(node);
    if (!item)
        return;
    const QString id = item->id();
    const NodeValues after = valuesOf(node);
    const auto known = knownValues.constFind(id);
    const bool hadBefore = known != knownValues.constEnd();
    const NodeValues before = hadBefore ? *known : NodeValues();
    knownValues.insert(id, after);
    if (hadBefore && before != after)
        stack->push(new ParameterCommand(this, id, before, after));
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

QByteArray GraphScene::selectionText() const {
    QList<NodeItem*> chosen;
    for (QGraphicsItem* item : selectedItems())
        if (item->type() == NodeItem::Type)
            chosen << static_cast<NodeItem*>(item);
    // The order of the graph, so that a paste adds them in the same order.
    std::sort(chosen.begin(), chosen.end(), [this](NodeItem* a, NodeItem* b) {
        return current->indexOf(a->node()) < current->indexOf(b->node());
    });
    QJsonArray nodes;
    for (NodeItem* item : qAsConst(chosen)) {
        const NodeState state = captureNode(item->id());
        QJsonArray values;
        for (const auto& value : state.values)
            values.append(QJsonArray{value.first, QJsonValue::fromVariant(value.second)});
        QJsonObject object{{"id", state.id},
                           {"class", state.className},
                           {"values", values},
                           {"position", QJsonArray{state.position.x(), state.position.y()}}};
        if (state.disabled)
            object.insert("disabled", true);
        nodes.append(object);
    }
    QJsonArray connections;
    for (EdgeItem* edge : edgeItems)
        if (chosen.contains(edge->from()->owner()) && chosen.contains(edge->to()->owner())) {
            const EdgeRef ref = refOf(edge);
            connections.append(QJsonObject{{"source", ref.source},
                                           {"signal", ref.signal},
                                           {"sink", ref.sink},
                                           {"slot", ref.slot}});
        }
    if (nodes.isEmpty())
        return {};
    return QJsonDocument(QJsonObject{{"nodes", nodes}, {"connections", connections}})
        .toJson(QJsonDocument::Compact);
}

void GraphScene::copySelection() {
    if (!current)
        return;
    const QByteArray text = selectionText();
    if (text.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setData(nodesMimeType, text);
    data->setText(QString::fromUtf8(text));
    QApplication::clipboard()->setMimeData(data);
}

void GraphScene::cutSelection() {
    if (!editable)
        return;
    copySelection();
    deleteItems(tr("Cut"));
}

bool GraphScene::canPaste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasFormat(nodesMimeType);
}

void GraphScene::paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (data && data->hasFormat(nodesMimeType))
        pasteText(data->data(nodesMimeType), tr("Paste"));
}

void GraphScene::duplicateSelection() {
    const QByteArray text = selectionText();
    if (!text.isEmpty())
        pasteText(text, tr("Duplicate"));
}

void GraphScene::selectAll() {
    for (QGraphicsItem* item : items())
        if (item->type() == NodeItem::Type || item->type() == EdgeItem::Type)
            item->setSelected(true);
}

void GraphScene::pasteText(const QByteArray& text, const QString& commandText) {
    if (!current || !editable)
        return;
    // The clipboard is outside input: anything that is not a node list is ignored, and
    // each node goes through the registry and each connection through the wiring checks.
    const QJsonObject root = QJsonDocument::fromJson(text).object();
    const QJsonArray nodes = root.value("nodes").toArray();
    if (nodes.isEmpty())
        return;
    pasteCount = text == lastPasted ? pasteCount + 1 : 1;
    lastPasted = text;
    const QPointF offset(40.0 * pasteCount, 40.0 * pasteCount);
    QHash<QString, QString> newIds;
    QVector<NodeState> added;
    QList<NodeItem*> items;
    for (const QJsonValue& value : nodes) {
        const QJsonObject object = value.toObject();
        const QString className = object.value("class").toString();
        if (!libsgraph::AbstractMetaNode::instance().find(className)) {
            emit refused(tr("paste: unknown node class '%1'").arg(className));
            continue;
        }
        NodeState state;
        state.className = className;
        state.id = current->freeId(className);
        const QJsonArray position = object.value("position").toArray();
        state.position = QPointF(position.at(0).toDouble(), position.at(1).toDouble()) + offset;
        state.disabled = object.value("disabled").toBool(false);
        NodeItem* item = insertNode(state);
        if (!item)
            continue;
        // The values are checked as a graph file's are (kind, choices, limits) before the
        // node gets them; what fails is reported and the node keeps its own value.
        QJsonObject config;
        for (const QJsonValue& pair : object.value("values").toArray()) {
            const QJsonArray entry = pair.toArray();
            if (entry.size() == 2 && entry[0].isString())
                config.insert(entry[0].toString(), entry[1]);
        }
        for (const libsgraph::GraphIssue& issue :
             libsgraph::applyConfig(item->node(), state.id, config, libsgraph::ConfigContext()))
            if (issue.severity == libsgraph::GraphIssue::Error)
                emit refused(tr("paste: ") + issue.text);
        knownValues.insert(state.id, valuesOf(item->node()));
        newIds.insert(object.value("id").toString(), state.id);
        added << captureNode(state.id);
        items << item;
    }
    QVector<EdgeRef> edges;
    for (const QJsonValue& value : root.value("connections").toArray()) {
        const QJsonObject object = value.toObject();
        const QString source = object.value("source").toString();
        const QString sink = object.value("sink").toString();
        if (!newIds.contains(source) || !newIds.contains(sink))
            continue;
        const EdgeRef ref{newIds.value(source), object.value("signal").toString(),
                          newIds.value(sink), object.value("slot").toString()};
        QString reason;
        if (EdgeItem* edge = insertEdge(ref, &reason))
            edges << refOf(edge);
        else
            emit refused(tr("paste: %1 -> %2: %3").arg(ref.source, ref.sink, reason));
    }
    if (added.isEmpty())
        return;
    stack->push(new StructureCommand(this, added, edges, true, commandText));
    clearSelection();
    for (NodeItem* item : qAsConst(items))
        item->setSelected(true);
    emit changed();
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
            auto* node = static_cast<NodeItem*>(item);
            // The parameter panel edits this node next: the values its undo steps start from.
            knownValues.insert(node->id(), valuesOf(node->node()));
            emit nodeSelected(node->node());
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
    if (event->button() != Qt::LeftButton)
        return;
    pressPositions.clear();
    for (QGraphicsItem* item : selectedItems())
        if (item->type() == NodeItem::Type)
            pressPositions.insert(static_cast<NodeItem*>(item)->id(), item->pos());
    // A click on a failed node shows its message where the user looks.
    for (QGraphicsItem* item : items(event->scenePos()))
        if (item->type() == NodeItem::Type) {
            auto* node = static_cast<NodeItem*>(item);
            if (!node->message().isEmpty()) {
                QToolTip::showText(event->screenPos(), node->toolTip());
                emit messageShown(node->id() + ": " + node->message());
            }
            break;
        }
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
    QHash<QString, QPair<QPointF, QPointF>> moves;
    for (auto it = pressPositions.constBegin(); it != pressPositions.constEnd(); ++it)
        if (NodeItem* item = itemById(it.key()))
            if (item->pos() != it.value())
                moves.insert(it.key(), {it.value(), item->pos()});
    pressPositions.clear();
    if (!moves.isEmpty() && editable) {
        growSceneRect();
        stack->push(new MoveCommand(this, moves));
        emit changed();
    }
}

QMenu* GraphScene::nodeMenu(NodeItem* item) {
    auto* menu = new QMenu;
    const int index = current ? current->indexOf(item->node()) : -1;
    if (index < 0)
        return menu;
    libsgraph::Node* node = item->node();
    const QString id = item->id();
    QAction* run = menu->addAction(tr("&Run from here"), this, [this, id] {
        if (NodeItem* target = itemById(id))
            emit runFromRequested(target->node());
    });
    run->setEnabled(editable);
    // The node's buttons open its editors (as in the parameter panel).
    QVector<QVariantMap> buttons;
    for (const libsgraph::NodeBlock& block : node->configuration())
        for (const QVariantMap& d : block.parameters)
            if (libsgraph::parameterKind(d) == libsgraph::ParameterKind::Button)
                buttons << d;
    auto press = [this, id](const QString& key) {
        NodeItem* target = itemById(id);
        if (!target)
            return;
        try {
            target->node()->valueChanged(key, true);
        } catch (const std::exception& e) {
            emit refused(id + ": " + QString::fromUtf8(e.what()));
        }
    };
    if (buttons.size() <= 1) {
        QAction* open = menu->addAction(tr("Open &editor"));
        open->setEnabled(buttons.size() == 1 && editable);
        if (buttons.size() == 1) {
            const QString key = buttons.first().value("name").toString();
            connect(open, &QAction::triggered, this, [press, key] { press(key); });
        }
    } else {
        QMenu* editors = menu->addMenu(tr("Open &editor"));
        editors->setEnabled(editable);
        for (const QVariantMap& d : qAsConst(buttons)) {
            const QString key = d.value("name").toString();
            const QString title = d.value("title").toString();
            editors->addAction(title.isEmpty() ? key : title, this, [press, key] { press(key); });
        }
    }
    QAction* show = menu->addAction(tr("Show &window"), this, [this, id] {
        NodeItem* target = itemById(id);
        if (QWidget* window = target ? target->window() : nullptr) {
            window->show();
            window->raise();
            window->activateWindow();
        }
    });
    show->setEnabled(item->window() != nullptr);
    if (!item->window())
        show->setToolTip(tr("The node shows its window when it runs"));
    menu->addSeparator();
    QAction* disable = menu->addAction(tr("&Disable"), this,
                                       [this, id](bool on) { setNodeDisabled(itemById(id), on); });
    disable->setCheckable(true);
    disable->setChecked(current->nodes()[index].disabled);
    disable->setEnabled(editable);
    QAction* rename = menu->addAction(tr("Re&name..."), this, [this, id] {
        NodeItem* target = itemById(id);
        if (!target)
            return;
        bool ok = false;
        const QString newId = QInputDialog::getText(nullptr, tr("Rename node"), tr("Node id:"),
                                                    QLineEdit::Normal, id, &ok);
        if (ok)
            renameNode(target, newId);
    });
    rename->setEnabled(editable);
    QAction* remove = menu->addAction(tr("De&lete"), this, [this, id] {
        if (NodeItem* target = itemById(id))
            removeNode(target);
    });
    remove->setEnabled(editable);
    return menu;
}

QMenu* GraphScene::edgeMenu(EdgeItem* item) {
    auto* menu = new QMenu;
    const EdgeRef ref = refOf(item);
    QAction* remove = menu->addAction(tr("De&lete connection"), this, [this, ref] {
        for (EdgeItem* edge : qAsConst(edgeItems))
            if (refOf(edge) == ref) {
                removeEdge(edge);
                return;
            }
    });
    remove->setEnabled(editable);
    return menu;
}

void GraphScene::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    for (QGraphicsItem* item : items(event->scenePos())) {
        if (item->type() == PortItem::Type)
            item = static_cast<PortItem*>(item)->owner();
        if (item->type() != NodeItem::Type && item->type() != EdgeItem::Type)
            continue;
        // The menu acts on what it was opened on: that alone is selected.
        if (!item->isSelected()) {
            clearSelection();
            item->setSelected(true);
        }
        std::unique_ptr<QMenu> menu(item->type() == NodeItem::Type
                                        ? nodeMenu(static_cast<NodeItem*>(item))
                                        : edgeMenu(static_cast<EdgeItem*>(item)));
        menu->exec(event->screenPos());
        event->accept();
        return;
    }
    QGraphicsScene::contextMenuEvent(event);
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
