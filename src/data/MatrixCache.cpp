#include "data/MatrixCache.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>
#include <fcntl.h>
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
    const QJsonDocument document = QJsonDocument::fromJson(text);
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

// Files of producers that died (kill -9, a crash, power loss): their data file is no
// longer locked. Only the cache's own names with an unfinished record are touched, since
// the default cache folder is the shared temporary folder.
void removeAbandoned(const QDir& dir) {
    const QStringList names = dir.entryList({"*.qvd"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (!isCacheName(name, QStringLiteral(".qvd")))
            continue;
        const QString data = dir.absoluteFilePath(name);
        const QString meta = data.left(data.size() - 4) + QStringLiteral(".qvi");
        if (QFile::exists(meta) && recordOf(meta) != Record::Unfinished)
            continue;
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
    const QStringList files = dir.entryList({"*.qvi"}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        // Only the "cached" record is needed: parse the metadata text instead of opening
        // the dataset (which would build its whole metadata table).
        const QFileInfo info(dir.absoluteFilePath(name));
        QJsonObject record;
        const Record state = recordOf(info.absoluteFilePath(), &record);
        if (state == Record::Unreadable ||
            !QFile::exists(info.absolutePath() + "/" + info.completeBaseName() + ".qvd")) {
            qDebug() << "Cache subsystem can not open file.";
            continue;
        }
        if (state != Record::Finished)
            continue;
        Entry entry;
        entry.op = record.value("op").toVariant();
        for (const QJsonValue& source : record.value("sources").toArray()) {
            const QJsonObject pair = source.toObject();
            entry.sources.append(
                {pair.value("filename").toString(),
                 QDateTime::fromMSecsSinceEpoch(qint64(pair.value("mtime").toDouble()))});
        }
        entry.path = name;
        scanned.append(entry);
    }
    QMutexLocker lock(&mutex);
    cacheDirectory = dir;
    index = scanned;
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
    QMutexLocker lock(&mutex);
    Created created;
    QString path;
    // The data file is created first (exclusively, also against other processes) and
    // locked for as long as the producer writes: an unlocked unfinished dataset belongs
    // to a producer that died.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 1000)
            throw std::runtime_error(
                QStringLiteral("Can not create a dataset in the cache folder %1")
                    .arg(cacheDirectory.absolutePath())
                    .toStdString());
        QString name;
        for (int i = 0; i < 8; ++i)
            name += QChar('A' + int(QRandomGenerator::global()->generate() % 25));
        path = cacheDirectory.absolutePath() + "/" + name + ".qvi";
        if (QFile::exists(path))
            continue;
        if (created.lock.create(path.left(path.size() - 4) + QStringLiteral(".qvd")))
            break;
    }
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
    // Handed on read-only: a reader of a writable mapping could dirty its pages and so
    // move the file's modification time past the records of the datasets made from it.
    output.dataset->makeReadOnly();
    const QString path = output.dataset->metaFileName();
    Matrix result = output.dataset;
    output.dataset.reset();
    output.lock.release();
    Entry entry{stamps, op, QFileInfo(path).fileName()};
    QMutexLocker lock(&mutex);
    index.append(entry);
    served.insert(path, false);
    return result;
}

void MatrixCache::abandon(Created& output) {
    if (output.dataset.isNull())
        return;
    const QString path = output.dataset->metaFileName();
    // A failed producer's state (perhaps sized after a corrupt input) is never written.
    output.dataset->discard();
    output.dataset.reset();
    removeFiles(path);
    output.lock.release();
}

Matrix MatrixCache::get(const Matrix& input, const QVariant& op, const Producer& producer) {
    return get(QList<Matrix>{input}, op, producer);
}

Matrix MatrixCache::get(const QList<Matrix>& inputs, const QVariant& op, const Producer& producer) {
    reloadIfNeeded();
    const QStringList sources = sourcesOf(inputs);
    if (Matrix hit = lookup(sources, op); !hit.isNull()) {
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
    for (const QVariant& op : ops) {
        Matrix hit = lookup(sources, op);
        if (hit.isNull())
            break;
        hits.append(hit);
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
