#pragma once

#include <QVariantMap>

// Something that converts itself to and from a variant map (stored as JSON).
class SerializableDTO {
public:
    virtual QVariantMap toMap() const = 0;
    virtual void fromMap(const QVariantMap& map) = 0;
    virtual ~SerializableDTO() = default;
};
