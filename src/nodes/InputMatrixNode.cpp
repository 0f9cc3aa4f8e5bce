#include "nodes/InputMatrixNode.h"

#include <QCoreApplication>

#include "common/Services.h"
#include "data/DataFile.h"
#include "data/Datalink.h"

InputMatrixNode::InputMatrixNode(QObject* parent) : CommonNode(parent) {}

QVector<libsgraph::NodeBlock> InputMatrixNode::configuration() {
    libsgraph::NodeBlock block;
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Unchanged data as is visible in project browser or on the drive.");
    QVariantMap parameter = makeDatasetParameter("filename", "Input dataset", filename);
    parameter.insert("description",
                     "Name of a dataset (.qvi) or data link (.qvl) relative to the project "
                     "folder, such as raw/steel.qvi.");
    block.parameters = {parameter};
    return {block};
}

void InputMatrixNode::valueChanged(QString key, QVariant value) {
    if (key != QLatin1String("filename"))
        return;
    setComputationProgress(0.5);
    QCoreApplication::processEvents();
    DatasetManager* manager = static_cast<DatasetManager*>(
        dependencyInjector ? dependencyInjector->service(DatasetManager::typeName) : nullptr);
    const std::optional<DatasetManager::Entry> entry =
        manager ? manager->find(value.toString()) : std::nullopt;
    const QString previous = filename;
    if (!entry) {
        filename.clear();
        dataset.reset();
    } else {
        filename = value.toString();
        dataset.reset();
        Matrix opened = entry->isLink ? Datalink::load(entry->filePath).open(entry->filePath)
                                      : DataFile::open(entry->filePath, DataFile::Read);
        if (opened->wavelengths() > 0 && opened->samples() > 0)
            dataset = opened;
    }
    updateGuessedOutput();
    setComputationProgress(1.0);
    if (entry && !previous.isNull()) {
        emit configurationChanged();
        if (emitValueChanges)
            emit valuesChanged(key, previous, filename);
    }
}

void InputMatrixNode::updateGuessedOutput() {
    if (dataset.isNull())
        return;
    emit guessedOutputHeader(makeHeader(dataset));
}

bool InputMatrixNode::process() {
    const Matrix current = dataset;
    startWorker([this, current] {
        runWorker(QStringLiteral("Unknown error in Input node"), [this, current] {
            setComputationProgress(0.01);
            if (current.isNull())
                emit error(
                    QStringLiteral("Dataset is empty. Check if file exists or Datalink is valid."));
            else
                emit output(current);
            setComputationProgress(1.0);
        });
    });
    return true;
}
