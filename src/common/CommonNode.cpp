#include "common/CommonNode.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QThreadPool>
#include <chrono>
#include <stdexcept>

#include "common/Runnable.h"
#include "data/DataFile.h"
#include "libsgraph/Exceptions.h"

namespace {
qint64 nowTicks() {
    using namespace std::chrono;
    return duration_cast<duration<qint64, std::ratio<1, 10000000>>>(
               steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CommonNode::CommonNode(QObject* parent) : libsgraph::Node(parent), lastProgressTime(nowTicks()) {}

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

void CommonNode::fillColumnCombo(QComboBox* combo, const Matrix& data, const QStringList& extra) {
    if (!combo)
        return;
    const QSignalBlocker blocker(combo);
    const QString current = combo->currentText();
    combo->clear();
    if (!data.isNull()) {
        MetadataTable* table = data->table();
        for (int column = 0; column < table->columnCount(); ++column)
            combo->addItem(table->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    }
    combo->addItems(extra);
    combo->setCurrentText(current);
}

MatrixCache* CommonNode::matrixCache() {
    if (!dependencyInjector)
        throw std::runtime_error("DIContainer not set.");
    return static_cast<MatrixCache*>(
        dependencyInjector->service(QStringLiteral("class MatrixCache")));
}

void CommonNode::setComputationProgress(double p) {
    const qint64 now = nowTicks();
    if (p != 1.0 && p != 0.0 && now - lastProgressTime < 500001)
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
