#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVector>
#include <stdexcept>

#include "common/CommonNode.h"
#include "libsgraph/Node.h"

class DIContainer;

namespace host {

// A graph file that can not be run. The message holds one line per fault found, each
// beginning with the graph file and naming node, key or port.
class GraphError : public std::runtime_error {
public:
    explicit GraphError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct GraphNode {
    QString id;
    QString className;
    libsgraph::Node* node = nullptr;
    bool disabled = false;
    QString exportPath;  // visualizers: where to write the window they show
    bool hasIncomingData = false;
    // Where an editor shows the node ("position": [x, y] in the graph file); runs ignore it.
    QPointF position;
    bool placed = false;
};

// The nodes and edges of one graph file, created through the registry, configured with
// every value checked against the node's own descriptors, and wired as a host does:
// canConnect on the sink, the Qt connection, connected() on both, and the header-guess
// companion connection. A graph whose connections form a cycle is refused before any
// header is guessed.
class Graph {
public:
    // Throws GraphError; nothing is run.
    Graph(const QString& graphFile, DIContainer* container);
    // The same from the bytes of a graph file; `graphFile` names it in messages and
    // relative file parameters are resolved against its folder.
    Graph(const QString& graphFile, const QByteArray& content, DIContainer* container);
    // An empty graph for an editor; `graphFile` is where it is saved (may be empty until
    // the first save; relative file parameters then resolve against `folder`, else the
    // working folder).
    explicit Graph(DIContainer* container, const QString& graphFile = QString(),
                   const QString& folder = QString());
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    QVector<GraphNode>& nodes() { return graphNodes; }
    const QString& file() const { return graphFile; }
    const QVector<libsgraph::Edge*>& edgeList() const { return edges; }
    // Findings that do not stop the run (ignored values, unreadable export settings,
    // nodes waiting for a disabled node), each beginning with the graph file.
    const QStringList& warnings() const { return warningList; }
    // Enabled nodes that can never run (an input not connected), one message each.
    const QStringList& cannotRun() const { return cannotRunList; }
    // Header companion slot of an input slot: input -> guessedInputHeader,
    // inputX -> guessedInputXHeader, inputLeft -> guessedInputFirstHeader.
    static QString headerSlotFor(const QString& inputSlotName);
    // Connection texts of a node's ports in one direction ('1' inputs, '2' outputs): those
    // its configuration lists, else those its class declares.
    static QStringList portsOf(libsgraph::Node* node, QChar direction);

    // Editing, for interactive hosts. Nodes are created through the registry with the
    // graph's container; throws GraphError for an unknown class or a taken id.
    GraphNode& addNode(const QString& className, const QString& id = QString());
    // Removes the node's edges, then the node (deleted).
    void removeNode(libsgraph::Node* node);
    // Wires an output port to an input port as a graph file's connection is wired: the
    // input must not be fed yet, the edge must not close a cycle and the sink's canConnect
    // must accept it. Returns the new edge, or null with the reason in `refusal`.
    libsgraph::Edge* connectNodes(libsgraph::Node* source, const QString& signal,
                                  libsgraph::Node* sink, const QString& slot, QString* refusal);
    void disconnectEdge(libsgraph::Edge* edge);
    int indexOf(const libsgraph::Node* node) const;
    // A free id for a new node of `className` ("peaksearch", "peaksearch-2", ...).
    QString freeId(const QString& className) const;
    // Names the graph file; file parameters are saved relative to its folder.
    void setFile(const QString& file);
    // The graph file text: every node with the values its parameter list shows now
    // (file names relative to the graph file's folder), "disabled", "export" and
    // "position", then the connections. Loading it gives the same graph.
    QByteArray toJson() const;
    void setDisabled(int index, bool disabled);
    // Finds again the enabled nodes that can never run (after edits); returns the
    // warnings of this check (nodes waiting for a disabled node).
    QStringList recheck();

    // Largest graph file read; larger ones are refused before parsing.
    static constexpr qint64 maxFileSize = 64 * 1024 * 1024;

private:
    struct Connection {
        int index;
        GraphNode* source;
        GraphNode* sink;
        QString signal, slot;  // normalised connection texts
        int signalIndex, slotIndex;
    };

    void load(const QByteArray& content, DIContainer* container);
    void createNodes(const QJsonObject& root, DIContainer* container);
    // One error per key of `object` that is not among `keys` (`where` starts each message;
    // empty for the graph itself).
    void refuseUnknownKeys(const QJsonObject& object, const QStringList& keys, const QString& owner,
                           const QString& where);
    QVector<Connection> resolveConnections(const QJsonObject& root);
    void refuseCycles(const QVector<Connection>& connections);
    void wire(const QVector<Connection>& connections);
    void findNodesThatCannotRun(const QVector<Connection>& connections);
    void error(const QString& message);
    void throwErrors();
    void release();
    void configureNode(GraphNode& entry, DIContainer* container);

    DIContainer* services = nullptr;
    QString graphFile;
    QString graphFolder;
    QVector<GraphNode> graphNodes;
    QVector<libsgraph::Edge*> edges;
    QStringList errorList;
    QStringList warningList;
    QStringList cannotRunList;
};

}  // namespace host
