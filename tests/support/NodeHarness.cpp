#include "support/NodeHarness.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

#include "common/WorkTracker.h"
#include "libsgraph/Wiring.h"
#include "support/TestSupport.h"

namespace testsupport {

NodeHost::NodeHost() {
    project.folder = dir.path();
    cache.setDirectory(dir.path() + "/cache");
    container.registerService<MatrixCache>(&cache);
    container.registerService<DatasetManager>(&project);
}

Matrix NodeHost::dataset(const QString& name, const std::vector<float>& calibration, int rows,
                         const std::function<float(int, int)>& value) {
    return makeDataset(path(name), calibration, rows, value);
}

int NodeHost::cachedDatasets() const {
    return QDir(dir.path() + "/cache").entryList({"*.qvi"}, QDir::Files).size();
}

std::optional<DatasetManager::Entry> NodeHost::Project::find(const QString& name) const {
    const QString path = folder + "/" + name;
    if (name.isEmpty() || !QFile::exists(path))
        return std::nullopt;
    return Entry{path, name.endsWith(".qvl")};
}

QStringList NodeHost::Project::names() const {
    return QDir(folder).entryList({"*.qvi", "*.qvl"}, QDir::Files, QDir::Name);
}

QList<Matrix> NodeRun::matrices(const QString& signal) const {
    QList<Matrix> result;
    for (const QVariant& value : outputs.value(signal))
        result.append(value.value<Matrix>());
    return result;
}

bool waitForWork(int timeoutMs) {
    // Delivering a finished item's queued output may start the next node's work.
    for (;;) {
        if (!waitUntil([] { return WorkTracker::instance().pending() == 0; }, timeoutMs))
            return false;
        QCoreApplication::processEvents();
        if (WorkTracker::instance().pending() == 0)
            return true;
    }
}

namespace {
// Spies on every output signal and the message signals of one node.
struct Spies {
    explicit Spies(libsgraph::Node& node)
        : errors(&node, &libsgraph::Node::error),
          warnings(&node, &libsgraph::Node::warning),
          infos(&node, &libsgraph::Node::info),
          progress(&node, &libsgraph::Node::progressChanged) {
        const QMetaObject* meta = node.metaObject();
        for (int m = 0; m < meta->methodCount(); ++m) {
            const QMetaMethod method = meta->method(m);
            if (method.methodType() == QMetaMethod::Signal && method.name().startsWith("output"))
                outputs.emplace_back(QString::fromLatin1(method.name()),
                                     std::make_unique<QSignalSpy>(&node, method));
        }
    }
    NodeRun result() const {
        NodeRun run;
        for (const auto& [name, spy] : outputs)
            for (const QList<QVariant>& arguments : *spy)
                run.outputs[name].append(arguments.value(0));
        for (const QList<QVariant>& arguments : errors)
            run.errors.append(arguments[0].toString());
        for (const QList<QVariant>& arguments : warnings)
            run.warnings.append(arguments[0].toString());
        for (const QList<QVariant>& arguments : infos)
            run.infos.append(arguments[0].toString());
        for (const QList<QVariant>& arguments : progress)
            run.progress.append(arguments[0].toDouble());
        return run;
    }
    QSignalSpy errors, warnings, infos, progress;
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> outputs;
};
}  // namespace

NodeRun runNode(libsgraph::Node& node, const std::function<void()>& feed, bool start) {
    Spies spies(node);
    if (start)
        node.computationStarted();
    feed();
    EXPECT_TRUE(waitForWork(60000));
    return spies.result();
}

NodeGraph::~NodeGraph() {
    qDeleteAll(edges);
}

QString NodeGraph::connect(libsgraph::Node& source, const QString& signal, libsgraph::Node& sink,
                           const QString& slot) {
    const libsgraph::Wiring wiring = libsgraph::connectPorts(&source, signal, &sink, slot);
    switch (wiring.failure) {
        case libsgraph::Wiring::Failure::None:
            edges.append(wiring.edge);
            return {};
        case libsgraph::Wiring::Failure::Refused:
            return "refused " + wiring.slotText;
        default:
            return "can not connect " + signal + " -> " + slot;
    }
}

NodeRun NodeGraph::run(const QList<libsgraph::Node*>& nodes, const QList<libsgraph::Node*>& sources,
                       libsgraph::Node& observed) {
    Spies spies(observed);
    for (libsgraph::Node* node : nodes)
        node->computationStarted();
    for (libsgraph::Node* source : sources)
        source->process();
    EXPECT_TRUE(waitForWork());
    return spies.result();
}

}  // namespace testsupport
