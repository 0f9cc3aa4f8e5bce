#include "data/Datalink.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/FileSafety.h"
#include "data/JsonRead.h"

#include <cmath>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

QVariantMap Datalink::toMap() const {
    QVariantMap map{{"location", location}};
    if (hasRange) {
        map.insert("first", double(first));
        map.insert("count", double(count));
        if (shardFirst >= 0)
            map.insert("shardFirst", double(shardFirst));
    }
    return map;
}

void Datalink::fromMap(const QVariantMap& map) {
    location = map.value("location").toString();
    hasRange = map.contains("first") || map.contains("count");
    first = count = 0;
    shardFirst = -1;
    rangeError.clear();
    if (!hasRange)
        return;
    // Whole numbers within the exactly representable range of a JSON number.
    const auto whole = [this](const QVariantMap& map, const char* key, quint64& out) {
        const QVariant value = map.value(key);
        bool ok = false;
        const double number = value.toDouble(&ok);
        const bool numeric = value.userType() == QMetaType::Double ||
                             value.userType() == QMetaType::LongLong ||
                             value.userType() == QMetaType::Int;
        if (!numeric || !ok || !(number >= 0.0) || number > 9007199254740992.0 ||
            std::floor(number) != number) {
            if (rangeError.isEmpty())
                rangeError = QStringLiteral("\"%1\" must be a whole number of 0 or more, not %2")
                                 .arg(key, value.isValid() ? value.toString() : "nothing");
            return;
        }
        out = quint64(number);
    };
    whole(map, "first", first);
    whole(map, "count", count);
    shardFirst = -1;
    if (map.contains("shardFirst")) {
        quint64 offset = 0;
        whole(map, "shardFirst", offset);
        shardFirst = qint64(offset);
    }
}

Matrix Datalink::open(const QString& linkPath) const {
    if (!rangeError.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Data link %1: %2").arg(linkPath, rangeError).toStdString());
    if (!hasRange)
        return DataFile::open(location, DataFile::Read);
    Matrix rows = DataFile::openRows(location, first, count, linkPath);
    if (shardFirst >= 0)
        rows->metadataValue(QLatin1String(DataFile::kShardFirstKey)) = double(shardFirst);
    return rows;
}

Datalink Datalink::load(const QString& path) {
    // Only a regular file: a FIFO in its place would block the read for ever.
    QString reason;
    const int fd = filesafety::openRegular(path, O_RDONLY, &reason);
    QFile file;
    if (fd < 0 ||
        !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            reason = file.errorString();
            ::close(fd);
        }
        throw libsgraph::ErrorException(
            QStringLiteral("Can't open datalink file %1: %2").arg(path, reason));
    }
    jsonread::Error parseError;
    const QByteArray text = file.readAll();
    const QJsonDocument document = jsonread::parse(text, &parseError);
    if (parseError.duplicateKey)
        throw libsgraph::ErrorException(
            QStringLiteral("Can't open datalink file %1: %2: %3")
                .arg(path, jsonread::position(text, parseError.offset), parseError.message));
    Datalink link;
    link.fromMap(document.toVariant().toMap());
    return link;
}

void Datalink::save(const QString& path) const {
    // A link that cannot be written must not pass silently: callers remove the old
    // link only after a successful save.
    QSaveFile file(path);
    const QByteArray text = QJsonDocument::fromVariant(toMap()).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text) != text.size() ||
        !file.commit())
        throw libsgraph::ErrorException(
            QStringLiteral("Can not write datalink file %1: %2").arg(path, file.errorString()));
}

bool Datalink::exists() const {
    return !location.isEmpty() && QFile::exists(location);
}
