#pragma once

#include <QDir>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "common/Services.h"
#include "core/DIContainer.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "libsgraph/Node.h"

namespace testsupport {

// The host side of a node test: a temporary folder that is the project (datasets are
// found by names relative to it), a dataset cache inside it, and a container that
// gives both to the nodes, as the sgraph host does.
class NodeHost {
public:
    NodeHost();

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // A dataset `name` in the project folder (see makeDataset).
    Matrix dataset(const QString& name, const std::vector<float>& calibration, int rows,
                   const std::function<float(int, int)>& value);
    // Datasets the cache holds.
    int cachedDatasets() const;
    // Gives `node` the container.
    void attach(libsgraph::Node& node) { node.setDependencyInjector(&container); }

    QTemporaryDir dir;
    MatrixCache cache;
    DIContainer container;

private:
    struct Project : DatasetManager {
        QString folder;
        std::optional<Entry> find(const QString& name) const override;
        QStringList names() const override;
    } project;
};

// What a node reported while it ran: the first argument of every emission of each of
// its output signals (by signal name), its messages and its progress reports.
struct NodeRun {
    QMap<QString, QList<QVariant>> outputs;
    QStringList errors;
    QStringList warnings;
    QStringList infos;
    QList<double> progress;

    // The datasets emitted on `signal`.
    QList<Matrix> matrices(const QString& signal = "output") const;
};

// Starts `node` (computationStarted unless `start` is false), calls `feed` (hand it
// its inputs through its slots) and waits until every work item has finished and its
// queued signals have arrived.
NodeRun runNode(libsgraph::Node& node, const std::function<void()>& feed, bool start = true);

// Waits until no work item is pending and delivers the queued signals.
bool waitForWork(int timeoutMs = 10000);

// A small graph wired through the framework's one wiring path (libsgraph::connectPorts),
// for tests of nodes working together. The graph owns the edges, not the nodes.
class NodeGraph {
public:
    ~NodeGraph();
    // Connects `signal` of `source` to `slot` of `sink` ("2output(Matrix)",
    // "1input(Matrix)"); returns an empty text or what refused the edge.
    QString connect(libsgraph::Node& source, const QString& signal, libsgraph::Node& sink,
                    const QString& slot);
    // Starts every node, calls process() on `sources` and waits for the work to end;
    // returns what `observed` reported.
    NodeRun run(const QList<libsgraph::Node*>& nodes, const QList<libsgraph::Node*>& sources,
                libsgraph::Node& observed);

private:
    QList<libsgraph::Edge*> edges;
};

}  // namespace testsupport
