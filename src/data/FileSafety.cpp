#include "data/FileSafety.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace filesafety {

namespace {

QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

const QRegularExpression& temporaryPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.(.+)\\.[A-Za-z]{6}\\.part(\\.qv[id])?$"));
    return pattern;
}

constexpr qint64 kBufferBytes = 1 << 20;

}  // namespace

int openRegular(const QString& path, int flags, QString* error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(nativePath(path).constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("not a regular file");
        return -1;
    }
    const int current = fcntl(fd, F_GETFL);
    if (current >= 0)
        fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    return fd;
}

FileLock::~FileLock() {
    release();
}

FileLock::FileLock(FileLock&& other) noexcept : fd(other.fd) {
    other.fd = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

bool FileLock::create(const QString& path) {
    release();
    const int created =
        ::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0)
        return false;
    // A sweeper that opened the new file first may hold the lock; it will remove the
    // file, and the caller picks another name.
    if (flock(created, LOCK_EX | LOCK_NB) != 0) {
        ::close(created);
        return false;
    }
    fd = created;
    if (!stillAt(path)) {
        release();
        return false;
    }
    return true;
}

bool FileLock::lockExisting(const QString& path) {
    release();
    const int opened = openRegular(path, O_RDONLY, nullptr);
    if (opened < 0)
        return false;
    if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
        ::close(opened);
        return false;
    }
    fd = opened;
    return true;
}

