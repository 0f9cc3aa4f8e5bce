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
#include <algorithm>

#include "core/DIContainer.h"
#include "core/Services.h"
#include "data/DataFile.h"

namespace {
thread_local bool lastHit = false;
const QString kCached = QStringLiteral("cached");

// Removes a dataset's files; used for failed producers and stale entries.
void removeFiles(const QString& metaPath) {
    const QFileInfo info(metaPath);
    QFile::remove(metaPath);
    QFile::remove(info.absolutePath() + "/" + info.completeBaseName() + ".qvd");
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
    {
        QMutexLocker lock(&mutex);
        cacheDirectory = dir;
        index.clear();
    }
    const QStringList files = dir.entryList({"*.qvi"}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        // Only the "cached" record is needed: parse the metadata text instead of opening
        // the dataset (which would build its whole metadata table).
        QFile file(dir.absoluteFilePath(name));
        const QFileInfo info(file.fileName());
        QJsonParseError error;
        const QJsonDocument document = file.open(QIODevice::ReadOnly)
                                           ? QJsonDocument::fromJson(file.readAll(), &error)
                                           : QJsonDocument();
        if (!document.isObject() ||
            !QFile::exists(info.absolutePath() + "/" + info.completeBaseName() + ".qvd")) {
            qDebug() << "Cache subsystem can not open file.";
            continue;
        }
        const QJsonValue cached = document.object().value(kCached);
        if (!cached.isObject())
            continue;
        const QJsonObject record = cached.toObject();
        Entry entry;
        entry.op = record.value("op").toVariant();
        for (const QJsonValue& source : record.value("sources").toArray()) {
            const QJsonObject pair = source.toObject();
            entry.sources.append(
                {pair.value("filename").toString(),
                 QDateTime::fromMSecsSinceEpoch(qint64(pair.value("mtime").toDouble()))});
        }
        entry.path = name;
        QMutexLocker lock(&mutex);
        index.append(entry);
    }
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

Matrix MatrixCache::createDataset() {
    QMutexLocker lock(&mutex);
    QString path;
    do {
        QString name;
        for (int i = 0; i < 8; ++i)
            name += QChar('A' + int(QRandomGenerator::global()->generate() % 25));
        path = cacheDirectory.absolutePath() + "/" + name + ".qvi";
    } while (QFile::exists(path) ||
             QFile::exists(path.left(path.size() - 4) + QStringLiteral(".qvd")));
    Matrix dataset = DataFile::open(path, DataFile::Update);
    // Not a valid cache record until the producer has finished; also keeps an input's
    // own "cached" record from being merged into this dataset by the producer.
    dataset->metadataValue(kCached) = QVariant();
    dataset->flush(true);
    return dataset;
}

QList<QPair<QString, QDateTime>> MatrixCache::stamp(const QStringList& sources) const {
    QList<QPair<QString, QDateTime>> stamps;
    for (const QString& name : sources)
        stamps.append({name, QFileInfo(name).lastModified()});
    return stamps;
}

void MatrixCache::commit(const Matrix& output, const QList<QPair<QString, QDateTime>>& stamps,
                         const QVariant& op) {
    QVariantList sources;
    for (const auto& source : stamps)
        sources.append(
            QVariantMap{{"filename", source.first}, {"mtime", source.second.toMSecsSinceEpoch()}});
    output->metadataValue(kCached) = QVariantMap{{"sources", sources}, {"op", op}};
    output->flush(true);
    Entry entry{stamps, op, QFileInfo(output->metaFileName()).fileName()};
    QMutexLocker lock(&mutex);
    index.append(entry);
    served.insert(output->metaFileName(), false);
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
    Matrix output = createDataset();
    try {
        producer(output);
        output->flush(true);
    } catch (...) {
        const QString path = output->metaFileName();
        output.reset();
        removeFiles(path);
        throw;
    }
    commit(output, stamps, op);
    return output;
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
    QList<Matrix> outputs;
    try {
        for (int i = 0; i < ops.size(); ++i)
            outputs.append(createDataset());
        producer(outputs);
        for (const Matrix& output : outputs)
            output->flush(true);
    } catch (...) {
        QStringList paths;
        for (Matrix& output : outputs) {
            paths << output->metaFileName();
            output.reset();
        }
        for (const QString& path : paths)
            removeFiles(path);
        throw;
    }
    for (int i = 0; i < ops.size(); ++i)
        commit(outputs[i], stamps, ops[i]);
    return outputs;
}
