#pragma once

#include <QString>
#include <QVariantMap>

// Something that converts itself to and from a variant map (stored as JSON).
class SerializableDTO {
public:
    virtual QVariantMap toMap() const = 0;
    virtual void fromMap(const QVariantMap& map) = 0;
    virtual ~SerializableDTO() = default;
};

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
