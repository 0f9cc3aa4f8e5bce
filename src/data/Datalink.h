#pragma once

#include <QString>
#include <QVariantMap>

#include "core/SerializableDTO.h"

// A ".qvl" file by which a project refers to a dataset stored elsewhere:
// {"location": "<path of the .qvi file>"}.
class Datalink : public SerializableDTO {
public:
    QString location;

    QVariantMap toMap() const override;
    void fromMap(const QVariantMap& map) override;

    // Throws libsgraph::ErrorException "Can't open datalink file" when unreadable; a
    // file that is not JSON gives an empty location.
    static Datalink load(const QString& path);
    // Writes through a temporary file; throws libsgraph::ErrorException on failure.
    void save(const QString& path) const;
    bool exists() const;
};
