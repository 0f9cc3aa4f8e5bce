#include "Graph.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <cstring>

#include "data/JsonRead.h"
#include "libsgraph/GraphCheck.h"
#include "core/DIContainer.h"
#include "common/Services.h"
#include "libsgraph/Registry.h"
#include "libsgraph/Wiring.h"

namespace host {

namespace {

QString normalized(const QString& signature) {
    return QString::fromLatin1(QMetaObject::normalizedSignature(signature.toLatin1()));
}

QString describe(const GraphNode& entry) {
    return "node '" + entry.id + "' (" + entry.className + ")";
}

}  // namespace

QStringList Graph::portsOf(libsgraph::Node* node, QChar direction) {
    QStringList ports;
    for (const libsgraph::NodeBlock& block : node->configuration())
        for (const QString& port : direction == '1' ? block.inputs : block.outputs)
            if (!ports.contains(port))
                ports << port;
    if (ports.isEmpty()) {
        const QMetaObject* meta = node->metaObject();
        const QMetaMethod::MethodType type =
            direction == '1' ? QMetaMethod::Slot : QMetaMethod::Signal;
        const char* prefix = direction == '1' ? "input" : "output";
        for (int m = 0; m < meta->methodCount(); ++m) {
            const QMetaMethod method = meta->method(m);
            if (method.methodType() == type && method.name().startsWith(prefix))
                ports << libsgraph::Node::connectionText(method);
        }
    }
    return ports;
}

namespace {

// Line and column (from 1) of the character before a parser's offset: Qt's parser
// stops just after the character it could not take.
QString position(const QByteArray& content, int offset) {
    offset = std::max(0, std::min(offset - 1, int(content.size())));
    const QByteArray before = content.left(offset);
    const int line = before.count('\n') + 1;
    const int lineStart = before.lastIndexOf('\n') + 1;
    const int column = QString::fromUtf8(before.mid(lineStart)).size() + 1;
    return QString("line %1, column %2").arg(line).arg(column);
}

}  // namespace

void Graph::error(const QString& message) {
    errorList << graphFile + ": " + message;
}

void Graph::refuseUnknownKeys(const QJsonObject& object, const QStringList& keys,
                              const QString& owner, const QString& where) {
    // A misspelt key would otherwise be dropped without a word: "disable": true runs the
    // node, "conections" runs nothing downstream. The drawing state other graph editors
    // keep beside the graph is accepted and left alone.
    static const QStringList drawing{"graphicsNodes", "annotationNodes"};
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!keys.contains(it.key()) && !(where.isEmpty() && drawing.contains(it.key())))
            error(where + libsgraph::unknownKeyText(it.key(), it.value(), keys, owner));
}

void Graph::throwErrors() {
    if (!errorList.isEmpty())
        throw GraphError(errorList.join('\n'));
}

Graph::Graph(const QString& file, DIContainer* container) : graphFile(file) {
    graphFolder = QFileInfo(file).absolutePath();
    QFile input(file);
    if (!QFileInfo(file).isFile())
        throw GraphError(file + ": not a graph file (no such file, or not a regular file)");
    if (!input.open(QIODevice::ReadOnly))
        throw GraphError(file + ": can not open graph file: " + input.errorString());
    if (input.size() > maxFileSize)
        throw GraphError(file +
                         QString(": %1 bytes is too large for a graph file").arg(input.size()));
    load(input.readAll(), container);
}

Graph::Graph(const QString& file, const QByteArray& content, DIContainer* container)
    : graphFile(file) {
    graphFolder = QFileInfo(file).absolutePath();
    load(content, container);
}

