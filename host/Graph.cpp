#include "Graph.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>

#include "libsgraph/Registry.h"

namespace host {

namespace {
QString normalized(const QString& signature) {
    return QString::fromLatin1(QMetaObject::normalizedSignature(signature.toLatin1()));
}
}  // namespace

void Graph::fail(const QString& message) const {
    throw GraphError(graphFile + ": " + message);
}

Graph::Graph(const QString& file, DIContainer* container) : graphFile(file) {
    graphFolder = QFileInfo(file).absolutePath();
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        fail("can not open graph file: " + input.errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &parseError);
    if (document.isNull())
        fail("not valid JSON: " + parseError.errorString());
    if (!document.isObject())
        fail("the graph must be a JSON object");
    const QJsonObject root = document.object();
    if (root.contains("version") && root.value("version").toInt(-1) != 1)
        fail("unsupported \"version\" (expected 1)");
    if (!root.value("nodes").isArray())
        fail("\"nodes\" must be an array");
    if (root.contains("connections") && !root.value("connections").isArray())
        fail("\"connections\" must be an array");
    try {
        createNodes(root, container);
        connectEdges(root);
    } catch (...) {
        for (libsgraph::Edge* edge : qAsConst(edges))
            delete edge;
        for (GraphNode& entry : graphNodes)
            delete entry.node;
        throw;
    }
}

Graph::~Graph() {
    for (libsgraph::Edge* edge : qAsConst(edges))
        delete edge;
    for (GraphNode& entry : graphNodes)
        delete entry.node;
}

void Graph::createNodes(const QJsonObject& root, DIContainer* container) {
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    const QJsonArray list = root.value("nodes").toArray();
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isObject())
            fail(QString("node %1 is not an object").arg(i));
        const QJsonObject object = list[i].toObject();
        const QString id = object.value("id").toString();
        const QString className = object.value("class").toString();
        if (id.isEmpty())
            fail(QString("node %1 has no \"id\"").arg(i));
        for (const GraphNode& other : qAsConst(graphNodes))
            if (other.id == id)
                fail("node '" + id + "': duplicate id");
        const libsgraph::FactoryInfo* info = registry.find(className);
        if (!info)
            fail("node '" + id + "': unknown class '" + className + "'");
        if (object.contains("config") && !object.value("config").isObject())
            fail("node '" + id + "': \"config\" must be an object");
        GraphNode entry;
        entry.id = id;
        entry.className = className;
        entry.disabled = object.value("disabled").toBool(false);
        if (object.contains("export"))
            entry.exportPath =
                QDir(graphFolder).absoluteFilePath(object.value("export").toString());
        entry.node = info->factory->create();
        entry.node->setObjectName(id);
        entry.node->hostText = id;
        graphNodes.append(entry);
        entry.node->setDependencyInjector(container);
        if (entry.disabled)
            entry.node->disable();
        try {
            configure(graphNodes.last(), object.value("config").toObject());
        } catch (const GraphError&) {
            throw;
        } catch (const std::exception& e) {
            fail("node '" + id + "': " + QString::fromUtf8(e.what()));
        }
    }
}

void Graph::configure(GraphNode& entry, const QJsonObject& config) {
    // Keys the node lists come first, in its order (a choice may reveal more keys),
    // then the remaining keys by name.
    QStringList pending = config.keys();
    auto descriptorFor = [&](const QString& key) -> QVariantMap {
        for (const libsgraph::NodeBlock& block : entry.node->configuration())
            for (const QVariantMap& parameter : block.parameters)
                if (parameter.value("name").toString() == key)
                    return parameter;
        return {};
    };
    auto apply = [&](const QString& key) {
        QVariant value = config.value(key).toVariant();
        const QVariantMap descriptor = descriptorFor(key);
        if (descriptor.contains("file") && value.type() == QVariant::String &&
            !value.toString().isEmpty())
            value = QDir(graphFolder).absoluteFilePath(value.toString());
        entry.node->valueChanged(key, value);
        pending.removeOne(key);
    };
    for (bool progress = true; progress && !pending.isEmpty();) {
        progress = false;
        for (const libsgraph::NodeBlock& block : entry.node->configuration()) {
            for (const QVariantMap& parameter : block.parameters) {
                const QString name = parameter.value("name").toString();
                if (!name.isEmpty() && pending.contains(name)) {
                    apply(name);
                    progress = true;
                    break;
                }
            }
            if (progress)
                break;
        }
    }
    pending.sort();
    for (const QString& key : QStringList(pending))
        apply(key);
}

