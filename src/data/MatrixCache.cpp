#include "data/MatrixCache.h"

#include "data/CompactTable.h"
#include "data/JsonRead.h"
#include "data/JsonStreamWriter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <QSet>
#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/DIContainer.h"
#include "core/Services.h"
#include "data/DataFile.h"
#include "data/FileSafety.h"

namespace {
thread_local bool lastHit = false;
const QString kCached = QStringLiteral("cached");

// Removes a dataset's files; used for failed producers and stale entries.
void removeFiles(const QString& metaPath) {
    const QFileInfo info(metaPath);
    QFile::remove(metaPath);
    QFile::remove(info.absolutePath() + "/" + info.completeBaseName() + ".qvd");
}

// The names the cache gives its datasets (eight letters 'A' to 'Y').
bool isCacheName(const QString& fileName, const QString& extension) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Y]{8}\\.qv[id]$"));
    return fileName.endsWith(extension) && pattern.match(fileName).hasMatch();
}

QString eightLetters() {
    QString name;
    for (int i = 0; i < 8; ++i)
        name += QChar('A' + int(QRandomGenerator::global()->generate() % 25));
    return name;
}

// This machine's name as it appears in the names of pending datasets.
QString hostTag() {
    static const QString tag = [] {
        QString name = QSysInfo::machineHostName();
        for (QChar& c : name)
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
                c = QLatin1Char('_');
        return name.isEmpty() ? QStringLiteral("unknown") : name;
    }();
    return tag;
}

// A producer's hidden pair: ".NAME.HOST.PID.pending.qvi" and ".qvd".
const QRegularExpression& pendingPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.([A-Y]{8})\\.([A-Za-z0-9_-]+)\\.(\\d+)\\.pending\\.qv[id]$"));
    return pattern;
}

// Seconds since the file's contents (and with `links`, also its names) last changed;
// large when it is gone.
qint64 idleSeconds(const QString& path, bool links) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::numeric_limits<qint64>::max();
    const qint64 newest = links ? std::max<qint64>(info.st_mtime, info.st_ctime) : info.st_mtime;
    return qint64(::time(nullptr)) - newest;
}

// Pending pairs of other machines are only removed after this long without a change:
// their producers' locks can not be seen from here.
constexpr qint64 kForeignPendingSeconds = 24 * 3600;
// A published data file whose metadata file has not followed for this long lost its
// publisher between the two links.
constexpr qint64 kLoneDataSeconds = 600;

// Whether a cached dataset's metadata file carries a finished record. A producer writes
// "cached": null (or nothing yet) until it has finished.
enum class Record { Finished, Unfinished, Unreadable };
Record recordOf(const QString& metaPath, QJsonObject* recordOut = nullptr) {
    QString reason;
    const int fd = filesafety::openRegular(metaPath, O_RDONLY, &reason);
    if (fd < 0)
        return Record::Unreadable;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Record::Unreadable;
    }
    const QByteArray text = file.readAll();
    if (text.isEmpty())
        return Record::Unfinished;
    const QJsonDocument document = jsonread::parse(DataFile::metadataText(text));
    if (!document.isObject())
        return Record::Unreadable;
    const QJsonValue cached = document.object().value(kCached);
    if (cached.isObject()) {
        if (recordOut)
            *recordOut = cached.toObject();
        return Record::Finished;
    }
    return cached.isNull() ? Record::Unfinished : Record::Unreadable;
}

