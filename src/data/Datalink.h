#pragma once

#include <QString>
#include <QVariantMap>

#include "core/SerializableDTO.h"
#include "data/Matrix.h"

// A ".qvl" file by which a project refers to a dataset stored elsewhere:
// {"location": "<path of the .qvi file>"}. A link may stand for a range of the dataset's
// spectra only, with "first" (from 0) and "count" (the shards of sgraph run --shard).
class Datalink : public SerializableDTO {
public:
    QString location;
    bool hasRange = false;
    quint64 first = 0;
    quint64 count = 0;
    // A shard's link: the range's first spectrum within the dataset the graph names
    // ("shardFirst"), which the opened rows carry as the global value
    // DataFile::kShardFirstKey, so that nodes that number spectra number them as in a run
    // on the whole dataset. Negative: not a shard's link.
    qint64 shardFirst = -1;
    // Set by fromMap when "first" or "count" is not a whole number >= 0.
    QString rangeError;

    QVariantMap toMap() const override;
    void fromMap(const QVariantMap& map) override;

    // Throws libsgraph::ErrorException "Can't open datalink file" when unreadable; a
    // file that is not JSON gives an empty location.
    static Datalink load(const QString& path);
    // Writes through a temporary file; throws libsgraph::ErrorException on failure.
    void save(const QString& path) const;
    bool exists() const;
    // The linked dataset (its range, when the link has one), opened read-only under
    // the link's own name `linkPath` for a range; throws std::runtime_error.
    Matrix open(const QString& linkPath) const;
};
