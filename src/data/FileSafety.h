#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// Safe forms of opening and replacing files, shared by datasets, the cache, imports and
// exports.
//
// Replacing: a new file is written under a hidden temporary name in the target's own
// folder (".<name>.<random>.part"), flushed to disk and renamed over the target only
// when complete, so that a full disk, a write error or a kill leaves either the old or
// the new file, never a mix or a truncated one.
//
// Leftovers: every writer holds an exclusive advisory lock (flock) on its temporary
// data file for as long as it writes. The kernel drops the lock when the process dies
// (also by kill -9), so a leftover whose lock can be taken belongs to nobody and is
// removed by the next writer into that folder (sweepTemporaries) or the next cache scan.
namespace filesafety {

// Opens `path` with open(2) `flags` only when it is a regular file: a FIFO, a device or
// a folder in its place is refused before any read can block on it. Returns the
// descriptor, or -1 with `error` set (the errno text, or "not a regular file").
int openRegular(const QString& path, int flags, QString* error);

// An exclusive, non-blocking flock on a file, released when the object goes.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    // Creates `path` (it must not exist) and locks it. False when the name is taken or
    // the lock was taken by a sweeper in between.
    bool create(const QString& path);
    // Locks an existing regular file; false when another process holds it (or it is
    // gone or not a regular file).
    bool lockExisting(const QString& path);
    bool isLocked() const { return fd >= 0; }
    // Whether the locked file is still the one at `path` (not removed or replaced).
    bool stillAt(const QString& path) const;
    void release();

private:
    int fd = -1;
};

// Serialises the writers that move files over one target: an exclusive flock on the
// hidden file ".<file name>.lock" beside it, held from before a writer's first move to
// after its last, so that the target is always one writer's files (a dataset's data and
// metadata from the same run). The lock file is removed on release while still locked;
// a waiter that finds it has locked a removed file opens the name again. A writer that
// died leaves the file unlocked; the next writer takes it and removes it.
class TargetLock {
public:
    // `target`: the file whose writers are serialised (a dataset's metadata file).
    explicit TargetLock(const QString& target);
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // Waits up to `seconds` for the lock; throws std::runtime_error naming the lock file
    // with the system's error text, or saying that another writer holds it.
    void acquire(int seconds = 120);
    // Takes the lock only when nobody holds it.
    bool tryAcquire();
    void release();
    QString path() const { return lockPath; }

private:
    // One attempt; -1 when it failed (errno set), 0 when held by another, 1 when taken.
    int attempt(bool wait);

    QString lockPath;
    int fd = -1;
};

// A hidden temporary name beside `target`: ".<file name>.<six letters>.part" followed
// by `extension` (for example ".qvi"; may be empty).
QString temporaryName(const QString& target, const QString& extension);
// Whether a file name has the temporary form.
bool isTemporaryName(const QString& fileName);

// Creates `folder` and its missing parents; false with `error` naming the folder that
// could not be made and the system's reason.
bool makeFolder(const QString& folder, QString* error);

// Writes `bytes` to the descriptor completely; false with `error` on failure.
bool writeAll(int fd, const char* bytes, qint64 size, QString* error);
// fsync of the file and, after a rename, of its folder.
bool syncFile(int fd, QString* error);
void syncFolder(const QString& folder);

// Renames `from` over `to` (same folder); throws std::runtime_error naming both.
void replaceFile(const QString& from, const QString& to);

// Removes the temporary files in `folder` left by writers that died: those whose lock
// can be taken. A temporary dataset pair is removed metadata first, so that a lone
// temporary metadata file only remains when a writer died between moving the data file
// and the metadata file into place; that move is then completed (the target's data file
// already is the new one).
void sweepTemporaries(const QString& folder);

// The metadata file a reader of the dataset whose metadata file is `metaPath` must
// read: the temporary metadata file of an interrupted commit, when there is one (the
// dataset's data file is then already the new one, and its metadata is still under the
// temporary name until the writer or the next sweep moves it), else `metaPath`.
QString committedMetadata(const QString& metaPath);
// Every such temporary metadata file of the dataset (normally none or one; two only
// when writers died between their moves).
QStringList interruptedCommits(const QString& metaPath);

// Why a parameter value can not name an output file with `extension` (".qvi", ".asc"),
// or an empty text: it must be a non-empty text naming a file, not a folder ("raw/")
// nor the bare extension (which would make a hidden file).
QString outputNameError(const QVariant& value, const QString& extension);

// A text file written under a temporary name and moved over `target` by commit().
// Without commit (an error or a stop) the temporary file is removed and the target
// stays as it was.
class AtomicFile {
public:
    // sweepFolder: remove leftovers of dead writers in the target's folder first.
    explicit AtomicFile(const QString& target, bool sweepFolder = true);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the folder when needed and the temporary file; false with errorString().
    bool open();
    // Buffered; throws std::runtime_error naming the target on a write error.
    void write(const char* bytes, qint64 size);
    // Fails at once (naming the target, the bytes needed and free, and the system's
    // "No space left on device") when the file system holds fewer than `bytes` free bytes:
    // for a writer that knows a lower bound of its size, so that a text that can never
    // fit is refused before hours of writing.
    void requireSpace(quint64 bytes);
    // Writes what is buffered and syncs, without moving anything yet.
    void finish();
    // finish() and the rename over the target.
    void commit();
    void discard();
    QString errorString() const { return error; }
    QString target() const { return targetPath; }

private:
    void flushBuffer();
    [[noreturn]] void fail(const QString& reason);

    QString targetPath;
    QString temporaryPath;
    QString error;
    FileLock lock;
    int fd = -1;
    bool sweep = true;
    bool finished = false;
    QByteArray buffer;
};

}  // namespace filesafety
