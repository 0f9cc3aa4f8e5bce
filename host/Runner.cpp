#include "Runner.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QThreadPool>
#include <QWidget>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "libsgraph/GraphCheck.h"
#include "WidgetExport.h"
#include "core/DIContainer.h"
#include "common/Services.h"
#include "common/WorkTracker.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"

namespace host {

QString datasetContext(libsgraph::Node* node) {
    QStringList parts;
    const DatasetManager* datasets = nullptr;
    try {
        if (node->getDependencyInjector())
            datasets = node->getDependencyInjector()->get<DatasetManager>();
    } catch (const std::exception&) {
    }
    for (const libsgraph::NodeBlock& block : node->configuration())
        for (const QVariantMap& parameter : block.parameters) {
            const libsgraph::ParameterKind kind = libsgraph::parameterKind(parameter);
            const QString name = parameter.value("value").toString();
            const QString key = parameter.value("name").toString();
            // Files are shown as the node holds them: absolute, resolved by the host.
            if (kind == libsgraph::ParameterKind::File && !name.isEmpty())
                parts << "\"" + key + "\": " + name;
            if (kind != libsgraph::ParameterKind::Dataset)
                continue;
            if (name.isEmpty()) {
                parts << "no dataset chosen: \"" + key + "\" is empty";
                continue;
            }
            const auto entry = datasets ? datasets->find(name) : std::nullopt;
            parts << "\"" + key + "\" = \"" + name + "\"" +
                         (entry ? ": " + entry->filePath : QString(": not found in the project"));
        }
    return parts.isEmpty() ? QString() : " [" + parts.join("; ") + "]";
}

Runner::Runner(Graph& graph, MatrixCache* cache, bool quiet, QObject* parent)
    : QObject(parent), graph(graph), cache(cache), quiet(quiet), err(stderr) {
    live = !quiet && isatty(STDERR_FILENO);
    nodeStates.resize(graph.nodes().size());
    progress.fill(0.0, graph.nodes().size());
    for (int i = 0; i < graph.nodes().size(); ++i)
        attach(i);
}

void Runner::attach(int index) {
    libsgraph::Node* node = graph.nodes()[index].node;
    const QString id = graph.nodes()[index].id;
    // An error or information ends the node's run; a warning only reports.
    auto report = [this, index, id](const char* kind, std::optional<NodeState::Kind> state) {
        return [this, index, id, kind, state](const QString& text) {
            const QString context = state ? datasetContext(graph.nodes()[index].node) : QString();
            if (echo) {
                if (live)
                    err << "\r\033[K";
                err << id << ": " << kind << ": " << text << context << "\n";
                err.flush();
            }
            NodeState& s = nodeStates[index];
            if (state && (*state == NodeState::Error || s.kind != NodeState::Error)) {
                s.kind = *state;
                s.endMs = clock.elapsed();
            }
            drawProgress(true);
            emit message(index, QString::fromLatin1(kind), text, context);
            emit nodeChanged(index);
        };
    };
    connect(node, &libsgraph::Node::error, this, report("error", NodeState::Error));
    connect(node, &libsgraph::Node::warning, this, report("warning", std::nullopt));
    connect(node, &libsgraph::Node::info, this, report("info", NodeState::Info));
    // Visualizers show a window; headless, it is written to the node's "export" file.
    connect(node, &libsgraph::Node::show, this, [this, index, id](QWidget* widget) {
        const QString path = graph.nodes()[index].exportPath;
        if (path.isEmpty())
            return;
        const QString problem = exportWidget(widget, path);
        if (echo) {
            if (live)
                err << "\r\033[K";
            if (problem.isEmpty())
                err << id << ": wrote " << path << "\n";
            else
                err << id << ": error: " << problem << "\n";
            err.flush();
        }
        if (!problem.isEmpty())
            nodeStates[index].kind = NodeState::Error;
        emit message(index, problem.isEmpty() ? "info" : "error",
                     problem.isEmpty() ? "wrote " + path : problem, QString());
    });
    connect(node, &libsgraph::Node::progressChanged, this, [this, index](double p) {
        if (!clock.isValid())
            return;
        NodeState& s = nodeStates[index];
        progress[index] = p;
        if (p > 0.0 && s.startMs < 0) {
            s.startMs = clock.elapsed();
            if (s.kind == NodeState::NotRun)
                s.kind = NodeState::Running;
        }
        if (p >= 1.0 && s.startMs >= 0) {
            s.endMs = clock.elapsed();
            if (s.kind == NodeState::Running)
                s.kind = NodeState::Done;
        }
        drawProgress();
        emit nodeChanged(index);
    });
    // Watch every dataset output to tell whether it came from the cache.
    const QMetaObject* meta = node->metaObject();
    auto* watcher = new OutputWatcher(this);
    const int caught = watcher->metaObject()->indexOfSlot("caught(Matrix)");
    for (int m = 0; m < meta->methodCount(); ++m) {
        const QMetaMethod method = meta->method(m);
        if (method.methodType() == QMetaMethod::Signal && method.name().startsWith("output") &&
            method.parameterCount() == 1 && method.parameterTypes()[0] == "Matrix")
            connect(node, method, watcher, watcher->metaObject()->method(caught));
    }
    connect(watcher, &OutputWatcher::emitted, this, [this, index](Matrix value) {
        NodeState& s = nodeStates[index];
        s.sawOutput = true;
        if (!value.isNull() && cache) {
            const int origin = int(cache->origin(value->metaFileName()));
            s.origin = std::max(s.origin, origin);
        }
        // Downstream nodes start working when this output reaches them.
        const qint64 now = clock.elapsed();
        for (libsgraph::Edge* edge : graph.edgeList())
            if (edge->source == graph.nodes()[index].node)
                for (int j = 0; j < graph.nodes().size(); ++j)
                    if (graph.nodes()[j].node == edge->sink && nodeStates[j].startMs < 0) {
                        nodeStates[j].startMs = now;
                        if (nodeStates[j].kind == NodeState::NotRun)
                            nodeStates[j].kind = NodeState::Running;
                        emit nodeChanged(j);
                    }
        emit nodeChanged(index);
    });
}

bool Runner::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MetaCall)
        ++deliveredEvents;
    return QObject::eventFilter(watched, event);
}

