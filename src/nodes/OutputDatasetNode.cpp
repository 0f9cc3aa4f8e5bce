#include "nodes/OutputDatasetNode.h"

#include <QFileInfo>

#include "common/Runnable.h"
#include "data/DataFile.h"
#include "core/Exceptions.h"
#include "data/FileSafety.h"
#include "data/PendingDataset.h"

namespace {

// The metadata and data file names DataFile derives from a user path.
QString metaPathOf(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.endsWith(QLatin1String(".qvi")))
        path += QLatin1String(".qvi");
    return path;
}

QString dataPathOf(const QString& metaPath) {
    return metaPath.left(metaPath.lastIndexOf(QLatin1Char('.'))) + QLatin1String(".qvd");
}

bool sameExistingFile(const QString& a, const QString& b) {
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

}  // namespace

OutputDatasetNode::OutputDatasetNode(QObject* parent) : CommonNode(parent), copy(this) {
    forwardProgress(copy);
    // A value that names no file (null, a number, an empty text, a folder) is reported
    // when the node runs, instead of saving nothing or a hidden ".qvi".
    params
        .outputFile("data", "Data file", &path, &pathError, QStringLiteral(".qvi"),
                    QStringLiteral("Data file (*.qvi)"))
        .reconfiguresOnChange()
        .describe(
            "Dataset to write: NAME.qvi (metadata) and NAME.qvd (spectra); .qvi is added "
            "when missing. Not written when empty.");
}

QVector<libsgraph::NodeBlock> OutputDatasetNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset", "Dataset to be written to the drive.");
    return {block};
}

QStringList OutputDatasetNode::parameterErrors() const {
    if (pathError.isEmpty())
        return {};
    return {QStringLiteral("\"data\": ") + pathError};
}

QStringList OutputDatasetNode::parameterWarnings() const {
    if (!path.isEmpty() || !pathError.isEmpty())
        return {};
    return {QStringLiteral("no \"data\" file is given: nothing will be saved")};
}

void OutputDatasetNode::stopComputation() {
    CommonNode::stopComputation();
    copy.stop();
}

void OutputDatasetNode::input(Matrix dataset) {
    if (dataset.isNull())
        return;
    const QString target = path;
    const QString targetError = pathError;
    startWorker([this, dataset, target, targetError] {
        runWorker(QStringLiteral("Unknown error in OutputDatasetNode"), [&] {
            if (!targetError.isEmpty())
                throw libsgraph::ErrorException(targetError);
            save(dataset, target);
            setComputationProgress(1.0);
        });
    });
}

void OutputDatasetNode::save(const Matrix& dataset, const QString& target) {
    if (target.isEmpty())
        return;
    // Opening the input's own pair for update and copying into it would rewrite the
    // files while they are being read.
    const QString metaPath = metaPathOf(target);
    if (sameExistingFile(metaPath, dataset->metaFileName()) ||
        sameExistingFile(dataPathOf(metaPath), dataset->dataFileName()))
        throw libsgraph::ErrorException(
            QStringLiteral("Can not save the dataset to %1: it is the input dataset itself.")
                .arg(metaPath));

    std::lock_guard<std::mutex> lock(saveMutex);
    processEvents();
    // Written beside the target and moved into place only when complete: a full disk, an
    // error, a stop or a kill leaves the previous dataset as it was. The saved pair holds
    // exactly the input, nothing of a dataset it replaces.
    PendingDataset saved(target);
    copy.setSource(dataset);
    copy.setDestination(saved.dataset());
    copy.setOptions(MatrixCopy::All);
    {
        // The copy must not keep the saved pair (or the input) open after the run.
        ScopeDestroyTrigger release([this] {
            copy.setSource(Matrix());
            copy.setDestination(Matrix());
        });
        copy.start();
    }
    saved.commit();
}
