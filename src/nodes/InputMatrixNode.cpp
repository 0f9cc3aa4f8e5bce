/*
 * Loads a project dataset or data link whenever the filename parameter changes, and emits it
 * unchanged on every run. open() finds the name through the DatasetManager service and keeps the
 * matrix only when it has both wavelengths and samples, then sends a guessed output header.
 * process() emits the held matrix from a worker, or an error when none is held.
 */
#include "nodes/InputMatrixNode.h"

#include <QCoreApplication>

#include "common/Services.h"
#include "data/DataFile.h"
#include "data/Datalink.h"

InputMatrixNode::InputMatrixNode(QObject* parent) : CommonNode(parent) {
    params
        .dataset("filename", "Input dataset", &filename,
                 [this](const QString& name) { return open(name); })
        .reconfiguresOnChange()
        .describe(
            "Name of a dataset (.qvi) or data link (.qvl) relative to the project folder, such "
            "as raw/steel.qvi.");
}

QVector<libsgraph::NodeBlock> InputMatrixNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Unchanged data as is visible in project browser or on the drive.");
    return {block};
}

bool InputMatrixNode::open(const QString& name) {
    setComputationProgress(0.5);
    // Lets the 0.5 progress show before the open, which may take a while.
    QCoreApplication::processEvents();
    DatasetManager* manager = static_cast<DatasetManager*>(
        dependencyInjector ? dependencyInjector->service(DatasetManager::typeName) : nullptr);
    // No injector or no manager behaves like an unknown name: filename and dataset are cleared and
    // open returns false.
    const std::optional<DatasetManager::Entry> entry = manager ? manager->find(name) : std::nullopt;
    if (!entry) {
        filename.clear();
        dataset.reset();
    } else {
        filename = name;
        dataset.reset();
        Matrix opened = entry->isLink ? Datalink::load(entry->filePath).open(entry->filePath)
                                      : DataFile::open(entry->filePath, DataFile::Read);
        // An empty dataset is not kept: the name is still accepted (open returns true), but
        // process() reports an error.
        if (opened->wavelengths() > 0 && opened->samples() > 0)
            dataset = opened;
    }
    updateGuessedOutput();
    setComputationProgress(1.0);
    return entry.has_value();
}

void InputMatrixNode::updateGuessedOutput() {
    // Without a dataset nothing is emitted.
    if (dataset.isNull())
        return;
    emit guessedOutputHeader(makeHeader(dataset));
}

bool InputMatrixNode::process() {
    // Captured by value, so a later open() does not change what this run emits.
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