void Runner::interrupt() {
    if (interrupted)
        return;
    interrupted = true;
    for (GraphNode& entry : graph.nodes())
        entry.node->stopComputation();
}

void Runner::drawProgress(bool force) {
    if (!live)
        return;
    const qint64 now = clock.elapsed();
    if (!force && now - lastDraw < 100)
        return;
    lastDraw = now;
    QString line;
    for (int i = 0; i < graph.nodes().size(); ++i) {
        if (nodeStates[i].kind == NodeState::NotRun)
            continue;
        line += QString("%1 %2%  ").arg(graph.nodes()[i].id).arg(int(progress[i] * 100));
    }
    err << "\r\033[K" << line.left(200);
    err.flush();
}

void Runner::waitUntilQuiet() {
    WorkTracker& tracker = WorkTracker::instance();
    // Wake the event loop when the last work item ends.
    QMetaObject::Connection wake = connect(
        &tracker, &WorkTracker::idle, this, [] {}, Qt::QueuedConnection);
    for (;;) {
        while (tracker.pending() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Deliver what the finished work posted (outputs may start new work); quiet only
        // when a full pass delivered nothing and nothing is queued.
        const quint64 before = deliveredEvents;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (tracker.pending() == 0 && deliveredEvents == before)
            break;
    }
    disconnect(wake);
}

int Runner::run() {
    qApp->installEventFilter(this);
    live = live && echo;
    clock.start();
    for (GraphNode& entry : graph.nodes())
        entry.node->computationStarted();
    for (int i = 0; i < graph.nodes().size(); ++i) {
        GraphNode& entry = graph.nodes()[i];
        if (entry.disabled) {
            nodeStates[i].kind = NodeState::Disabled;
            continue;
        }
        if (entry.hasIncomingData)
            continue;
        nodeStates[i].startMs = clock.elapsed();
        if (entry.node->process() && nodeStates[i].kind == NodeState::NotRun)
            nodeStates[i].kind = NodeState::Running;
    }
    waitUntilQuiet();
    qApp->removeEventFilter(this);
    if (live) {
        err << "\r\033[K";
        err.flush();
    }
    for (int i = 0; i < nodeStates.size(); ++i)
        if (nodeStates[i].kind == NodeState::Running) {
            nodeStates[i].kind = interrupted ? NodeState::Stopped : NodeState::Done;
            emit nodeChanged(i);
        }
    if (interrupted)
        return 130;
    // An information that ended a node's run without a result ("Can not continue") stops
    // everything downstream of it as an error does.
    for (const NodeState& s : nodeStates)
        if (s.kind == NodeState::Error || (s.kind == NodeState::Info && !s.sawOutput))
            return 1;
    return 0;
}

QString Runner::stateName(NodeState::Kind kind) {
    static const char* names[] = {"not run", "running", "done",    "error",
                                  "info",    "stopped", "disabled"};
    return QString::fromLatin1(names[kind]);
}

QString Runner::summary() const {
    QString text =
        QString("%1  %2  %3  %4\n").arg("node", -16).arg("state", -8).arg("time", 9).arg("cache");
    for (int i = 0; i < nodeStates.size(); ++i) {
        const NodeState& s = nodeStates[i];
        const QString time = s.startMs >= 0 && s.endMs >= s.startMs
                                 ? QString::number((s.endMs - s.startMs) / 1000.0, 'f', 3) + " s"
                                 : QString("-");
        text += QString("%1  %2  %3  %4\n")
                    .arg(graph.nodes()[i].id, -16)
                    .arg(stateName(s.kind), -8)
                    .arg(time, 9)
                    .arg(s.origin == int(MatrixCache::Origin::Cached)     ? "cached"
                         : s.origin == int(MatrixCache::Origin::Computed) ? "computed"
                                                                          : "-");
    }
    return text;
}

}  // namespace host
