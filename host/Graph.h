#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVector>
#include <memory>
#include <stdexcept>

#include "common/CommonNode.h"
#include "libsgraph/Node.h"

class DIContainer;

namespace host {

// A graph file that can not be loaded: the message names file, node and port.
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
};

// The nodes and edges of one graph file, created through the registry and wired as a
// host does: canConnect on the sink, the Qt connection, connected() on both, and the
// header-guess companion connection.
class Graph {
public:
    // Throws GraphError; nothing is run.
    Graph(const QString& graphFile, DIContainer* container);
    ~Graph();

    QVector<GraphNode>& nodes() { return graphNodes; }
    const QString& file() const { return graphFile; }
    const QVector<libsgraph::Edge*>& edgeList() const { return edges; }
    // Header companion slot of an input slot: input -> guessedInputHeader,
    // inputX -> guessedInputXHeader, inputLeft -> guessedInputFirstHeader.
    static QString headerSlotFor(const QString& inputSlotName);

private:
    void createNodes(const QJsonObject& root, DIContainer* container);
    void configure(GraphNode& entry, const QJsonObject& config);
    void connectEdges(const QJsonObject& root);
    [[noreturn]] void fail(const QString& message) const;

    QString graphFile;
    QString graphFolder;
    QVector<GraphNode> graphNodes;
    QVector<libsgraph::Edge*> edges;
};

}  // namespace host