QString Graph::headerSlotFor(const QString& slotName) {
    if (slotName == QLatin1String("inputLeft"))
        return "guessedInputFirstHeader(MatrixHeader)";
    if (slotName == QLatin1String("input"))
        return "guessedInputHeader(MatrixHeader)";
    QString rest = slotName.mid(5);
    if (!rest.isEmpty())
        rest[0] = rest[0].toUpper();
    return "guessedInput" + rest + "Header(MatrixHeader)";
}

void Graph::connectEdges(const QJsonObject& root) {
    const QJsonArray list = root.value("connections").toArray();
    auto findNode = [&](const QString& id, int index, const char* role) -> GraphNode& {
        for (GraphNode& entry : graphNodes)
            if (entry.id == id)
                return entry;
        fail(QString("connection %1: unknown %2 node '%3'").arg(index).arg(role).arg(id));
    };
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isObject())
            fail(QString("connection %1 is not an object").arg(i));
        const QJsonObject object = list[i].toObject();
        GraphNode& source = findNode(object.value("source").toString(), i, "source");
        GraphNode& sink = findNode(object.value("sink").toString(), i, "sink");
        const QString signal = object.value("signal").toString();
        const QString slot = object.value("slot").toString();
        const QString where = QString("connection %1 (%2 -> %3): ").arg(i).arg(source.id, sink.id);
        if (!signal.startsWith('2'))
            fail(where + "signal '" + signal + "' must start with 2");
        if (!slot.startsWith('1'))
            fail(where + "slot '" + slot + "' must start with 1");
        const QString signalText = "2" + normalized(signal.mid(1));
        const QString slotText = "1" + normalized(slot.mid(1));
        const QMetaObject* sourceMeta = source.node->metaObject();
        const QMetaObject* sinkMeta = sink.node->metaObject();
        const int signalIndex = sourceMeta->indexOfSignal(signalText.mid(1).toLatin1());
        if (signalIndex < 0)
            fail(where + "node '" + source.id + "' has no port " + signalText);
        const int slotIndex = sinkMeta->indexOfSlot(slotText.mid(1).toLatin1());
        if (slotIndex < 0)
            fail(where + "node '" + sink.id + "' has no port " + slotText);
        auto* edge = new libsgraph::Edge(source.node, signalText, sink.node, slotText);
        if (!sink.node->canConnect(edge)) {
            delete edge;
            fail(where + "node '" + sink.id + "' refused the connection to port " + slotText);
        }
        const QMetaMethod signalMethod = sourceMeta->method(signalIndex);
        const QMetaMethod slotMethod = sinkMeta->method(slotIndex);
        if (!QObject::connect(source.node, signalMethod, sink.node, slotMethod)) {
            delete edge;
            fail(where + "port types do not match: " + signalText + " -> " + slotText);
        }
        edges.append(edge);
        sink.node->connected(edge);
        source.node->connected(edge);
        sink.hasIncomingData = true;
        // Header guesses travel beside Matrix edges.
        if (signalText.contains("(Matrix)")) {
            const int guessSignal = sourceMeta->indexOfSignal("guessedOutputHeader(MatrixHeader)");
            const QString headerSlot = headerSlotFor(QString::fromLatin1(slotMethod.name()));
            const int guessSlot = sinkMeta->indexOfSlot(headerSlot.toLatin1());
            if (guessSignal >= 0 && guessSlot >= 0)
                QObject::connect(source.node, sourceMeta->method(guessSignal), sink.node,
                                 sinkMeta->method(guessSlot));
        }
    }
    // Send the headers known so far downstream.
    for (GraphNode& entry : graphNodes)
        if (!entry.hasIncomingData)
            if (auto* node = qobject_cast<CommonNode*>(entry.node))
                node->updateGuessedOutput();
}

}  // namespace host
