#include "data/Datalink.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include "core/Exceptions.h"
#include "data/FileSafety.h"

#include <fcntl.h>
#include <unistd.h>

QVariantMap Datalink::toMap() const {
    return {{"location", location}};
}

void Datalink::fromMap(const QVariantMap& map) {
    location = map.value("location").toString();
}

Datalink Datalink::load(const QString& path) {
    // Only a regular file: a FIFO in its place would block the read for ever.
    const int fd = filesafety::openRegular(path, O_RDONLY, nullptr);
    QFile file;
    if (fd < 0 ||
        !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        throw libsgraph::ErrorException(QStringLiteral("Can't open datalink file"));
    }
    Datalink link;
    link.fromMap(QJsonDocument::fromJson(file.readAll()).toVariant().toMap());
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
