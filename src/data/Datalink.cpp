#include "data/Datalink.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include "core/Exceptions.h"

QVariantMap Datalink::toMap() const {
    return {{"location", location}};
}

void Datalink::fromMap(const QVariantMap& map) {
    location = map.value("location").toString();
}

Datalink Datalink::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw libsgraph::ErrorException(QStringLiteral("Can't open datalink file"));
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