void Graph::load(const QByteArray& content, DIContainer* container) {
    services = container;
    jsonread::Error parseError;
    const QJsonDocument document = jsonread::parse(content, &parseError);
    if (parseError.duplicateKey)
        throw GraphError(graphFile + ": " + position(content, parseError.offset) + ": " +
                         parseError.message);
    if (parseError.offset >= 0)
        throw GraphError(graphFile + ": not valid JSON at " + position(content, parseError.offset) +
                         ": " + parseError.message);
    if (!document.isObject())
        throw GraphError(graphFile + ": the graph must be a JSON object");
    const QJsonObject root = document.object();
    if (root.contains("version") && root.value("version") != QJsonValue(1))
        throw GraphError(graphFile + ": unsupported \"version\" " +
                         libsgraph::jsonText(root.value("version")) + " (expected 1)");
    if (!root.value("nodes").isArray())
        throw GraphError(graphFile + ": \"nodes\" must be an array");
    if (root.contains("connections") && !root.value("connections").isArray())
        throw GraphError(graphFile + ": \"connections\" must be an array");
    try {
        refuseUnknownKeys(root, {"version", "nodes", "connections"}, "a graph file", QString());
        createNodes(root, container);
        throwErrors();
        const QVector<Connection> connections = resolveConnections(root);
        throwErrors();
        refuseCycles(connections);
        wire(connections);
        findNodesThatCannotRun(connections);
    } catch (...) {
        release();
        throw;
    }
}

Graph::~Graph() {
    release();
}

void Graph::release() {
    for (libsgraph::Edge* edge : qAsConst(edges))
        delete edge;
    edges.clear();
    for (GraphNode& entry : graphNodes)
        delete entry.node;
    graphNodes.clear();
}

void Graph::createNodes(const QJsonObject& root, DIContainer* container) {
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    const QJsonArray list = root.value("nodes").toArray();
    QHash<QString, libsgraph::Node*> byId;
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isObject()) {
            error(QString("node %1 is not an object").arg(i));
            continue;
        }
        const QJsonObject object = list[i].toObject();
        const QString id = object.value("id").toString();
        const QString className = object.value("class").toString();
        if (id.isEmpty()) {
            error(QString("node %1 has no \"id\" (a non-empty text)").arg(i));
            continue;
        }
        if (byId.contains(id)) {
            error("node '" + id + "': duplicate id");
            continue;
        }
        const libsgraph::FactoryInfo* info = registry.find(className);
        if (!info) {
            error("node '" + id + "': unknown class " +
                  (object.value("class").isString() ? "'" + className + "'"
                                                    : libsgraph::jsonText(object.value("class"))) +
                  " (sgraph nodes lists the classes)");
            byId.insert(id, nullptr);
            continue;
        }
        refuseUnknownKeys(object, {"id", "class", "config", "disabled", "export", "position"},
                          "a node", "node '" + id + "': ");
        if (object.contains("disabled") && !object.value("disabled").isBool())
            error("node '" + id + "': \"disabled\" must be true or false, not " +
                  libsgraph::jsonText(object.value("disabled")));
        if (object.contains("export") && !object.value("export").isString())
            error("node '" + id + "': \"export\" must be a file name");
        const QJsonArray position = object.value("position").toArray();
        if (object.contains("position") &&
            (position.size() != 2 || !position[0].isDouble() || !position[1].isDouble()))
            error("node '" + id + "': \"position\" must be [x, y] (two numbers)");
        GraphNode entry;
        entry.id = id;
        entry.className = className;
        if (position.size() == 2 && position[0].isDouble() && position[1].isDouble()) {
            entry.position = QPointF(position[0].toDouble(), position[1].toDouble());
            entry.placed = true;
        }
        entry.disabled = object.value("disabled").toBool(false);
        if (object.value("export").isString())
            entry.exportPath =
                QDir(graphFolder).absoluteFilePath(object.value("export").toString());
        try {
            entry.node = info->factory->create();
        } catch (const std::exception& e) {
            error("node '" + id + "': can not create a " + className + ": " +
                  QString::fromUtf8(e.what()));
            continue;
        }
        configureNode(entry, container);
        graphNodes.append(entry);
        byId.insert(id, entry.node);
    }
    libsgraph::ConfigContext context;
    context.fileBase = graphFolder;
    if (container) {
        try {
            context.datasets = container->get<DatasetManager>();
        } catch (const std::exception&) {
        }
        try {
            if (auto* browser = container->get<ProjectBrowser>())
                context.projectFolder = browser->projectDirectory();
        } catch (const std::exception&) {
        }
    }
    for (const libsgraph::GraphIssue& issue : libsgraph::configureGraph(root, byId, context)) {
        if (issue.severity == libsgraph::GraphIssue::Error)
            error(issue.text);
        else
            warningList << graphFile + ": warning: " + issue.text;
    }
}

