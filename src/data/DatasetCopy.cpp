#include "data/DatasetCopy.h"

#include <QFile>
#include <QFileInfo>

#include "core/Services.h"
#include "data/DataFile.h"
#include "data/Datalink.h"
#include "data/PendingDataset.h"

int checkDatasetCopy(const QString& sourceMetaPath, const QString& targetDirectory) {
    if (sourceMetaPath.isEmpty() || !QFile::exists(sourceMetaPath))
        return SourceMissing;
    const QFileInfo source(sourceMetaPath);
    const QString base = source.baseName();
    if (!QFile::exists(source.absolutePath() + "/" + base + ".qvd"))
        return SourceDataMissing;
    for (const char* extension : {".qvi", ".qvl", ".qvd"})
        if (QFile::exists(targetDirectory + "/" + base + extension))
            return TargetExists;
    return CopyAllowed;
}

DatasetCopy::DatasetCopy(const QList<QPair<QString, QString>>& pairs, IUserInteractor* interactor,
                         QObject* parent)
    : AlgorithmOperation(parent), pairs(pairs), interactor(interactor) {}

void DatasetCopy::compute() {
    const int total = pairs.size();
    for (int k = 0; k < total; ++k) {
        processEvents();
        const QString& source = pairs[k].first;
        emit message(QStringLiteral("Copying %1/%2: %3").arg(k + 1).arg(total).arg(source));
        if (!QFile::exists(source)) {
            if (interactor)
                interactor->showError(QStringLiteral("File %1 doesn't exists").arg(source),
                                      QStringLiteral("Error"));
            continue;
        }
        // The copy is written beside the target and moved into place when complete: a
        // stopped or failed copy leaves no half dataset in the project.
        PendingDataset pending(pairs[k].second);
        const Matrix& target = pending.dataset();
        Matrix from = DataFile::open(source, DataFile::Read);
        MatrixCopy copy(from, target, MatrixCopy::All);
        // Progress of the whole list; a stop of this operation stops the running copy.
        connect(
            &copy, &AlgorithmOperation::progressChanged, this,
            [this, &copy, k, total](double p) {
                setComputationProgress((k + p) / total);
                if (!isRunning())
                    copy.stop();
            },
            Qt::DirectConnection);
        copy.start();
        processEvents();
        pending.commit();
    }
    setComputationProgress(1.0);
}

void convertLinksToDatasets(const QStringList& linkPaths, IUserInteractor* interactor) {
    QList<QPair<QString, QString>> pairs;
    for (const QString& linkPath : linkPaths) {
        const Datalink link = Datalink::load(linkPath);
        const QFileInfo info(linkPath);
        pairs.append({link.location, info.absolutePath() + "/" + info.baseName() + ".qvi"});
    }
    DatasetCopy copy(pairs, interactor);
    copy.start();
    // A link whose dataset could not be copied is kept, so the reference is not lost.
    for (int i = 0; i < linkPaths.size(); ++i)
        if (QFile::exists(pairs[i].second))
            QFile::remove(linkPaths[i]);
}