// Files of producers that died (kill -9, a crash, power loss). Only the cache's own
// names are touched, since the default cache folder is the shared temporary folder:
// - pending pairs of this machine whose data file is no longer locked, and those of
//   other machines untouched for a day;
// - a published data file without its metadata file, unlocked and idle for minutes;
// - datasets of earlier versions written in place with an unfinished record, unlocked.
void removeAbandoned(const QDir& dir) {
    const QStringList hidden =
        dir.entryList({".*.pending.qvd", ".*.pending.qvi"}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : hidden) {
        const QRegularExpressionMatch match = pendingPattern().match(name);
        if (!match.hasMatch())
            continue;
        const QString path = dir.absoluteFilePath(name);
        const QString base = path.left(path.size() - 4);
        const QString data = base + QStringLiteral(".qvd");
        const QString meta = base + QStringLiteral(".qvi");
        if (name.endsWith(QLatin1String(".qvi")) && QFile::exists(data))
            continue;  // judged by its data file
        if (match.captured(2) == hostTag()) {
            filesafety::FileLock lock;
            if (QFile::exists(data) && (!lock.lockExisting(data) || !lock.stillAt(data)))
                continue;  // its producer is still at work
        } else if (std::min(idleSeconds(data, false), idleSeconds(meta, false)) <
                   kForeignPendingSeconds) {
            continue;
        }
        QFile::remove(meta);
        QFile::remove(data);
    }
    const QStringList names = dir.entryList({"*.qvd"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (!isCacheName(name, QStringLiteral(".qvd")))
            continue;
        const QString data = dir.absoluteFilePath(name);
        const QString meta = data.left(data.size() - 4) + QStringLiteral(".qvi");
        const bool lone = !QFile::exists(meta);
        if (!lone && recordOf(meta) != Record::Unfinished)
            continue;
        if (lone && idleSeconds(data, true) < kLoneDataSeconds)
            continue;  // perhaps being published right now
        filesafety::FileLock lock;
        if (!lock.lockExisting(data) || !lock.stillAt(data))
            continue;  // its producer is still at work
        // Checked again under the lock: the producer may have finished in between.
        if (QFile::exists(meta) && recordOf(meta) != Record::Unfinished)
            continue;
        QFile::remove(meta);
        QFile::remove(data);
    }
}

// Gives the finished pending pair a final name: hard links under a name free on every
// machine (the data file first, so that NAME.qvi appears complete), then the hidden
// names go. Where the file system has no hard links, renames after a check of the name.
QString publish(const QDir& dir, const QString& pendingMeta, const QString& pendingData) {
    const QByteArray fromMeta = QFile::encodeName(pendingMeta);
    const QByteArray fromData = QFile::encodeName(pendingData);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString base = dir.absolutePath() + QLatin1Char('/') + eightLetters();
        const QString meta = base + QStringLiteral(".qvi");
        const QString data = base + QStringLiteral(".qvd");
        if (QFile::exists(meta) || QFile::exists(data))
            continue;
        const QByteArray toMeta = QFile::encodeName(meta);
        const QByteArray toData = QFile::encodeName(data);
        if (::link(fromData.constData(), toData.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK)
                throw std::runtime_error(
                    QStringLiteral("Can not publish %1 as %2: %3")
                        .arg(pendingData, data, QString::fromLocal8Bit(std::strerror(errno)))
                        .toStdString());
            // No hard links here: rename, data first.
            if (::rename(fromData.constData(), toData.constData()) != 0 ||
                ::rename(fromMeta.constData(), toMeta.constData()) != 0)
                throw std::runtime_error(
                    QStringLiteral("Can not publish %1 as %2: %3")
                        .arg(pendingMeta, meta, QString::fromLocal8Bit(std::strerror(errno)))
                        .toStdString());
            return meta;
        }
        if (::link(fromMeta.constData(), toMeta.constData()) != 0) {
            const int error = errno;
            ::unlink(toData.constData());
            if (error == EEXIST)
                continue;
            throw std::runtime_error(
                QStringLiteral("Can not publish %1 as %2: %3")
                    .arg(pendingMeta, meta, QString::fromLocal8Bit(std::strerror(error)))
                    .toStdString());
        }
        ::unlink(fromMeta.constData());
        ::unlink(fromData.constData());
        return meta;
    }
    throw std::runtime_error(QStringLiteral("Can not find a free name in the cache folder %1")
                                 .arg(dir.absolutePath())
                                 .toStdString());
}
}  // namespace

MatrixCache::MatrixCache(DIContainer* container)
    : container(container),
      cacheDirectory(QStandardPaths::writableLocation(QStandardPaths::TempLocation)) {}

bool MatrixCache::lastWasHit() {
    return lastHit;
}

MatrixCache::Origin MatrixCache::origin(const QString& metaPath) const {
    QMutexLocker lock(&mutex);
    const auto it = served.constFind(metaPath);
    if (it == served.constEnd())
        return Origin::Unknown;
    return it.value() ? Origin::Cached : Origin::Computed;
}

QString MatrixCache::directory() const {
    QMutexLocker lock(&mutex);
    return cacheDirectory.absolutePath();
}

int MatrixCache::entryCount() const {
    QMutexLocker lock(&mutex);
    return index.size();
}