void Graph::configureNode(GraphNode& entry, DIContainer* container) {
    entry.node->setObjectName(entry.id);
    entry.node->hostText = entry.id;
    entry.node->setDependencyInjector(container);
    if (entry.disabled)
        entry.node->disable();
}

Graph::Graph(DIContainer* container, const QString& file, const QString& folder)
    : services(container) {
    setFile(file);
    if (file.isEmpty() && !folder.isEmpty())
        graphFolder = QDir(folder).absolutePath();
}

void Graph::setFile(const QString& file) {
    graphFile = file;
    graphFolder = file.isEmpty() ? QDir::currentPath() : QFileInfo(file).absolutePath();
}

QString Graph::freeId(const QString& className) const {
    QString base = className;
    for (const char* suffix : {"Node", "Dataset"})
        if (base.endsWith(QLatin1String(suffix)) && base.size() > int(strlen(suffix)))
            base.chop(int(strlen(suffix)));
    base = base.toLower();
    auto taken = [this](const QString& id) {
        for (const GraphNode& entry : graphNodes)
            if (entry.id == id)
                return true;
        return false;
    };
    QString id = base;
    for (int n = 2; taken(id); ++n)
        id = base + "-" + QString::number(n);
    return id;
}

GraphNode& Graph::addNode(const QString& className, const QString& id) {
    const libsgraph::FactoryInfo* info = libsgraph::AbstractMetaNode::instance().find(className);
    if (!info)
        throw GraphError("unknown node class '" + className + "'");
    GraphNode entry;
    entry.id = id.isEmpty() ? freeId(className) : id;
    for (const GraphNode& other : qAsConst(graphNodes))
        if (other.id == entry.id)
            throw GraphError("node '" + entry.id + "': duplicate id");
    entry.className = className;
    try {
        entry.node = info->factory->create();
    } catch (const std::exception& e) {
        throw GraphError("can not create a " + className + ": " + QString::fromUtf8(e.what()));
    }
    configureNode(entry, services);
    graphNodes.append(entry);
    if (auto* node = qobject_cast<CommonNode*>(entry.node))
        node->updateGuessedOutput();
    return graphNodes.last();
}

int Graph::indexOf(const libsgraph::Node* node) const {
    for (int i = 0; i < graphNodes.size(); ++i)
        if (graphNodes[i].node == node)
            return i;
    return -1;
}

void Graph::removeNode(libsgraph::Node* node) {
    const int index = indexOf(node);
    if (index < 0)
        return;
    for (libsgraph::Edge* edge : QVector<libsgraph::Edge*>(edges))
        if (edge->source == node || edge->sink == node)
            disconnectEdge(edge);
    delete graphNodes[index].node;
    graphNodes.remove(index);
}

