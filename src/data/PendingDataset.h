#pragma once

#include <QString>

#include "data/FileSafety.h"
#include "data/Matrix.h"

// A dataset written under a temporary name in its target's folder and moved into place
// by commit(): data file first, metadata file last, each only after everything was
// written and synced. Until then an existing dataset at the target stays untouched and
// readable; without commit (an error, a stop, a kill) no partial files remain under the
// target's name, and the temporary pair is removed (at once, or by the next writer into
// that folder when the process died). A kill between the two moves of commit() leaves a
// lone temporary metadata file, which readers take in place of the target's
// (filesafety::committedMetadata) and the next writer into the folder moves into place.
class PendingDataset {
public:
    // `target` as DataFile takes it ("\\" for "/", ".qvi" appended when missing). Creates
    // the folder when needed; throws std::runtime_error when the target can not be
    // written (a folder or FIFO in its place, no permission, no space).
    explicit PendingDataset(const QString& target);
    ~PendingDataset();
    PendingDataset(const PendingDataset&) = delete;
    PendingDataset& operator=(const PendingDataset&) = delete;

    // The new, empty dataset (Update mode) to fill.
    const Matrix& dataset() const { return matrix; }
    QString targetMetaFile() const { return targetMeta; }
    QString targetDataFile() const { return targetData; }

    // Syncs the dataset and moves it over the target. Other handles to dataset() must
    // not write afterwards (their writes would no longer reach the target).
    void commit();

private:
    void removeTemporary();

    QString targetMeta;
    QString targetData;
    QString temporaryMeta;
    QString temporaryData;
    filesafety::FileLock lock;
    Matrix matrix;
};