void MatrixCache::reloadIfNeeded() {
    QMutexLocker reloading(&reloadMutex);
    {
        QMutexLocker lock(&mutex);
        if (!reload)
            return;
        reload = false;
    }
    if (!container || !container->contains(QString::fromLatin1(Settings::typeName)))
        return;
    Settings* settings = container->get<Settings>();
    settings->registerSetting(QStringLiteral("Cache directory"), QStringLiteral("Cache/directory"),
                              QStandardPaths::writableLocation(QStandardPaths::TempLocation),
                              [this](const QVariant& value) { setDirectory(value.toString()); });
    setDirectory(settings->value(QStringLiteral("Cache/directory")).toString());
}

void MatrixCache::setDirectory(const QString& path) {
    QDir dir(path);
    QDir().mkpath(dir.absolutePath());
    removeAbandoned(dir);
    // The index is built aside and swapped in whole with its folder, so a lookup
    // meanwhile never sees a partial one.
    QVector<Entry> scanned;
    for (const QString& name : dir.entryList({"*.qvi"}, QDir::Files, QDir::Name)) {
        Entry entry;
        if (readEntry(dir, name, &entry))
            scanned.append(entry);
    }
    QMutexLocker lock(&mutex);
    cacheDirectory = dir;
    index = scanned;
}

bool MatrixCache::readEntry(const QDir& dir, const QString& name, Entry* entry) {
    // Only the "cached" record is needed: parse the metadata text instead of opening
    // the dataset (which would build its whole metadata table).
    const QFileInfo info(dir.absoluteFilePath(name));
    QJsonObject record;
    const Record state = recordOf(info.absoluteFilePath(), &record);
    if (state == Record::Unreadable ||
        !QFile::exists(info.absolutePath() + "/" + info.completeBaseName() + ".qvd")) {
        qDebug() << "Cache subsystem can not open file.";
        return false;
    }
    if (state != Record::Finished)
        return false;
    entry->op = record.value("op").toVariant();
    entry->sources.clear();
    for (const QJsonValue& source : record.value("sources").toArray()) {
        const QJsonObject pair = source.toObject();
        entry->sources.append(
            {pair.value("filename").toString(),
             QDateTime::fromMSecsSinceEpoch(qint64(pair.value("mtime").toDouble()))});
    }
    entry->path = name;
    return true;
}

bool MatrixCache::addNewEntries() {
    QDir dir;
    QSet<QString> known;
    {
        QMutexLocker lock(&mutex);
        dir = cacheDirectory;
        for (const Entry& entry : qAsConst(index))
            known.insert(entry.path);
    }
    bool added = false;
    for (const QString& name : dir.entryList({"*.qvi"}, QDir::Files, QDir::Name)) {
        Entry entry;
        if (known.contains(name) || !readEntry(dir, name, &entry))
            continue;
        QMutexLocker lock(&mutex);
        if (dir != cacheDirectory)
            return added;  // the directory changed meanwhile
        bool present = false;
        for (const Entry& other : qAsConst(index))
            present = present || other.path == name;
        if (!present) {
            index.append(entry);
            added = true;
        }
    }
    return added;
}

QStringList MatrixCache::sourcesOf(const QList<Matrix>& inputs) const {
    QStringList sources;
    for (const Matrix& input : inputs) {
        if (input.isNull())
            continue;
        sources << input->metaFileName() << input->dataFileName();
    }
    return sources;
}

Matrix MatrixCache::lookup(const QStringList& requested, const QVariant& op) {
    QStringList wanted = requested;
    std::sort(wanted.begin(), wanted.end());
    QVector<Entry> entries;
    QDir dir;
    {
        QMutexLocker lock(&mutex);
        entries = index;
        dir = cacheDirectory;
    }
    for (const Entry& entry : qAsConst(entries)) {
        if (entry.op != op)
            continue;
        QStringList names;
        for (const auto& source : entry.sources)
            names << source.first;
        std::sort(names.begin(), names.end());
        if (names != wanted)
            continue;
        bool stale = false;
        for (const auto& source : entry.sources) {
            const QFileInfo file(dir.absoluteFilePath(source.first));
            const QDateTime modified = file.lastModified();
            if (!modified.isValid() || source.second < modified) {
                qDebug().noquote() << "Cache entry invalidated, TODO: remove files; "
                                   << (file.exists() ? 1 : 0) << source.second << " < " << modified;
                stale = true;
                break;
            }
        }
        if (stale) {
            // Drop the stale entry so that a fresh one with the same key can be found,
            // and free its disk space (an open mapping stays readable).
            {
                QMutexLocker lock(&mutex);
                for (int i = 0; i < index.size(); ++i)
                    if (index[i].path == entry.path) {
                        index.remove(i);
                        break;
                    }
            }
            removeFiles(dir.absoluteFilePath(entry.path));
            continue;
        }
        try {
            return DataFile::open(dir.absoluteFilePath(entry.path), DataFile::Read);
        } catch (...) {
            qDebug() << "Cache subsystem can not open file.";
        }
    }
    return Matrix();
}

