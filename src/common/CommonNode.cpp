#include "common/CommonNode.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <stdexcept>

#include "common/Runnable.h"
#include "common/ValueChecks.h"
#include "core/AlgorithmOperation.h"
#include "data/DataFile.h"
#include "core/Exceptions.h"
#include "core/Services.h"

CommonNode::CommonNode(QObject* parent) : libsgraph::Node(parent) {}

void CommonNode::setProgressClock(std::function<qint64()> ticks) {
    progressThrottle = ProgressThrottle(std::move(ticks));
}

void CommonNode::forwardProgress(AlgorithmOperation& operation) {
    // Direct, so that progress arrives in order with the worker's own final 1.0.
    connect(
        &operation, &AlgorithmOperation::progressChanged, this,
        [this](double p) {
            if (p < 1.0)
                setComputationProgress(p);
        },
        Qt::DirectConnection);
}

MatrixCache* CommonNode::matrixCache() {
    if (!dependencyInjector)
        throw std::runtime_error("DIContainer not set.");
    return static_cast<MatrixCache*>(
        dependencyInjector->service(QStringLiteral("class MatrixCache")));
}

QWidget* CommonNode::mainWindow() const {
    if (!dependencyInjector ||
        !dependencyInjector->contains(QString::fromLatin1(MainWindow::typeName)))
        return nullptr;
    try {
        return dependencyInjector->get<MainWindow>()->widget();
    } catch (const std::exception&) {
        return nullptr;  // the name is registered without an object
    }
}

void CommonNode::setComputationProgress(double p) {
    if (progressThrottle.due(p))
        libsgraph::Node::setComputationProgress(p);
}

void CommonNode::updateGuessedOutput() {}

bool CommonNode::startWorker(std::function<void()> work) {
    if (!processEvents(true))
        return false;
    queueWorker(std::move(work));
    return true;
}

void CommonNode::queueWorker(std::function<void()> work) {
    QThreadPool::globalInstance()->start(new Runnable(std::move(work), true), 0);
}

