#include "data/PendingDataset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "data/DataFile.h"

namespace {

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

}  // namespace

PendingDataset::PendingDataset(const QString& target) {
    QString path = target;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.endsWith(QLatin1String(".qvi")))
        path += QLatin1String(".qvi");
    if (path.contains(QChar(0)))
        fail(QStringLiteral("Can not save to %1: the name contains a NUL character")
                 .arg(QString(path).replace(QChar(0), QStringLiteral("\\u0000"))));
    const QFileInfo info(path);
    if (info.fileName() == QLatin1String(".qvi"))
        fail(QStringLiteral("%1 names no dataset file").arg(target));
    targetMeta = info.absoluteFilePath();
    targetData = targetMeta.left(targetMeta.size() - 4) + QLatin1String(".qvd");
    for (const QString& file : {targetMeta, targetData}) {
        const QFileInfo existing(file);
        if (existing.exists() && !existing.isFile())
            fail(QStringLiteral("Can not save to %1: it is not a regular file").arg(file));
    }
    const QString folder = info.absolutePath();
    QString reason;
    if (!filesafety::makeFolder(folder, &reason))
        fail(QStringLiteral("Can not save to %1: %2").arg(targetMeta, reason));
    filesafety::sweepTemporaries(folder);

    // The data file first, locked, so that a sweeper never takes a pair being written.
    const QString base = targetMeta.left(targetMeta.size() - 4);
    for (int attempt = 0; attempt < 16 && !lock.isLocked(); ++attempt) {
        const QString name = filesafety::temporaryName(base, QString());
        temporaryMeta = name + QLatin1String(".qvi");
        temporaryData = name + QLatin1String(".qvd");
        lock.create(temporaryData);
    }
    if (!lock.isLocked())
        fail(QStringLiteral("Can not create a temporary data file in %1: %2")
                 .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    try {
        matrix = DataFile::open(temporaryMeta, DataFile::Update);
    } catch (...) {
        removeTemporary();
        throw;
    }
}

PendingDataset::~PendingDataset() {
    removeTemporary();
}

void PendingDataset::removeTemporary() {
    if (!matrix.isNull()) {
        matrix->discard();
        matrix.reset();
    }
    if (!temporaryData.isEmpty()) {
        // Metadata first: a lone temporary metadata file means an interrupted commit.
        QFile::remove(temporaryMeta);
        QFile::remove(temporaryData);
    }
    temporaryMeta.clear();
    temporaryData.clear();
    lock.release();
}

void PendingDataset::commit() {
    if (matrix.isNull())
        fail(QStringLiteral("Dataset %1 was already written").arg(targetMeta));
    try {
        matrix->sync();
    } catch (...) {
        removeTemporary();
        throw;
    }
    // Later flushes of other handles would rewrite the temporary name.
    matrix->discard();
    matrix.reset();
    // Concurrent writers of this target take turns from the first move to the last: the
    // target is always one writer's pair.
    filesafety::TargetLock turn(targetMeta);
    try {
        turn.acquire();
        // What a writer killed between its moves left would be read in place of the
        // metadata about to be moved (and moved over it by the next sweep).
        for (const QString& stale : filesafety::interruptedCommits(targetMeta))
            if (!QFile::remove(stale))
                fail(QStringLiteral("Can not remove %1 before saving %2").arg(stale, targetMeta));
        filesafety::replaceFile(temporaryData, targetData);
    } catch (...) {
        removeTemporary();
        throw;
    }
    // From here the target's data file is the new one: the metadata must follow.
    temporaryData.clear();
    filesafety::replaceFile(temporaryMeta, targetMeta);
    temporaryMeta.clear();
    filesafety::syncFolder(QFileInfo(targetMeta).absolutePath());
    turn.release();
    lock.release();
}