MatrixCache::Created MatrixCache::createDataset() {
    QString folder;
    {
        QMutexLocker lock(&mutex);
        folder = cacheDirectory.absolutePath();
    }
    Created created;
    QString path;
    // The hidden data file is created first (exclusively, also against other processes)
    // and locked for as long as the producer writes: an unlocked pending dataset of this
    // machine belongs to a producer that died.
    const QString owner = QStringLiteral(".%1.%2.pending").arg(hostTag()).arg(::getpid());
    for (int attempt = 0;; ++attempt) {
        if (attempt == 1000)
            throw std::runtime_error(
                QStringLiteral("Can not create a dataset in the cache folder %1")
                    .arg(folder)
                    .toStdString());
        const QString base = folder + QStringLiteral("/.") + eightLetters() + owner;
        path = base + QStringLiteral(".qvi");
        if (QFile::exists(path))
            continue;
        if (created.lock.create(base + QStringLiteral(".qvd")))
            break;
    }
    created.pendingPath = path;
    created.dataset = DataFile::open(path, DataFile::Update);
    // Not a valid cache record until the producer has finished; also keeps an input's
    // own "cached" record from being merged into this dataset by the producer.
    created.dataset->metadataValue(kCached) = QVariant();
    created.dataset->flush(true);
    return created;
}

QList<QPair<QString, QDateTime>> MatrixCache::stamp(const QStringList& sources) const {
    QList<QPair<QString, QDateTime>> stamps;
    for (const QString& name : sources)
        stamps.append({name, QFileInfo(name).lastModified()});
    return stamps;
}

namespace {

// Whole numbers in the metadata table as a later run reads them from the cache: the
// file keeps no difference between a whole double and an integer, and Qt reads such
// numbers back as integers. Without this a fresh result and the same result served from
// the cache would differ (the export writes a double 0 as "0.000000", an integer as "0").
// Only magnitudes up to 2^53, which the file holds as exact integer literals; -0 keeps its
// sign for the nodes of this run.
void wholeNumbersAsRead(MetadataTable& table) {
    const QStringList names = table.columns();
    // Beyond 2^53 a whole double is written as its shortest digits without an exponent,
    // which Qt reads back as that integer while it fits 64 bits; a table large enough to be
    // stored in binary keeps such numbers as doubles.
    const bool textTable =
        quint64(table.rowCount()) * quint64(names.size()) < compacttable::kMinimumCells;
    QSet<QString> seen;  // a search of the names per column would be quadratic
    std::vector<char> first(std::size_t(names.size()), 0);
    for (int column = 0; column < names.size(); ++column) {
        // A name given twice is served by its first column.
        first[std::size_t(column)] = !seen.contains(names[column]);
        seen.insert(names[column]);
    }
    table.visitCells(first, [textTable](QVariant& value) {
        if (value.userType() != QMetaType::Double && value.userType() != QMetaType::Float)
            return;
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number)
            return;
        const double magnitude = std::fabs(number);
        if (magnitude <= 9007199254740992.0 && !(number == 0 && std::signbit(number))) {
            value = qlonglong(number);
        } else if (textTable && magnitude > 9007199254740992.0 &&
                   magnitude < 9223372036854775808.0) {
            char text[32];
            const int length = formatShortest(number, 'f', text);
            qlonglong read = 0;
            if (std::from_chars(text, text + length, read).ec == std::errc())
                value = read;
        }
    });
}

}  // namespace