bool FileLock::stillAt(const QString& path) const {
    struct stat locked {
    }, named{};
    return fd >= 0 && fstat(fd, &locked) == 0 && stat(nativePath(path).constData(), &named) == 0 &&
           locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

void FileLock::release() {
    if (fd >= 0)
        ::close(fd);  // closing the only descriptor drops the flock
    fd = -1;
}

TargetLock::TargetLock(const QString& target) {
    const QFileInfo info(target);
    lockPath = info.path() + QLatin1String("/.") + info.fileName() + QLatin1String(".lock");
}

TargetLock::~TargetLock() {
    release();
}

int TargetLock::attempt(bool wait) {
    const int opened =
        ::open(nativePath(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (opened < 0)
        return -1;
    int locked;
    do
        locked = flock(opened, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int reason = errno;
        ::close(opened);
        errno = reason;
        return reason == EWOULDBLOCK ? 0 : -1;
    }
    fd = opened;
    // The holder before us may have removed the name after we opened it.
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(nativePath(lockPath).constData(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return 1;
    ::close(fd);
    fd = -1;
    return 0;
}

void TargetLock::acquire(int seconds) {
    if (fd >= 0)
        return;
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(seconds) * 1000;
    for (;;) {
        const int result = attempt(false);
        if (result == 1)
            return;
        if (result < 0)
            throw std::runtime_error(QStringLiteral("Can not lock %1: %2")
                                         .arg(lockPath, errnoText(errno))
                                         .toStdString());
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            throw std::runtime_error(
                QStringLiteral("Can not lock %1: another writer has held it for %2 s")
                    .arg(lockPath)
                    .arg(seconds)
                    .toStdString());
        usleep(5000);
    }
}

bool TargetLock::tryAcquire() {
    return fd >= 0 || attempt(false) == 1;
}

void TargetLock::release() {
    if (fd < 0)
        return;
    // Removed while still locked: whoever waits on the old file sees it is gone.
    ::unlink(nativePath(lockPath).constData());
    ::close(fd);
    fd = -1;
}

QString temporaryName(const QString& target, const QString& extension) {
    const QFileInfo info(target);
    QString letters;
    for (int i = 0; i < 6; ++i)
        letters += QChar('a' + int(QRandomGenerator::global()->bounded(26)));
    QString folder = info.path();
    return folder + QLatin1String("/.") + info.fileName() + QLatin1Char('.') + letters +
           QLatin1String(".part") + extension;
}

bool isTemporaryName(const QString& fileName) {
    return temporaryPattern().match(fileName).hasMatch();
}

bool makeFolder(const QString& folder, QString* error) {
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    struct stat status {};
    if (stat(nativePath(path).constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return true;
        if (error)
            *error =
                QStringLiteral("can not create the folder %1: %2").arg(path, errnoText(ENOTDIR));
        return false;
    }
    const QString parent = QFileInfo(path).path();
    if (parent != path && !makeFolder(parent, error))
        return false;
    if (::mkdir(nativePath(path).constData(), 0777) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("can not create the folder %1: %2").arg(path, errnoText(errno));
        return false;
    }
    return true;
}

bool writeAll(int fd, const char* bytes, qint64 size, QString* error) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = errnoText(errno);
            return false;
        }
        if (written == 0) {
            if (error)
                *error = errnoText(ENOSPC);
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool syncFile(int fd, QString* error) {
    if (fsync(fd) != 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    return true;
}

void syncFolder(const QString& folder) {
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

void replaceFile(const QString& from, const QString& to) {
    if (std::rename(nativePath(from).constData(), nativePath(to).constData()) != 0)
        throw std::runtime_error(QStringLiteral("Can not move %1 to %2: %3")
                                     .arg(from, to, errnoText(errno))
                                     .toStdString());
}

void sweepTemporaries(const QString& folder) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = temporaryPattern().match(name);
        if (!match.hasMatch())
            continue;
        const QString path = dir.absoluteFilePath(name);
        const QString extension = match.captured(2);
        if (extension == QLatin1String(".qvi")) {
            const QString data = path.left(path.size() - 4) + QLatin1String(".qvd");
            if (QFile::exists(data))
                continue;  // handled with its data file
            // The data file was moved into place, the metadata file not yet: finish the
            // move unless a writer is at its moves (it holds the target's lock).
            const QString target = dir.absoluteFilePath(match.captured(1)) + QLatin1String(".qvi");
            TargetLock targetLock(target);
            if (!targetLock.tryAcquire())
                continue;
            // Several only when writers died one after the other; the newest is the one
            // whose data file is in place.
            const QStringList lone = interruptedCommits(target);
            QString newest;
            for (const QString& candidate : lone)
                if (newest.isEmpty() ||
                    QFileInfo(candidate).lastModified() > QFileInfo(newest).lastModified())
                    newest = candidate;
            for (const QString& candidate : lone)
                if (candidate != newest)
                    QFile::remove(candidate);
            if (!newest.isEmpty())
                std::rename(nativePath(newest).constData(), nativePath(target).constData());
            continue;
        }
        FileLock lock;
        if (!lock.lockExisting(path) || !lock.stillAt(path))
            continue;
        if (extension == QLatin1String(".qvd"))
            QFile::remove(path.left(path.size() - 4) + QLatin1String(".qvi"));
        QFile::remove(path);
    }
}

QStringList interruptedCommits(const QString& metaPath) {
    const QFileInfo info(metaPath);
    const QString fileName = info.fileName();
    if (!fileName.endsWith(QLatin1String(".qvi")))
        return {};
    const QString base = fileName.left(fileName.size() - 4);
    // Only this dataset's own temporaries: ".<base>.<six letters>.part.qvi" (compared by
    // hand: the base may hold wildcard characters).
    const QString prefix = QLatin1Char('.') + base + QLatin1Char('.');
    QStringList found;
    QDirIterator entries(info.absolutePath(), QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString name = entries.fileName();
        if (!name.startsWith(prefix) || !name.endsWith(QLatin1String(".part.qvi")))
            continue;
        const QRegularExpressionMatch match = temporaryPattern().match(name);
        if (!match.hasMatch() || match.captured(1) != base)
            continue;
        // With its data file beside it, the pair is still being written (or is a dead
        // writer's leftover): the target is untouched.
        if (!QFile::exists(path.left(path.size() - 4) + QLatin1String(".qvd")))
            found.append(path);
    }
    return found;
}

QString committedMetadata(const QString& metaPath) {
    const QStringList found = interruptedCommits(metaPath);
    if (found.isEmpty())
        return metaPath;
    QString newest = found.first();
    for (const QString& candidate : found)
        if (QFileInfo(candidate).lastModified() > QFileInfo(newest).lastModified())
            newest = candidate;
    return newest;
}

QString outputNameError(const QVariant& value, const QString& extension) {
    const auto shown = [&] {
        return value.isNull() ? QStringLiteral("null")
               : value.userType() == QMetaType::QString
                   ? QLatin1Char('"') + value.toString() + QLatin1Char('"')
                   : value.toString();
    };
    if (value.userType() != QMetaType::QString || value.isNull())
        return QStringLiteral("The output file name must be a text, not %1").arg(shown());
    QString name = value.toString();
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.trimmed().isEmpty())
        return QStringLiteral("The output file name is empty");
    // The system reads a name only up to a NUL: another file would be written.
    if (name.contains(QChar(0)))
        return QStringLiteral("The output file name %1 contains a NUL character")
            .arg(shown().replace(QChar(0), QStringLiteral("\\u0000")));
    if (fileName.isEmpty() || fileName == extension || fileName == QLatin1String(".") ||
        fileName == QLatin1String(".."))
        return QStringLiteral("The output file name %1 names a folder, not a file").arg(shown());
    return QString();
}

AtomicFile::AtomicFile(const QString& target, bool sweepFolder)
    : targetPath(target), sweep(sweepFolder) {}

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::open() {
    if (targetPath.contains(QChar(0))) {
        error = QStringLiteral("the name contains a NUL character");
        return false;
    }
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (!makeFolder(folder, &error))
        return false;
    const QFileInfo existing(targetPath);
    if (existing.exists() && !existing.isFile()) {
        error = QStringLiteral("%1 is not a regular file").arg(targetPath);
        return false;
    }
    if (sweep)
        sweepTemporaries(folder);
    for (int attempt = 0; attempt < 16 && !lock.isLocked(); ++attempt) {
        temporaryPath = temporaryName(targetPath, QString());
        lock.create(temporaryPath);
    }
    if (!lock.isLocked()) {
        error = QStringLiteral("can not create a file in %1: %2").arg(folder, errnoText(errno));
        return false;
    }
    fd = ::open(nativePath(temporaryPath).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("%1: %2").arg(temporaryPath, errnoText(errno));
        discard();
        return false;
    }
    buffer.reserve(int(kBufferBytes));
    return true;
}

void AtomicFile::fail(const QString& reason) {
    error = reason;
    discard();
    throw std::runtime_error(
        QStringLiteral("Can not write file %1: %2.").arg(targetPath, reason).toStdString());
}

void AtomicFile::flushBuffer() {
    QString reason;
    if (!buffer.isEmpty() && !writeAll(fd, buffer.constData(), buffer.size(), &reason))
        fail(reason);
    buffer.clear();
}

void AtomicFile::write(const char* bytes, qint64 size) {
    if (fd < 0)
        fail(QStringLiteral("the file is not open"));
    if (buffer.size() + size > kBufferBytes)
        flushBuffer();
    if (size >= kBufferBytes) {
        QString reason;
        if (!writeAll(fd, bytes, size, &reason))
            fail(reason);
        return;
    }
    buffer.append(bytes, int(size));
}

void AtomicFile::requireSpace(quint64 bytes) {
    if (fd < 0)
        fail(QStringLiteral("the file is not open"));
    struct statvfs space {};
    if (fstatvfs(fd, &space) != 0)
        return;  // nothing known: the writes will tell
    const quint64 unit = space.f_frsize ? space.f_frsize : space.f_bsize;
    const quint64 blocks = quint64(space.f_bavail);
    const quint64 free = unit && blocks > ~quint64(0) / unit ? ~quint64(0) : blocks * unit;
    if (bytes > free)
        fail(QStringLiteral("it needs at least %1 bytes and %2 are free: %3")
                 .arg(bytes)
                 .arg(free)
                 .arg(errnoText(ENOSPC)));
}

void AtomicFile::finish() {
    if (finished)
        return;
    if (fd < 0)
        fail(QStringLiteral("the file is not open"));
    flushBuffer();
    QString reason;
    if (!syncFile(fd, &reason))
        fail(reason);
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0)
        fail(errnoText(errno));
    finished = true;
}

void AtomicFile::commit() {
    finish();
    try {
        replaceFile(temporaryPath, targetPath);
    } catch (const std::exception& e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
    temporaryPath.clear();
    syncFolder(QFileInfo(targetPath).absolutePath());
    lock.release();
}

void AtomicFile::discard() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!temporaryPath.isEmpty())
        QFile::remove(temporaryPath);
    temporaryPath.clear();
    lock.release();
    buffer.clear();
}

}  // namespace filesafety
