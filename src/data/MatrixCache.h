#pragma once

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QVariant>
#include <QVector>
#include <functional>

#include "data/FileSafety.h"
#include "data/Matrix.h"

class DIContainer;

// The store in which processing nodes create their output datasets, keyed by the input
// files (with their modification times) and an operation key, so that an unchanged
// computation is served from disk, also across sessions. Each cached dataset carries
// its key in the global value "cached", from which the index is rebuilt.
//
// A cached dataset counts only once its producer has finished. A producer writes a
// hidden pair (".NAME.HOST.PID.pending.qvi/.qvd") and, after writing the record,
// publishes it under a fresh name by hard links (data file first, metadata file last;
// link(2) fails on a taken name on every machine, also over NFS) and removes the hidden
// names. So another process, on this machine or another one sharing the folder, sees
// either no NAME.qvi or a complete one, never a partial dataset, without relying on
// locks. The files of a failed producer are removed. A producer also holds an advisory
// lock on its hidden data file: hidden pairs of this machine whose lock is free belong
// to producers that died (kill -9) and are removed when a cache folder is scanned;
// those of other machines once untouched for a day. Entries published by other
// processes after the scan are found at the next miss (the folder is read again).
// Finished datasets are handed out read-only.
class MatrixCache {
public:
    static constexpr const char* typeName = "class MatrixCache";
    using Producer = std::function<void(Matrix)>;
    using MultiProducer = std::function<void(QList<Matrix>)>;

    // The directory comes from the "class Settings" service of `container` at first use
    // (default: the system's temporary folder); without that service it stays at the
    // one given to setDirectory (or the temporary folder).
    explicit MatrixCache(DIContainer* container = nullptr);

    Matrix get(const Matrix& input, const QVariant& op, const Producer& producer);
    Matrix get(const QList<Matrix>& inputs, const QVariant& op, const Producer& producer);
    // Several outputs of one input. A miss on any key recomputes every output.
    QList<Matrix> get(const Matrix& input, const QVariantList& ops, const MultiProducer& producer);

    // Changes the directory and rebuilds the index from its "*.qvi" files.
    void setDirectory(const QString& path);
    QString directory() const;
    int entryCount() const;
    // Whether the last get() on this thread was served from the cache.
    static bool lastWasHit();
    // How this cache last handed out the dataset at `metaPath`.
    enum class Origin { Unknown, Computed, Cached };
    Origin origin(const QString& metaPath) const;

private:
    struct Entry {
        QList<QPair<QString, QDateTime>> sources;
        QVariant op;
        QString path;  // relative to the directory
    };

    void reloadIfNeeded();
    QStringList sourcesOf(const QList<Matrix>& inputs) const;
    Matrix lookup(const QStringList& sources, const QVariant& op);
    // Adds the entries of "*.qvi" files not yet in the index; whether any was added.
    bool addNewEntries();
    // The index entry of the cached dataset `name` in `dir`; false when it is none.
    static bool readEntry(const QDir& dir, const QString& name, Entry* entry);
    // A new dataset with the lock that marks its producer as alive.
    struct Created {
        Matrix dataset;
        filesafety::FileLock lock;
        QString pendingPath;  // its hidden metadata file
    };
    Created createDataset();
    QList<QPair<QString, QDateTime>> stamp(const QStringList& sources) const;
    // Writes the record, publishes the dataset under its final name and returns it
    // opened read-only there.
    Matrix commit(Created& output, const QList<QPair<QString, QDateTime>>& stamps,
                  const QVariant& op);
    // Removes the files of a failed producer without writing its state.
    void abandon(Created& output);

    DIContainer* container = nullptr;
    bool reload = true;
    QDir cacheDirectory;
    QVector<Entry> index;
    QHash<QString, bool> served;  // absolute .qvi path -> handed out as a hit
    mutable QMutex mutex;
    // Held for a whole reload: producers of one run look up on several worker threads at
    // once, and none may search the index before the first reload has filled it.
    QMutex reloadMutex;
};