Matrix MatrixCache::commit(Created& output, const QList<QPair<QString, QDateTime>>& stamps,
                           const QVariant& op) {
    QVariantList sources;
    for (const auto& source : stamps)
        sources.append(
            QVariantMap{{"filename", source.first}, {"mtime", source.second.toMSecsSinceEpoch()}});
    output.dataset->metadataValue(kCached) = QVariantMap{{"sources", sources}, {"op", op}};
    // A kill leaves written pages in the page cache, so no sync of the data is needed
    // here; the metadata file is replaced atomically.
    output.dataset->flush(true);
    // Nothing writes the pending pair again, also not a handle the producer kept.
    output.dataset->makeReadOnly();
    wholeNumbersAsRead(*output.dataset->table());
    const QString pendingMeta = output.dataset->metaFileName();
    const QString pendingData = output.dataset->dataFileName();
    Matrix result = output.dataset;
    output.dataset.reset();
    QDir dir;
    {
        QMutexLocker lock(&mutex);
        dir = cacheDirectory;
    }
    const QString path = publish(dir, pendingMeta, pendingData);
    output.pendingPath.clear();
    output.lock.release();
    // Handed on as the producer's dataset (its column order kept), read-only, under its
    // final name (which results made from it record as their source): a reader of a
    // writable mapping could dirty its pages and so move the file's modification time
    // past the records of the datasets made from it.
    result->movedTo(path);
    Entry entry{stamps, op, QFileInfo(path).fileName()};
    QMutexLocker lock(&mutex);
    index.append(entry);
    served.insert(result->metaFileName(), false);
    return result;
}

void MatrixCache::abandon(Created& output) {
    if (output.pendingPath.isEmpty())
        return;
    // A failed producer's state (perhaps sized after a corrupt input) is never written.
    if (!output.dataset.isNull())
        output.dataset->discard();
    output.dataset.reset();
    removeFiles(output.pendingPath);
    output.pendingPath.clear();
    output.lock.release();
}

Matrix MatrixCache::get(const Matrix& input, const QVariant& op, const Producer& producer) {
    return get(QList<Matrix>{input}, op, producer);
}

Matrix MatrixCache::get(const QList<Matrix>& inputs, const QVariant& op, const Producer& producer) {
    reloadIfNeeded();
    const QStringList sources = sourcesOf(inputs);
    Matrix hit = lookup(sources, op);
    // Another process (perhaps on another machine) may have published it since the scan.
    if (hit.isNull() && addNewEntries())
        hit = lookup(sources, op);
    if (!hit.isNull()) {
        lastHit = true;
        QMutexLocker lock(&mutex);
        served.insert(hit->metaFileName(), true);
        return hit;
    }
    lastHit = false;
    // Modification times are taken before the producer reads the inputs.
    const auto stamps = stamp(sources);
    Created output = createDataset();
    try {
        producer(output.dataset);
    } catch (...) {
        abandon(output);
        throw;
    }
    try {
        return commit(output, stamps, op);
    } catch (...) {
        abandon(output);
        throw;
    }
}

QList<Matrix> MatrixCache::get(const Matrix& input, const QVariantList& ops,
                               const MultiProducer& producer) {
    reloadIfNeeded();
    const QStringList sources = sourcesOf({input});
    QList<Matrix> hits;
    for (int attempt = 0; attempt < 2 && hits.size() < ops.size(); ++attempt) {
        // A miss reads the folder again once: another process may have published them.
        if (attempt == 1 && !addNewEntries())
            break;
        hits.clear();
        for (const QVariant& op : ops) {
            Matrix hit = lookup(sources, op);
            if (hit.isNull())
                break;
            hits.append(hit);
        }
    }
    if (hits.size() == ops.size()) {
        lastHit = true;
        QMutexLocker lock(&mutex);
        for (const Matrix& hit : hits)
            served.insert(hit->metaFileName(), true);
        return hits;
    }
    hits.clear();
    lastHit = false;
    const auto stamps = stamp(sources);
    std::vector<Created> created;
    QList<Matrix> outputs;
    try {
        for (int i = 0; i < ops.size(); ++i) {
            created.push_back(createDataset());
            outputs.append(created.back().dataset);
        }
        producer(outputs);
        outputs.clear();
        QList<Matrix> results;
        for (int i = 0; i < ops.size(); ++i)
            results.append(commit(created[size_t(i)], stamps, ops[i]));
        return results;
    } catch (...) {
        outputs.clear();
        for (Created& output : created)
            abandon(output);
        throw;
    }
}