libsgraph::Edge* Graph::connectNodes(libsgraph::Node* source, const QString& signal,
                                     libsgraph::Node* sink, const QString& slot, QString* refusal) {
    auto refuse = [refusal](const QString& why) -> libsgraph::Edge* {
        if (refusal)
            *refusal = why;
        return nullptr;
    };
    const int from = indexOf(source), to = indexOf(sink);
    if (from < 0 || to < 0)
        return refuse("the nodes are not in this graph");
    const QString sourceId = graphNodes[from].id, sinkId = graphNodes[to].id;
    if (source == sink)
        return refuse("a node can not be connected to itself");
    const QString slotText = "1" + normalized(slot.mid(1));
    for (const libsgraph::Edge* edge : qAsConst(edges))
        if (edge->sink == sink && edge->slot == slotText)
            return refuse("node '" + sinkId + "' refused the connection to port " + slotText +
                          ": it is already fed by '" + graphNodes[indexOf(edge->source)].id +
                          "'; an input takes one connection");
    QStringList ids;
    for (const GraphNode& entry : qAsConst(graphNodes))
        ids << entry.id;
    QVector<QPair<QString, QString>> pairs;
    for (const libsgraph::Edge* edge : qAsConst(edges))
        pairs.append({graphNodes[indexOf(edge->source)].id, graphNodes[indexOf(edge->sink)].id});
    pairs.append({sourceId, sinkId});
    const QStringList cycle = libsgraph::findCycle(ids, pairs);
    if (!cycle.isEmpty())
        return refuse("the connection would form a cycle: " + cycle.join(" -> "));
    const libsgraph::Wiring wiring = libsgraph::connectPorts(source, signal, sink, slot);
    using Failure = libsgraph::Wiring::Failure;
    if (wiring.failure == Failure::Refused)
        return refuse("node '" + sinkId + "' refused the connection to port " + wiring.slotText);
    if (wiring.failure != Failure::None)
        return refuse("port types do not match: " + signal + " -> " + slot);
    edges.append(wiring.edge);
    graphNodes[to].hasIncomingData = true;
    if (auto* node = qobject_cast<CommonNode*>(source))
        node->updateGuessedOutput();
    return wiring.edge;
}

void Graph::disconnectEdge(libsgraph::Edge* edge) {
    if (!edges.removeOne(edge))
        return;
    libsgraph::Node* sink = edge->sink;
    libsgraph::disconnectPorts(edge);
    const int to = indexOf(sink);
    if (to < 0)
        return;
    bool fed = false;
    for (const libsgraph::Edge* other : qAsConst(edges))
        fed = fed || other->sink == sink;
    graphNodes[to].hasIncomingData = fed;
}

