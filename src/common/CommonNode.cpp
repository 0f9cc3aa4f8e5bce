#include "common/CommonNode.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/Runnable.h"
#include "data/DataFile.h"
#include "data/RowView.h"
#include "core/Exceptions.h"
#include "core/Services.h"

namespace {
// Progress signals are spaced by at least 50 ms (in ticks of 100 ns): about twenty a
// second, whatever the number of rows.
constexpr qint64 progressIntervalTicks = 500001;

qint64 nowTicks() {
    using namespace std::chrono;
    return duration_cast<duration<qint64, std::ratio<1, 10000000>>>(
               steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CommonNode::CommonNode(QObject* parent)
    : libsgraph::Node(parent), progressClock(nowTicks), lastProgressTime(nowTicks()) {}

void CommonNode::setProgressClock(std::function<qint64()> ticks) {
    progressClock = std::move(ticks);
    lastProgressTime = progressClock();
}

QVariantMap CommonNode::makeButton(const QString& name, const QString& title) {
    return {{"name", name}, {"title", title}, {"button", true}};
}

QVariantMap CommonNode::makeDatasetParameter(const QString& name, const QString& title,
                                             const QString& value) {
    return {{"name", name},
            {"title", title},
            {"datasetMode", QStringLiteral("input")},
            {"value", value}};
}

QVariantMap CommonNode::makeFileParameter(const QString& name, const QString& title,
                                          const QString& value, const QString& file,
                                          const QString& fileMode) {
    return {
        {"name", name}, {"title", title}, {"value", value}, {"file", file}, {"fileMode", fileMode}};
}

QVariantMap CommonNode::makeHidden(const QString& name, const QVariant& value) {
    return {{"name", name}, {"value", value}, {"visible", false}};
}

QVariantMap CommonNode::makeText(const QString& name, const QString& title, const QVariant& value,
                                 const QString& placeholder) {
    return {{"name", name}, {"title", title}, {"value", value}, {"placeholder", placeholder}};
}

QVariantMap CommonNode::makeReal(const QString& name, const QString& title, double value,
                                 int decimals, double min, double max) {
    return {{"name", name},   {"title", title}, {"decimals", decimals},
            {"value", value}, {"min", min},     {"max", max}};
}

QVariantMap CommonNode::makeInteger(const QString& name, const QString& title, qint64 value,
                                    qint64 min, qint64 max) {
    return {{"name", name},
            {"title", title},
            {"value", QVariant::fromValue<qint64>(value)},
            {"min", QVariant::fromValue<qint64>(min)},
            {"max", QVariant::fromValue<qint64>(max)}};
}

QVariantMap CommonNode::makeLabel(const QString& title) {
    return {{"name", QString()}, {"title", title}};
}

QVariantMap CommonNode::makeChoice(const QString& name, const QString& title, const QString& value,
                                   const QStringList& options) {
    return {{"name", name},
            {"title", title},
            {"value", value},
            {"enum", options.join(QLatin1Char(';'))}};
}

QVariantMap CommonNode::makePortDescription(const QString& name, const QString& description) {
    return {{"name", name}, {"description", description}};
}

QVariantMap CommonNode::makeColumnParameter(const QString& name, const QString& title,
                                            const QString& value, const MatrixHeader& header,
                                            QAbstractItemModel* model, const QStringList& preferred,
                                            const QStringList& fixed) {
    QAbstractItemModel* source =
        (!header.isNull() || !model) ? (header.isNull() ? nullptr : &header->table) : model;
    if (!source)
        return makeText(name, title, value, QString());
    QStringList options = fixed;
    for (int column = 0; column < source->columnCount(); ++column)
        options.append(source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    QString chosen = value;
    if (!options.contains(chosen)) {
        for (const QString& candidate : preferred)
            if (options.contains(candidate)) {
                chosen = candidate;
                break;
            }
    }
    if (!options.contains(chosen))
        options.append(chosen);
    return makeChoice(name, title, chosen, options);
}

MatrixCache* CommonNode::matrixCache() {
    if (!dependencyInjector)
        throw std::runtime_error("DIContainer not set.");
    return static_cast<MatrixCache*>(
        dependencyInjector->service(QStringLiteral("class MatrixCache")));
}

QString CommonNode::notText(const QVariant& value) {
    switch (value.type()) {
        case QVariant::Invalid:
        case QVariant::String:
            return QString();
        case QVariant::Bool:
            return QStringLiteral("true or false");
        case QVariant::List:
        case QVariant::StringList:
            return QStringLiteral("a list");
        case QVariant::Map:
            return QStringLiteral("an object");
        default:
            return value.canConvert<double>() ? QStringLiteral("a number")
                                              : QString::fromLatin1(value.typeName());
    }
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
    const qint64 now = progressClock();
    if (p != 1.0 && p != 0.0 && now - lastProgressTime < progressIntervalTicks)
        return;
    lastProgressTime = now;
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
    QVariant old;
    const NodeParameters::Change change = params.apply(key, value, &old);
    if (change == NodeParameters::Change::Unknown)
        return;
    reportValueChange(key, old, value);
    if (change == NodeParameters::Change::AppliedNewPanel)
        emit configurationChanged();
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

namespace {
// Rows per block handed to one thread: about a megabyte of input, and fewer for small
// datasets so that every thread gets several blocks; a multiple of four so that groups
// of rows never straddle two threads.
quint64 blockRows(quint64 rowBytes, quint64 rows, int threads) {
    quint64 block = rowBytes == 0 ? 64 : std::max<quint64>(2, (1ull << 20) / rowBytes);
    if (threads > 1)
        block = std::min(block, (rows + 4 * quint64(threads) - 1) / (4 * quint64(threads)));
    // Whole groups of four, so kernels with a four- or two-row form use it throughout.
    block = std::max<quint64>(block, 4);
    return (block + 3) / 4 * 4;
}
}  // namespace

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

void CommonNode::runRowBlocks(
    quint64 rows, quint64 block, int threads,
    const std::function<void(int slot, quint64 first, quint64 end)>& body) {
    const quint64 blocks = (rows + block - 1) / block;
    const int helpers = int(std::min<quint64>(quint64(std::max(threads, 1)), blocks)) - 1;
    std::atomic<quint64> next{0};
    std::atomic<quint64> done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&](int slot) {
        const bool reports = slot == 0;
        try {
            for (;;) {
                if (failed.load(std::memory_order_relaxed))
                    return;
                const quint64 b = next.fetch_add(1);
                if (b >= blocks)
                    return;
                const quint64 first = b * block;
                const quint64 end = std::min(rows, first + block);
                body(slot, first, end);
                const quint64 finished = done.fetch_add(end - first) + (end - first);
                // Only the calling thread reports: progress is the node's own state.
                if (reports)
                    setComputationProgress(double(finished - 1) / double(rows));
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i)
        pool.emplace_back(work, i + 1);
    work(0);
    for (std::thread& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

void CommonNode::transformRows(const Matrix& in, const Matrix& out,
                               const std::function<RowKernel()>& makeKernel) {
    const quint64 rows = in->samples();
    const quint64 rowBytes = in->wavelengths() * sizeof(float);
    const int threads = rows > 2 ? rowThreads() : 1;
    const quint64 block = blockRows(rowBytes, rows, threads);
    // One kernel per thread, made by that thread at its first block.
    std::vector<RowKernel> workerKernels(static_cast<std::size_t>(threads));
    std::vector<char> made(static_cast<std::size_t>(threads), 0);
    runRowBlocks(rows, block, threads, [&](int slot, quint64 first, quint64 end) {
        RowKernel& kernel = workerKernels[std::size_t(slot)];
        if (!made[std::size_t(slot)]) {
            kernel = makeKernel();
            made[std::size_t(slot)] = 1;
        }
        for (quint64 r = first; r < end;) {
            processEvents(false);
            if (kernel.quad && r + 3 < end) {
                const RowView x0(in, r), x1(in, r + 1), x2(in, r + 2), x3(in, r + 3);
                const RowView y0(out, r), y1(out, r + 1), y2(out, r + 2), y3(out, r + 3);
                const float* const x[4] = {x0.values, x1.values, x2.values, x3.values};
                float* const y[4] = {y0.values, y1.values, y2.values, y3.values};
                kernel.quad(x, y);
                r += 4;
            } else if (kernel.pair && r + 1 < end) {
                const RowView x0(in, r), x1(in, r + 1);
                const RowView y0(out, r), y1(out, r + 1);
                kernel.pair(x0.values, x1.values, y0.values, y1.values);
                r += 2;
            } else {
                const RowView x(in, r);
                const RowView y(out, r);
                kernel.single(x.values, y.values);
                r += 1;
            }
        }
    });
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
    const int threads = rows > 2 ? rowThreads() : 1;
    const quint64 block = blockRows(rowBytes, rows, threads);
    runRowBlocks(rows, block, threads, [&](int, quint64 first, quint64 end) {
        for (quint64 r = first; r < end; ++r) {
            processEvents(false);
            body(r);
        }
    });
}
