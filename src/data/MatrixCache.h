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
// A cached dataset counts only once its producer has finished: the record is written
// after the producer returned, and the files of a failed producer are removed. A
// producer holds an advisory lock on its data file while it writes; files of producers
// that died (kill -9) are found unlocked and removed when a cache folder is scanned.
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
    // A new dataset with the lock that marks its producer as alive.
    struct Created {
        Matrix dataset;
        filesafety::FileLock lock;
    };
    Created createDataset();
    QList<QPair<QString, QDateTime>> stamp(const QStringList& sources) const;
    // Writes the record, syncs and returns the finished dataset opened read-only.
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