void CommonNode::runWorker(const QString& unknownText, const std::function<void()>& algorithm) {
    try {
        algorithm();
    } catch (const ComputationAborted&) {
    } catch (const AlgorithmOperationStopped&) {
    } catch (const libsgraph::InfoException& e) {
        emit info(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    } catch (...) {
        emit error(unknownText);
    }
}

void CommonNode::valueChanged(QString key, QVariant value) {
    using Change = NodeParameters::Change;
    QVariant old, now;
    const Change change = params.apply(key, value, &old, &now);
    if (change == Change::Unknown || change == Change::Ignored)
        return;
    if (change == Change::Applied || change == Change::AppliedNewPanel)
        reportValueChange(key, old, now);
    if (change == Change::AppliedNewPanel || change == Change::PressedNewPanel)
        emit configurationChanged();
    if (change == Change::Pressed || change == Change::PressedNewPanel)
        return;
    const NodeParameters::Entry* entry = params.find(key);
    if (entry && !entry->changed && !entry->aliasOf.isEmpty())
        entry = params.find(entry->aliasOf);  // an alias runs its target's action
    if (entry && entry->changed)
        entry->changed();
}

QVector<libsgraph::DeclaredParameter> CommonNode::declaredParameters() {
    QVector<libsgraph::DeclaredParameter> result;
    QStringList declared;
    for (const NodeParameters::Entry& entry : params.entries()) {
        if (entry.key.isEmpty() || !entry.descriptor || !entry.aliasOf.isEmpty())
            continue;
        QVariantMap descriptor = entry.descriptor();
        if (!entry.description.isEmpty())
            descriptor.insert(QStringLiteral("description"), entry.description);
        result.append({descriptor, entry.shownBy, entry.shownFor, entry.shownUnless});
        declared << entry.key;
    }
    // Parameters a node lists outside its table (built in its configuration()).
    for (const libsgraph::DeclaredParameter& listed : Node::declaredParameters())
        if (!declared.contains(listed.descriptor.value("name").toString()))
            result.append(listed);
    return result;
}

namespace {
QString portName(const QString& connection) {
    const int open = connection.indexOf(QLatin1Char('('));
    return connection.mid(1, open < 0 ? -1 : open - 1);
}
}  // namespace

void CommonNode::addInput(libsgraph::NodeBlock& block, const QString& connection,
                          const QString& title, const QString& description) {
    block.inputs.append(connection);
    block.inputInfo.insert(portName(connection), makePortDescription(title, description));
}

void CommonNode::addOutput(libsgraph::NodeBlock& block, const QString& connection,
                           const QString& title, const QString& description) {
    block.outputs.append(connection);
    block.outputInfo.insert(portName(connection), makePortDescription(title, description));
}

libsgraph::NodeBlock CommonNode::parameterBlock() const {
    libsgraph::NodeBlock block;
    block.parameters = params.descriptors();
    return block;
}

QVector<libsgraph::NodeBlock> CommonNode::parameterBlocks() const {
    QVector<libsgraph::NodeBlock> result;
    for (const QVector<QVariantMap>& parameters : params.blocks()) {
        libsgraph::NodeBlock block;
        block.parameters = parameters;
        result.append(block);
    }
    return result;
}

void CommonNode::runCached(const QList<Matrix>& inputs, const QVariant& key,
                           MatrixCache::Producer produce, std::function<void(Matrix)> done,
                           const QString& unknownText, WhenStopped whenStopped) {
    auto work = [this, inputs, key, produce = std::move(produce), done = std::move(done),
                 unknownText] {
        runWorker(unknownText, [&] {
            for (const Matrix& input : inputs)
                if (input.isNull())
                    throw std::runtime_error("No input dataset.");
            Matrix result = matrixCache()->get(inputs, key, produce);
            setComputationProgress(1.0);
            done(result);
        });
    };
    if (whenStopped == WhenStopped::Run)
        queueWorker(std::move(work));
    else
        startWorker(std::move(work));
}

void CommonNode::prepareOutputLike(const Matrix& in, const Matrix& out,
                                   const QVariantMap& lastOperation) {
    if (!lastOperation.isEmpty())
        out->metadataValue("lastOperation") = lastOperation;
    const quint64 width = in->wavelengths();
    out->setWavelengths(width);
    out->setSamples(in->samples());
    mergeMetadata(out->metadata(), in->metadata());
    out->table()->assign(*in->table());
    if (width == 0)
        return;
    const float* from = in->calibration();
    float* to = out->calibration();
    if (!from || !to)
        throw std::runtime_error("Can not map the calibration of " +
                                 in->metaFileName().toStdString());
    std::copy(from, from + width, to);
}

int CommonNode::rowThreads() {
    int cores = QThread::idealThreadCount();
    if (cores < 1)
        cores = 1;
    if (!dependencyInjector ||
        !dependencyInjector->contains(QString::fromLatin1(Settings::typeName)))
        return cores;
    const QVariant value =
        dependencyInjector->get<Settings>()->value(QString::fromLatin1(threadsSetting));
    if (!value.isValid() || value.isNull())
        return cores;
    bool ok = false;
    const qlonglong threads = value.toLongLong(&ok);
    const bool fraction =
        (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float) &&
        value.toDouble() != double(threads);
    if (!ok || fraction || threads < 0 || threads > maxThreads || value.type() == QVariant::Bool)
        throw std::runtime_error(QStringLiteral("The setting \"%1\" must be a whole number from "
                                                "0 (one thread per core) to %2, not \"%3\"")
                                     .arg(QString::fromLatin1(threadsSetting))
                                     .arg(maxThreads)
                                     .arg(value.toString())
                                     .toStdString());
    return threads == 0 ? cores : int(threads);
}

rowloops::Hooks CommonNode::loopHooks() {
    return {[this] { processEvents(false); }, [this](double p) { setComputationProgress(p); }};
}

void CommonNode::runRowBlocks(
    quint64 rows, quint64 block, int threads,
    const std::function<void(int slot, quint64 first, quint64 end)>& body) {
    rowloops::runRowBlocks(rows, block, threads, loopHooks(), body);
}

void CommonNode::transformRows(const Matrix& in, const Matrix& out,
                               const std::function<RowKernel()>& makeKernel) {
    const std::size_t width = std::size_t(in->wavelengths());
    valuechecks::NonFiniteTally tally;
    rowloops::transformRows(in, out, in->samples() > 2 ? rowThreads() : 1, loopHooks(), makeKernel,
                            [&tally, width](quint64 r, const float* x, const float* y) {
                                tally.row(r, y, width, x, width);
                            });
    warnNonFinite(tally, out);
}

void CommonNode::warnNonFinite(const valuechecks::NonFiniteTally& tally, const Matrix& out,
                               const QString& what) {
    if (tally.count() == 0)
        return;
    const std::size_t width = std::size_t(out->wavelengths());
    const float* axis = width > 0 ? out->calibration() : nullptr;
    emit warning(what.isEmpty() ? tally.message(out->metaFileName(), axis, width)
                                : tally.message(what, out->metaFileName(), axis, width));
}

void CommonNode::forEachRow(quint64 rows, const std::function<void(quint64 row)>& body) {
    for (quint64 r = 0; r < rows; ++r) {
        processEvents(false);
        body(r);
        setComputationProgress(double(r) / double(rows));
    }
}

void CommonNode::forEachRowInParallel(quint64 rows, const std::function<void(quint64 row)>& body,
                                      quint64 rowBytes) {
    rowloops::forEachRowInParallel(rows, rowBytes, rows > 2 ? rowThreads() : 1, loopHooks(), body);
}