QByteArray Graph::toJson() const {
    const QDir folder(graphFolder);
    QJsonArray nodeList;
    for (const GraphNode& entry : graphNodes) {
        QJsonObject object{{"id", entry.id}, {"class", entry.className}};
        QJsonObject config;
        for (const libsgraph::NodeBlock& block : entry.node->configuration())
            for (const QVariantMap& parameter : block.parameters) {
                const QString key = parameter.value("name").toString();
                using Kind = libsgraph::ParameterKind;
                const Kind kind = libsgraph::parameterKind(parameter);
                if (key.isEmpty() || kind == Kind::Button || kind == Kind::Label ||
                    kind == Kind::GroupTitle || config.contains(key))
                    continue;
                QVariant value = parameter.value("value");
                // A file or dataset not chosen yet is left out: written as "" it would name
                // no file, which the check refuses, and the graph could not be opened again.
                if ((kind == Kind::File || kind == Kind::Dataset) && value.toString().isEmpty())
                    continue;
                if (kind == Kind::File)
                    value = folder.relativeFilePath(value.toString());
                if (kind == Kind::Dataset || kind == Kind::File || kind == Kind::Choice)
                    value = value.toString();
                config.insert(key, QJsonValue::fromVariant(value));
            }
        if (!config.isEmpty())
            object.insert("config", config);
        if (entry.disabled)
            object.insert("disabled", true);
        if (!entry.exportPath.isEmpty())
            object.insert("export", folder.relativeFilePath(entry.exportPath));
        if (entry.placed)
            object.insert("position", QJsonArray{qRound(entry.position.x() * 10) / 10.0,
                                                 qRound(entry.position.y() * 10) / 10.0});
        nodeList.append(object);
    }
    QJsonArray connectionList;
    for (const libsgraph::Edge* edge : edges)
        connectionList.append(QJsonObject{{"source", graphNodes[indexOf(edge->source)].id},
                                          {"signal", edge->signal},
                                          {"sink", graphNodes[indexOf(edge->sink)].id},
                                          {"slot", edge->slot}});
    const QJsonObject root{{"version", 1}, {"nodes", nodeList}, {"connections", connectionList}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

void Graph::setDisabled(int index, bool disabled) {
    GraphNode& entry = graphNodes[index];
    entry.disabled = disabled;
    entry.node->disable(disabled);
}

QStringList Graph::recheck() {
    cannotRunList.clear();
    QVector<Connection> connections;
    for (const libsgraph::Edge* edge : qAsConst(edges)) {
        Connection c{0,
                     &graphNodes[indexOf(edge->source)],
                     &graphNodes[indexOf(edge->sink)],
                     edge->signal,
                     edge->slot,
                     -1,
                     -1};
        connections.append(c);
    }
    const QStringList before = warningList;
    findNodesThatCannotRun(connections);
    const QStringList found = warningList.mid(before.size());
    warningList = before;
    return found;
}

QString Graph::headerSlotFor(const QString& slotName) {
    return libsgraph::headerSlotFor(slotName);
}

QVector<Graph::Connection> Graph::resolveConnections(const QJsonObject& root) {
    QVector<Connection> result;
    const QJsonArray list = root.value("connections").toArray();
    QStringList ids;
    for (const GraphNode& entry : qAsConst(graphNodes))
        ids << "'" + entry.id + "'";
    auto findNode = [&](const QJsonValue& id, int index, const char* role) -> GraphNode* {
        for (GraphNode& entry : graphNodes)
            if (id.isString() && entry.id == id.toString())
                return &entry;
        error(QString("connection %1: unknown %2 node %3; the nodes: %4")
                  .arg(index)
                  .arg(role)
                  .arg(id.isString() ? "'" + id.toString() + "'" : libsgraph::jsonText(id))
                  .arg(ids.isEmpty() ? QString("none") : ids.join(", ")));
        return nullptr;
    };
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isObject()) {
            error(QString("connection %1 is not an object").arg(i));
            continue;
        }
        const QJsonObject object = list[i].toObject();
        refuseUnknownKeys(object, {"source", "signal", "sink", "slot"}, "a connection",
                          QString("connection %1: ").arg(i));
        GraphNode* source = findNode(object.value("source"), i, "source");
        GraphNode* sink = findNode(object.value("sink"), i, "sink");
        if (!source || !sink)
            continue;
        const QString where =
            QString("connection %1 (%2 -> %3): ").arg(i).arg(source->id, sink->id);
        if (source == sink) {
            error(where + "a node can not be connected to itself");
            continue;
        }
        // A port is "2" + signal signature on the source, "1" + slot signature on the sink.
        auto port = [&](const GraphNode& entry, const QJsonValue& given, QChar direction,
                        int* methodIndex) -> QString {
            const QString text = given.toString();
            const QStringList ports = portsOf(entry.node, direction);
            const QString listing =
                QString(direction == '1' ? "; the inputs of " : "; the outputs of ") +
                describe(entry) + ": " + (ports.isEmpty() ? QString("none") : ports.join(", "));
            const char* role = direction == '1' ? "slot" : "signal";
            if (!given.isString() || text.isEmpty()) {
                error(where + "\"" + role + "\" must be a port text such as " +
                      (ports.isEmpty() ? QString(direction) + "name(Type)" : ports.first()) +
                      listing);
                return {};
            }
            const QString signature = normalized(text.startsWith(direction) ? text.mid(1) : text);
            const QMetaObject* meta = entry.node->metaObject();
            const int index = direction == '1' ? meta->indexOfSlot(signature.toLatin1())
                                               : meta->indexOfSignal(signature.toLatin1());
            const QString full = direction + signature;
            if (!text.startsWith(direction) || index < 0 ||
                (direction == '1' && !ports.contains(full))) {
                QString message = where + "node '" + entry.id + "' has no port " + text + listing;
                if (!text.startsWith(direction) && ports.contains(full))
                    message += " (write " + full + ")";
                error(message);
                return {};
            }
            *methodIndex = index;
            return full;
        };
        Connection connection{i, source, sink, {}, {}, -1, -1};
        connection.signal = port(*source, object.value("signal"), '2', &connection.signalIndex);
        connection.slot = port(*sink, object.value("slot"), '1', &connection.slotIndex);
        if (connection.signal.isEmpty() || connection.slot.isEmpty())
            continue;
        const QMetaMethod signalMethod = source->node->metaObject()->method(connection.signalIndex);
        const QMetaMethod slotMethod = sink->node->metaObject()->method(connection.slotIndex);
        if (!QMetaObject::checkConnectArgs(signalMethod, slotMethod)) {
            error(where + "port types do not match: " + connection.signal + " -> " +
                  connection.slot);
            continue;
        }
        bool taken = false;
        for (const Connection& other : qAsConst(result))
            if (other.sink == sink && other.slot == connection.slot) {
                error(where + "node '" + sink->id + "' refused the connection to port " +
                      connection.slot + ": it is already fed by '" + other.source->id +
                      QString("' (connection %1); an input takes one connection").arg(other.index));
                taken = true;
                break;
            }
        if (!taken)
            result.append(connection);
    }
    return result;
}

