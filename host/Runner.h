#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTextStream>
#include <QVector>

#include "Graph.h"
#include "data/Matrix.h"

class MatrixCache;

namespace host {

// Where the dataset and file parameters of a node point to, for messages about it:
// " [\"filename\" = \"raw/a.qvi\": /project/raw/a.qvi]"; empty for nodes without them.
QString datasetContext(libsgraph::Node* node);

// Relays a dataset emitted on any output port.
class OutputWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void caught(Matrix value) { emit emitted(value); }
signals:
    void emitted(Matrix value);
};

// Runs a loaded graph: computationStarted() on every node, process() on the nodes
// without incoming data, then waits until nothing is queued, running or pending.
class Runner : public QObject {
    Q_OBJECT
public:
    struct NodeState {
        enum Kind { NotRun, Running, Done, Error, Info, Stopped, Disabled } kind = NotRun;
        qint64 startMs = -1;
        qint64 endMs = -1;
        int origin = 0;  // MatrixCache::Origin of the last dataset emitted
        bool sawOutput = false;
    };

    Runner(Graph& graph, MatrixCache* cache, bool quiet, QObject* parent = nullptr);
    // Returns the exit status: 0 without errors, 1 when a node reported an error or ended
    // with an information and no result ("Can not continue"), 130 when interrupted.
    int run();
    const QVector<NodeState>& states() const { return nodeStates; }
    double progressOf(int index) const { return progress.value(index); }
    QString summary() const;
    // "not run", "running", "done", "error", "info", "stopped", "disabled"
    static QString stateName(NodeState::Kind kind);
    // Whether messages and progress also go to the standard error stream (default on).
    void setEcho(bool on) { echo = on; }

public slots:
    void interrupt();

signals:
    // The state or the progress of node `index` changed.
    void nodeChanged(int index);
    // A message of node `index`: kind "error", "warning" or "info"; `context` names the
    // datasets and files of the node (for errors and information).
    void message(int index, QString kind, QString text, QString context);

private:
    void waitUntilQuiet();
    void attach(int index);
    void drawProgress(bool force = false);
    bool eventFilter(QObject* watched, QEvent* event) override;

    Graph& graph;
    MatrixCache* cache;
    bool quiet;
    bool live;
    bool interrupted = false;
    bool echo = true;
    QVector<NodeState> nodeStates;
    QVector<double> progress;
    QElapsedTimer clock;
    qint64 lastDraw = -1000;
    quint64 deliveredEvents = 0;
    QTextStream err;
};

}  // namespace host
