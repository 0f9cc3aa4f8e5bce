#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "core/AlgorithmOperation.h"
#include "data/MatrixCopy.h"

class IUserInteractor;

// Result of checking whether a dataset may be copied into a folder.
enum DatasetCopyCheck {
    CopyAllowed = 0,
    SourceMissing = 2,      // the source path is empty or does not exist
    SourceDataMissing = 8,  // its ".qvd" does not exist
    TargetExists = 16,      // the folder holds a .qvi, .qvl or .qvd of the same base name
};

// Base names are file names up to their first ".".
int checkDatasetCopy(const QString& sourceMetaPath, const QString& targetDirectory);

// Copies dataset pairs (source .qvi -> target .qvi) with all copy options. A missing
// source is reported through the interactor ("File <source> doesn't exists", "Error")
// and skipped. Progress covers all pairs; stop() ends the copy at the next row. Each
// target appears only complete (written beside it, then moved into place).
class DatasetCopy : public AlgorithmOperation {
    Q_OBJECT
public:
    DatasetCopy(const QList<QPair<QString, QString>>& pairs, IUserInteractor* interactor,
                QObject* parent = nullptr);

signals:
    // "Copying k/n: <source>"
    void message(QString text);

protected:
    void compute() override;

private:
    QList<QPair<QString, QString>> pairs;
    IUserInteractor* interactor;
};

// Turns links into datasets: each link is copied to its folder under its base name
// (.qvi) and deleted after all copies succeeded.
void convertLinksToDatasets(const QStringList& linkPaths, IUserInteractor* interactor);