void Graph::refuseCycles(const QVector<Connection>& connections) {
    QStringList ids;
    for (const GraphNode& entry : qAsConst(graphNodes))
        ids << entry.id;
    QVector<QPair<QString, QString>> pairs;
    for (const Connection& connection : connections)
        pairs.append({connection.source->id, connection.sink->id});
    const QStringList cycle = libsgraph::findCycle(ids, pairs);
    if (!cycle.isEmpty())
        throw GraphError(graphFile + ": the connections form a cycle: " + cycle.join(" -> ") +
                         "; a node's output can not feed back into its own input");
}

void Graph::wire(const QVector<Connection>& connections) {
    using Failure = libsgraph::Wiring::Failure;
    for (const Connection& c : connections) {
        const QString where =
            QString("connection %1 (%2 -> %3): ").arg(c.index).arg(c.source->id, c.sink->id);
        const libsgraph::Wiring wiring =
            libsgraph::connectPorts(c.source->node, c.signal, c.sink->node, c.slot);
        if (wiring.failure == Failure::Refused)
            throw GraphError(graphFile + ": " + where + "node '" + c.sink->id +
                             "' refused the connection to port " + c.slot);
        if (wiring.failure != Failure::None)
            throw GraphError(graphFile + ": " + where + "port types do not match: " + c.signal +
                             " -> " + c.slot);
        edges.append(wiring.edge);
        c.sink->hasIncomingData = true;
    }
    // Send the headers known so far downstream.
    for (GraphNode& entry : graphNodes)
        if (!entry.hasIncomingData)
            if (auto* node = qobject_cast<CommonNode*>(entry.node))
                node->updateGuessedOutput();
}

void Graph::findNodesThatCannotRun(const QVector<Connection>& connections) {
    QStringList ids;
    QHash<QString, libsgraph::Node*> byId;
    for (const GraphNode& entry : qAsConst(graphNodes)) {
        ids << entry.id;
        byId.insert(entry.id, entry.node);
    }
    QVector<libsgraph::GraphEdgeRef> refs;
    for (const Connection& c : connections)
        refs.append({c.source->id, c.signal, c.sink->id, c.slot});
    for (const libsgraph::GraphIssue& issue : libsgraph::nodesThatCannotRun(ids, byId, refs)) {
        if (issue.severity == libsgraph::GraphIssue::Error)
            cannotRunList << graphFile + ": " + issue.text;
        else
            warningList << graphFile + ": warning: " + issue.text;
    }
}

}  // namespace host
