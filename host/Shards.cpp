#include "Shards.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <QThreadPool>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Services.h"
#include "data/DataFile.h"
#include "data/Datalink.h"
#include "data/FileSafety.h"
#include "data/JsonRead.h"
#include "data/PendingDataset.h"
#include "data/RowView.h"
#include "libsgraph/Registry.h"

namespace host {

int slurmCpus() {
    bool ok = false;
    const int cpus = qEnvironmentVariableIntValue("SLURM_CPUS_PER_TASK", &ok);
    return ok && cpus > 0 ? cpus : 0;
}

namespace {

const QString kState = QStringLiteral("state.json");

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

QString normalizedSignal(const QString& text) {
    const QString signature = text.startsWith(QLatin1Char('2')) ? text.mid(1) : text;
    return QString::fromLatin1(QMetaObject::normalizedSignature(signature.toLatin1()));
}

// A node id as part of a file name: letters, digits, '-' and '_' stay, every other byte
// becomes "_xx" (its hex value), so that distinct ids give distinct names and none can
// leave the folder.
QString fileSafe(const QString& id) {
    QString name;
    for (const char byte : id.toUtf8()) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            name += QLatin1Char(char(c));
        else
            name += QStringLiteral("_%1").arg(int(c), 2, 16, QLatin1Char('0'));
    }
    return name;
}

QString shardFolder(const QString& root, int index, int count) {
    return QStringLiteral("%1/shard-%2-of-%3").arg(root).arg(index).arg(count);
}

QString logOf(const QString& root, int index) {
    return QStringLiteral("%1/logs/shard-%2.log").arg(root).arg(index);
}

QString now() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QByteArray readSmallFile(const QString& path, qint64 limit = 64 << 20) {
    QString reason;
    const int fd = filesafety::openRegular(path, O_RDONLY, &reason);
    if (fd < 0)
        return {};
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return file.size() > limit ? QByteArray() : file.readAll();
}

QJsonObject readJsonObject(const QString& path) {
    return jsonread::parse(readSmallFile(path)).object();
}

void writeJson(const QString& path, const QJsonObject& object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    filesafety::AtomicFile file(path);
    if (!file.open())
        throw std::runtime_error(
            QStringLiteral("Can not write %1: %2").arg(path, file.errorString()).toStdString());
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    file.write(text.constData(), text.size());
    file.commit();
}

QString graphHash(const QString& graphFile) {
    QFile file(graphFile);
    if (!file.open(QIODevice::ReadOnly))
        throw GraphError(graphFile + ": can not open graph file: " + file.errorString());
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

QJsonObject graphRoot(const QString& graphFile) {
    QFile file(graphFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > Graph::maxFileSize)
        throw GraphError(graphFile + ": can not read graph file");
    return jsonread::parse(file.readAll()).object();
}

struct GraphEdge {
    QString source, signal, sink, slot;  // signal normalised without '2'
    QJsonObject json;
};

QVector<GraphEdge> edgesOf(const QJsonObject& root) {
    QVector<GraphEdge> edges;
    for (const QJsonValue& value : root.value("connections").toArray()) {
        const QJsonObject object = value.toObject();
        edges.append({object.value("source").toString(),
                      normalizedSignal(object.value("signal").toString()),
                      object.value("sink").toString(), object.value("slot").toString(), object});
    }
    return edges;
}

QString uniqueId(const QString& wanted, QSet<QString>& taken) {
    QString id = wanted;
    for (int n = 2; taken.contains(id); ++n)
        id = QStringLiteral("%1 (%2)").arg(wanted).arg(n);
    taken.insert(id);
    return id;
}

// The dataset an input node reads: the metadata file and the range of its spectra.
struct InputDataset {
    QString location;  // absolute .qvi
    bool ranged = false;
    quint64 first = 0, count = 0;
};

InputDataset resolveInput(const ProjectDatasets& project, const QString& id, const QString& name) {
    const auto entry = project.find(name);
    if (!entry)
        throw ShardError(QStringLiteral("node '%1': \"%2\" is not a dataset of the project %3")
                             .arg(id, name, project.projectDirectory()));
    InputDataset input;
    if (!entry->isLink) {
        input.location = entry->filePath;
        return input;
    }
    const Datalink link = Datalink::load(entry->filePath);
    if (!link.rangeError.isEmpty())
        throw ShardError(QStringLiteral("node '%1': data link %2: %3")
                             .arg(id, entry->filePath, link.rangeError));
    input.location = QFileInfo(link.location).absoluteFilePath();
    input.ranged = link.hasRange;
    input.first = link.first;
    input.count = link.count;
    return input;
}

// The shard part of a graph and the rest as graph files of their own.
QJsonObject subGraph(const QJsonObject& root, const QSet<QString>& keep,
                     const QHash<QString, QJsonObject>& replaced, const QJsonArray& extraNodes,
                     const QVector<GraphEdge>& edges, const QJsonArray& extraConnections) {
    QJsonArray nodes;
    for (const QJsonValue& value : root.value("nodes").toArray()) {
        const QString id = value.toObject().value("id").toString();
        if (replaced.contains(id))
            nodes.append(replaced.value(id));
        else if (keep.contains(id))
            nodes.append(value);
    }
    for (const QJsonValue& node : extraNodes)
        nodes.append(node);
    QJsonArray connections;
    for (const GraphEdge& edge : edges)
        if (keep.contains(edge.source) && keep.contains(edge.sink))
            connections.append(edge.json);
    for (const QJsonValue& connection : extraConnections)
        connections.append(connection);
    QJsonObject result = root;
    result.insert("nodes", nodes);
    result.insert("connections", connections);
    return result;
}

// Joins the shard results `parts` (in order) into a new dataset at `target`: spectra and
// metadata rows in order, the calibration and global metadata they share. The "cached"
// record becomes the operation with the sources of every shard.
void joinDatasets(const QStringList& parts, const QString& target) {
    QList<Matrix> shards;
    for (const QString& part : parts)
        shards.append(DataFile::open(part, DataFile::Read));
    const Matrix& first = shards.first();
    const quint64 width = first->wavelengths();
    QVariantMap global = first->metadata();
    global.remove("samples");
    global.remove("wavelengths");
    // Each shard's own offset; the joined dataset is the whole run's, which has none.
    global.remove(QLatin1String(DataFile::kShardFirstKey));
    const QVariant firstRecord = global.take("cached");
    QVariantList sources;
    quint64 total = 0;
    for (int k = 0; k < shards.size(); ++k) {
        const Matrix& shard = shards[k];
        if (shard->wavelengths() != width && shard->samples() > 0 && first->samples() > 0)
            throw std::runtime_error(QStringLiteral("%1 has %2 wavelengths, %3 has %4")
                                         .arg(parts[k])
                                         .arg(shard->wavelengths())
                                         .arg(parts[0])
                                         .arg(width)
                                         .toStdString());
        QVariantMap own = shard->metadata();
        own.remove("samples");
        own.remove("wavelengths");
        own.remove(QLatin1String(DataFile::kShardFirstKey));
        sources.append(own.take("cached").toMap().value("sources").toList());
        if (own != global) {
            QStringList differ;
            for (const QString& key : own.keys() + global.keys())
                if (own.value(key) != global.value(key) && !differ.contains(key))
                    differ << "\"" + key + "\"";
            throw std::runtime_error(
                QStringLiteral("the shard results %1 and %2 differ in their global metadata "
                               "(%3): a node of the shard part depends on more than each spectrum")
                    .arg(parts[0], parts[k], differ.join(", "))
                    .toStdString());
        }
        if (width > 0 && shard->samples() > 0) {
            const float* a = first->calibration();
            const float* b = shard->calibration();
            if (!a || !b || std::memcmp(a, b, width * 4) != 0)
                throw std::runtime_error(QStringLiteral("%1 and %2 have different calibrations")
                                             .arg(parts[0], parts[k])
                                             .toStdString());
        }
        total += shard->samples();
    }
    PendingDataset joined(target);
    const Matrix& out = joined.dataset();
    out->metadata() = global;
    if (firstRecord.isValid())
        out->metadataValue("cached") =
            QVariantMap{{"op", firstRecord.toMap().value("op")}, {"sources", sources}};
    out->setWavelengths(width);
    out->setSamples(total);
    if (width > 0) {
        float* axis = out->calibration();
        const float* from = first->calibration();
        if (!axis || !from)
            throw std::runtime_error("Can not map the calibration of " + target.toStdString());
        std::memcpy(axis, from, width * 4);
    }
    MetadataTable* table = out->table();
    quint64 offset = 0;
    for (const Matrix& shard : shards) {
        const quint64 rows = shard->samples();
        if (rows > 0 && width > 0)
            out->copySpectra(*shard, 0, rows, offset);
        MetadataTable* part = shard->table();
        const QStringList columns = part->columns();
        for (const QString& column : columns)
            table->addColumn(column);
        for (quint64 r = 0; r < rows; ++r)
            for (int c = 0; c < columns.size(); ++c) {
                const QVariant value = part->value(int(r), c);
                if (value.isValid())
                    table->cell(int(offset + r), columns[c]) = value;
            }
        offset += rows;
    }
    joined.commit();
}

void useSlurmCpus() {
    if (const int cpus = slurmCpus(); cpus > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(cpus);
}

QJsonObject jobInfo() {
    QJsonObject job;
    for (const char* name : {"SLURM_JOB_ID", "SLURM_ARRAY_JOB_ID", "SLURM_ARRAY_TASK_ID"})
        if (qEnvironmentVariableIsSet(name))
            job.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    return job;
}

// Single quotes for a POSIX shell.
QString shellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A value in an #SBATCH line: in double quotes, '%' doubled (Slurm's file name patterns),
// followed by `pattern` as it is.
QString sbatchValue(const QString& value, const QString& pattern = QString()) {
    if (value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\n')))
        throw ShardError(QStringLiteral("can not write a Slurm script for %1: it holds a double "
                                        "quote or a line break")
                             .arg(value));
    QString escaped = value;
    escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + escaped + pattern + QLatin1Char('"');
}

// SHA-256 of a file's bytes in hex; empty with `error` set when it can not be read.
QString fileSha256(const QString& path, QString* error) {
    QString reason;
    const int fd = filesafety::openRegular(path, O_RDONLY, &reason);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        *error = QStringLiteral("can not read %1: %2").arg(path, reason);
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("can not read %1: %2").arg(path, file.errorString());
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

// SHA-256 of what a shard reads of a dataset: the calibration, the global metadata (but
// the cache record) and spectra [first, first + count) with their metadata rows. A change
// elsewhere in the dataset leaves it as it was.
QString rowsSha256(const QString& location, quint64 first, quint64 count) {
    const Matrix m = DataFile::open(location, DataFile::Read);
    if (first + count > m->samples())
        return QStringLiteral("(the dataset has only %1 spectra)").arg(m->samples());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const quint64 width = m->wavelengths();
    QVariantMap global = m->metadata();
    global.remove(QStringLiteral("cached"));
    hash.addData(QJsonDocument(QJsonObject::fromVariantMap(global)).toJson(QJsonDocument::Compact));
    if (width > 0 && count > 0) {
        if (const float* axis = m->calibration())
            hash.addData(reinterpret_cast<const char*>(axis), int(width * sizeof(float)));
    }
    const MetadataTable* table = m->table();
    const QStringList columns = table->columns();
    for (quint64 r = first; r < first + count; ++r) {
        if (width > 0) {
            const RowView row(m, r);
            hash.addData(reinterpret_cast<const char*>(row.values), int(width * sizeof(float)));
        }
        QJsonArray cells;
        for (int c = 0; c < columns.size(); ++c)
            cells.append(QJsonArray{columns[c], QJsonValue::fromVariant(table->value(int(r), c))});
        hash.addData(QJsonDocument(cells).toJson(QJsonDocument::Compact));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// What a shard that finished recorded of its inputs and results, checked against the
// files as they are now. Returns one text per difference, naming the file.
QStringList changesSinceShard(const QJsonObject& state, const QString& folder) {
    QStringList changes;
    const QJsonObject inputs = state.value("inputs").toObject();
    for (auto it = inputs.begin(); it != inputs.end(); ++it) {
        const QJsonObject input = it.value().toObject();
        const QJsonObject identity = input.value("identity").toObject();
        const QString location = input.value("dataset").toString();
        if (identity.isEmpty()) {
            changes << QStringLiteral("it recorded no identity of its input '%1' (%2)")
                           .arg(it.key(), location);
            continue;
        }
        const quint64 first = quint64(identity.value("first").toDouble());
        const quint64 count = quint64(input.value("count").toDouble());
        QString now;
        try {
            now = rowsSha256(location, first, count);
        } catch (const std::exception& e) {
            now = QString::fromLocal8Bit(e.what());
        }
        if (now != identity.value("rowsSha256").toString())
            changes << QStringLiteral(
                           "its input '%1' (%2) changed after the shard read it "
                           "(spectra %3 to %4 or their metadata)")
                           .arg(it.key(), location)
                           .arg(first + 1)
                           .arg(first + count);
    }
    const QJsonObject checksums = state.value("resultSha256").toObject();
    const QStringList present =
        QDir(folder + "/results").entryList({"*.qvi", "*.qvd"}, QDir::Files, QDir::Name);
    for (const QString& name : present)
        if (!checksums.contains(name))
            changes << QStringLiteral(
                           "its result %1/results/%2 was not written by it (no "
                           "checksum recorded)")
                           .arg(folder, name);
    for (auto it = checksums.begin(); it != checksums.end(); ++it) {
        const QString path = folder + "/results/" + it.key();
        QString error;
        const QString now = fileSha256(path, &error);
        if (now.isEmpty())
            changes << QStringLiteral("its result %1: %2").arg(path, error);
        else if (now != it.value().toString())
            changes
                << QStringLiteral("its result %1 differs from what it wrote (checksum)").arg(path);
    }
    return changes;
}

}  // namespace

bool parseShard(const QString& text, ShardPart* part, QString* error) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6})/(\\d{1,6})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    const int index = match.hasMatch() ? match.captured(1).toInt() : 0;
    const int count = match.hasMatch() ? match.captured(2).toInt() : 0;
    if (!match.hasMatch() || count < 1 || index < 1 || index > count) {
        *error = "--shard takes I/N, the I-th of N shards with 1 <= I <= N (such as 2/4), not '" +
                 text + "'";
        return false;
    }
    part->index = index;
    part->count = count;
    return true;
}

RowRange shardRange(quint64 spectra, int index, int shards) {
    // 128-bit products: spectra * index can exceed 64 bits only for absurd sizes, but a
    // wrong range would be silent.
    const auto bound = [&](int k) {
        return quint64((static_cast<unsigned __int128>(spectra) * unsigned(k)) / unsigned(shards));
    };
    const quint64 first = bound(index - 1);
    return {first, bound(index) - first};
}

QString shardRoot(const QString& project, const QString& graphFile) {
    return QDir(project).absolutePath() + QStringLiteral("/.sgraph-shards/") +
           fileSafe(QFileInfo(graphFile).completeBaseName());
}

ShardPlan planShards(const QJsonObject& root, Graph& graph) {
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    QHash<QString, libsgraph::Sharding> kinds;
    QHash<QString, QString> classes, whyWhole;
    for (GraphNode& entry : graph.nodes()) {
        const libsgraph::FactoryInfo* info = registry.find(entry.className);
        libsgraph::Sharding kind = info ? info->sharding : libsgraph::Sharding::WholeDataset;
        classes.insert(entry.id, entry.className);
        if (kind == libsgraph::Sharding::PerSpectrum) {
            QString reason;
            if (entry.node->metaObject()->indexOfMethod("wholeDatasetUse()") >= 0 &&
                QMetaObject::invokeMethod(entry.node, "wholeDatasetUse", Qt::DirectConnection,
                                          Q_RETURN_ARG(QString, reason)) &&
                !reason.isEmpty()) {
                kind = libsgraph::Sharding::WholeDataset;
                whyWhole.insert(entry.id, reason);
            }
        } else if (kind == libsgraph::Sharding::WholeDataset) {
            // Nodes without outputs save, export or show what they get.
            bool hasOutputs = false;
            const QMetaObject* meta = entry.node->metaObject();
            for (int m = 0; m < meta->methodCount(); ++m)
                hasOutputs = hasOutputs || (meta->method(m).methodType() == QMetaMethod::Signal &&
                                            meta->method(m).name().startsWith("output"));
            whyWhole.insert(entry.id, hasOutputs ? QStringLiteral("needs the whole dataset")
                                                 : QStringLiteral("takes the joined result"));
        }
        kinds.insert(entry.id, kind);
    }
    const QVector<GraphEdge> edges = edgesOf(root);
    // The shard part: per-spectrum nodes fed only by inputs and other such nodes, whose
    // results leave it only as datasets. Removing one may disqualify others: repeat.
    QSet<QString> shard;
    for (const GraphEdge& edge : edges)
        if (kinds.value(edge.sink) == libsgraph::Sharding::PerSpectrum)
            shard.insert(edge.sink);
    const auto isMatrix = [](const QString& signal) {
        return signal.endsWith(QLatin1String("(Matrix)"));
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (const GraphEdge& edge : edges) {
            const bool fromInput = kinds.value(edge.source) == libsgraph::Sharding::Source;
            if (shard.contains(edge.sink) && !fromInput && !shard.contains(edge.source)) {
                shard.remove(edge.sink);
                whyWhole.insert(
                    edge.sink,
                    QStringLiteral("follows '%1', which runs after the gather").arg(edge.source));
                changed = true;
            } else if (shard.contains(edge.source) && !shard.contains(edge.sink) &&
                       !isMatrix(edge.signal)) {
                shard.remove(edge.source);
                whyWhole.insert(edge.source,
                                QStringLiteral("passes %1 to '%2', which runs after the gather")
                                    .arg(edge.signal, edge.sink));
                changed = true;
            }
        }
    }
    ShardPlan plan;
    QSet<QString> portKeys;
    for (const GraphNode& entry : graph.nodes()) {
        const QString& id = entry.id;
        if (shard.contains(id)) {
            plan.shardNodes << id;
            continue;
        }
        if (kinds.value(id) == libsgraph::Sharding::Source) {
            bool feedsShard = false;
            for (const GraphEdge& edge : edges)
                feedsShard = feedsShard || (edge.source == id && shard.contains(edge.sink));
            if (feedsShard)
                plan.sources << id;
            continue;
        }
        plan.afterNodes << id;
        plan.reasons << QStringLiteral("'%1' (%2): %3")
                            .arg(id, classes.value(id),
                                 whyWhole.value(id, QStringLiteral("needs the whole dataset")));
    }
    for (const GraphEdge& edge : edges) {
        if (!shard.contains(edge.source) || shard.contains(edge.sink))
            continue;
        const QString key = edge.source + QLatin1Char('\n') + edge.signal;
        if (portKeys.contains(key))
            continue;
        portKeys.insert(key);
        const QString signalName = edge.signal.left(edge.signal.indexOf(QLatin1Char('(')));
        plan.ports.append({edge.source, edge.signal, fileSafe(edge.source) + "." + signalName});
    }
    if (plan.shardNodes.isEmpty())
        throw ShardError(
            graph.file() +
            ": no node works spectrum by spectrum on the inputs, so there is nothing to shard; "
            "run the graph whole (sgraph run). The nodes: " +
            (plan.reasons.isEmpty() ? QStringLiteral("none") : plan.reasons.join("; ")));
    return plan;
}

namespace {

// The input node `id` of a shard: a data link to the shard's rows of its dataset (its
// node object rewritten to read it) and the record of what the shard reads, so that the
// gather can tell when it changed.
struct ShardInput {
    QJsonObject node;
    QJsonObject record;
};

ShardInput shardInput(const ShardOptions& options, const ShardPart& part,
                      const ProjectDatasets& project, const QString& folder, const QString& id,
                      QJsonObject node) {
    QJsonObject config = node.value("config").toObject();
    const QString name = config.value("filename").toString();
    const InputDataset input = resolveInput(project, id, name);
    quint64 spectra = input.count;
    if (!input.ranged)
        spectra = DataFile::open(input.location, DataFile::Read)->samples();
    if (spectra < quint64(part.count))
        throw ShardError(QStringLiteral("%1: node '%2': %3 has %4 spectra, fewer than the "
                                        "%5 shards; use at most %4 shards")
                             .arg(options.graphFile, id, name)
                             .arg(spectra)
                             .arg(part.count));
    const RowRange range = shardRange(spectra, part.index, part.count);
    Datalink link;
    link.location = input.location;
    link.hasRange = true;
    link.first = input.first + range.first;
    link.count = range.count;
    link.shardFirst = qint64(range.first);
    const QString linkPath = folder + "/inputs/" + fileSafe(id) + ".qvl";
    // Rewritten only when it changes or the dataset's metadata is newer, so that
    // results cached from this shard stay valid while the input does.
    const QFileInfo linkInfo(linkPath);
    bool current = false;
    if (linkInfo.isFile()) {
        try {
            current = Datalink::load(linkPath).toMap() == link.toMap() &&
                      linkInfo.lastModified() >= QFileInfo(input.location).lastModified();
        } catch (const std::exception&) {
        }
    }
    if (!current) {
        QDir().mkpath(folder + "/inputs");
        link.save(linkPath);
    }
    config.insert("filename", QDir(options.project).relativeFilePath(linkPath));
    node.insert("config", config);
    const quint64 firstRead = input.first + range.first;
    const QString data = input.location.left(input.location.size() - 4) + ".qvd";
    const QJsonObject identity{
        {"first", double(firstRead)},
        {"qviBytes", double(QFileInfo(input.location).size())},
        {"qvdBytes", double(QFileInfo(data).size())},
        {"qviModified",
         QFileInfo(input.location).lastModified().toUTC().toString(Qt::ISODateWithMs)},
        {"qvdModified", QFileInfo(data).lastModified().toUTC().toString(Qt::ISODateWithMs)},
        {"rowsSha256", rowsSha256(input.location, firstRead, range.count)}};
    return {node, QJsonObject{{"dataset", input.location},
                              {"spectra", double(spectra)},
                              {"first", double(range.first)},
                              {"count", double(range.count)},
                              {"identity", identity}}};
}

// Node ids of the graph file, so that added nodes get ids of their own.
QSet<QString> nodeIds(const QJsonObject& root) {
    QSet<QString> ids;
    for (const QJsonValue& value : root.value("nodes").toArray())
        ids.insert(value.toObject().value("id").toString());
    return ids;
}

// The graph one shard runs: its inputs replaced by links to its rows, and a save node per
// dataset that leaves the shard part, writing into the shard's results folder.
QJsonObject shardGraphOf(const QJsonObject& root, const ShardPlan& plan,
                         const QHash<QString, QJsonObject>& replaced, const QString& folder) {
    QSet<QString> taken = nodeIds(root);
    QJsonArray saves, links;
    for (const ShardPlan::Port& port : plan.ports) {
        const QString id = uniqueId(
            port.node + "." + port.signal.left(port.signal.indexOf('(')) + " (shard result)",
            taken);
        saves.append(QJsonObject{
            {"id", id},
            {"class", "OutputDatasetNode"},
            {"config", QJsonObject{{"data", folder + "/results/" + port.file + ".qvi"}}}});
        links.append(QJsonObject{{"source", port.node},
                                 {"signal", "2" + port.signal},
                                 {"sink", id},
                                 {"slot", "1input(Matrix)"}});
    }
    QSet<QString> keep(plan.sources.begin(), plan.sources.end());
    for (const QString& id : plan.shardNodes)
        keep.insert(id);
    return subGraph(root, keep, replaced, saves, edgesOf(root), links);
}

// "1-50 of 100 ('in')" per input of a shard.
QString shardRangesText(const QJsonObject& inputs) {
    QStringList ranges;
    for (auto it = inputs.begin(); it != inputs.end(); ++it) {
        const QJsonObject r = it.value().toObject();
        ranges << QStringLiteral("%1-%2 of %3 ('%4')")
                      .arg(qint64(r.value("first").toDouble()) + 1)
                      .arg(qint64(r.value("first").toDouble() + r.value("count").toDouble()))
                      .arg(qint64(r.value("spectra").toDouble()))
                      .arg(it.key());
    }
    return ranges.join(", ");
}

// Records the end of a shard's run in `state`: the results found and missing and a checksum
// of every file it wrote (the gather joins only these files). A checksum that can not be
// made turns a success into a failure; returns the status.
int recordShardEnd(QJsonObject& state, const ShardPlan& plan, const QString& folder,
                   const QString& label, int status, qint64 milliseconds) {
    QJsonArray results;
    QStringList missing;
    QJsonObject checksums;
    for (const ShardPlan::Port& port : plan.ports) {
        if (QFileInfo(folder + "/results/" + port.file + ".qvi").isFile())
            results.append(port.file);
        else
            missing << port.file;
    }
    for (const QString& name :
         QDir(folder + "/results").entryList({"*.qvi", "*.qvd"}, QDir::Files, QDir::Name)) {
        QString error;
        const QString sum = fileSha256(folder + "/results/" + name, &error);
        if (sum.isEmpty()) {
            err() << "sgraph: " << label << ": " << error << "\n";
            status = status == 0 ? 1 : status;
        }
        checksums.insert(name, sum);
    }
    state.insert("resultSha256", checksums);
    state.insert("ended", now());
    state.insert("seconds", milliseconds / 1000.0);
    state.insert("exit", status);
    state.insert("results", results);
    state.insert("missing", QJsonArray::fromStringList(missing));
    state.insert("status", status == 0 ? "done" : status == 130 ? "stopped" : "failed");
    return status;
}

// Runs a graph given as text; a graph that does not load is status 2, reported as
// "sgraph: <who>: <why>" (and given in `failure`).
int runGraphText(const ShardOptions& options, const QJsonObject& graphObject, ServiceSet& services,
                 const GraphRunner& run, const QString& who, QString* failure = nullptr) {
    try {
        Graph graph(options.graphFile, QJsonDocument(graphObject).toJson(), &services.container);
        return run(graph, services);
    } catch (const GraphError& e) {
        if (failure)
            *failure = QString::fromUtf8(e.what());
        err() << "sgraph: " << who << ": " << e.what() << "\n";
        return 2;
    }
}

}  // namespace

int runShard(const ShardOptions& options, const ShardPart& part, const GraphRunner& run) {
    useSlurmCpus();
    const QString root = shardRoot(options.project, options.graphFile);
    const QString folder = shardFolder(root, part.index, part.count);
    const QString label = QStringLiteral("shard %1/%2").arg(part.index).arg(part.count);
    const QJsonObject rootObject = graphRoot(options.graphFile);
    ServiceSet services(options.project, options.cache);
    ShardPlan plan;
    QHash<QString, QJsonObject> replaced;
    QJsonObject inputs;
    {
        // The whole graph is loaded (and checked) once to divide it.
        Graph whole(options.graphFile, &services.container);
        plan = planShards(rootObject, whole);
        QHash<QString, QJsonObject> nodeObjects;
        for (const QJsonValue& value : rootObject.value("nodes").toArray())
            nodeObjects.insert(value.toObject().value("id").toString(), value.toObject());
        for (const QString& id : qAsConst(plan.sources)) {
            const ShardInput input =
                shardInput(options, part, services.project, folder, id, nodeObjects.value(id));
            replaced.insert(id, input.node);
            inputs.insert(id, input.record);
        }
    }
    // The datasets that leave the shard part are saved as this shard's results.
    QDir(folder + "/results").removeRecursively();
    const QJsonObject shardGraph = shardGraphOf(rootObject, plan, replaced, folder);

    QJsonObject state{{"shard", part.index},
                      {"shards", part.count},
                      {"graph", options.graphFile},
                      {"graphSha256", graphHash(options.graphFile)},
                      {"host", QSysInfo::machineHostName()},
                      {"pid", double(::getpid())},
                      {"started", now()},
                      {"status", "running"},
                      {"inputs", inputs},
                      {"job", jobInfo()}};
    writeJson(folder + "/" + kState, state);
    if (!options.quiet)
        err() << "sgraph: " << label << " of " << options.graphFile << ": "
              << plan.shardNodes.join(", ") << " on spectra " << shardRangesText(inputs)
              << "; after the gather: "
              << (plan.reasons.isEmpty() ? QStringLiteral("nothing") : plan.reasons.join("; "))
              << "\n";
    err().flush();
    QElapsedTimer clock;
    clock.start();
    QString failure;
    int status = runGraphText(options, shardGraph, services, run, label, &failure);
    status = recordShardEnd(state, plan, folder, label, status, clock.elapsed());
    if (!failure.isEmpty())
        state.insert("error", failure);
    writeJson(folder + "/" + kState, state);
    return status;
}

namespace {

// Why the shards' results can not be gathered: a shard that has not run, has not
// finished, failed, ran another graph, read inputs that changed since, or read rows that
// do not join up with the others'. Empty when every shard is done.
QStringList shardProblems(const ShardOptions& options, const QString& root, int shards,
                          const QString& hash) {
    QStringList problems;
    QHash<QString, quint64> nextFirst;
    for (int i = 1; i <= shards; ++i) {
        const QString folder = shardFolder(root, i, shards);
        const QString log = logOf(root, i);
        const QString logText = QFileInfo(log).isFile()
                                    ? "; its log: " + log
                                    : QStringLiteral(
                                          "; it was run without sgraph submit (no log "
                                          "in %1)")
                                          .arg(root + "/logs");
        const QString label = QStringLiteral("shard %1/%2").arg(i).arg(shards);
        const QJsonObject state = readJsonObject(folder + "/" + kState);
        const QString status = state.value("status").toString();
        if (state.isEmpty()) {
            problems << label + " has not run (no " + folder + "/" + kState + ")" + logText;
            continue;
        }
        if (status == "running") {
            problems << label + " has not finished: it started on " +
                            state.value("host").toString() + " at " +
                            state.value("started").toString() +
                            " and was stopped or killed, "
                            "or still runs" +
                            logText;
            continue;
        }
        if (status != "done") {
            problems << QStringLiteral("%1 failed (exit status %2 on %3)%4")
                            .arg(label)
                            .arg(state.value("exit").toInt())
                            .arg(state.value("host").toString(), logText);
            continue;
        }
        if (state.value("graphSha256").toString() != hash) {
            problems << label + " ran another version of " + options.graphFile + "; run it again" +
                            logText;
            continue;
        }
        const QStringList changes = changesSinceShard(state, folder);
        for (const QString& change : changes)
            problems << label + ": " + change + "; run it again" + logText;
        const QJsonObject inputs = state.value("inputs").toObject();
        for (auto it = inputs.begin(); it != inputs.end(); ++it) {
            const QJsonObject range = it.value().toObject();
            const quint64 first = quint64(range.value("first").toDouble());
            const quint64 spectra = quint64(range.value("spectra").toDouble());
            const RowRange expected = shardRange(spectra, i, shards);
            if (first != nextFirst.value(it.key(), 0) || first != expected.first ||
                quint64(range.value("count").toDouble()) != expected.count)
                problems << QStringLiteral(
                                "%1 read spectra %2 to %3 of input '%4', which do not "
                                "follow the other shards' (did the dataset change "
                                "between shards?); run it again")
                                .arg(label)
                                .arg(first + 1)
                                .arg(first + quint64(range.value("count").toDouble()))
                                .arg(it.key());
            nextFirst[it.key()] = first + quint64(range.value("count").toDouble());
        }
    }
    return problems;
}

// Joins every dataset that leaves the shard part into root/gathered; `joined` receives
// the ports joined. False (with the reason printed) when a join is impossible.
bool joinShardResults(const QString& root, int shards, const ShardPlan& plan,
                      QVector<ShardPlan::Port>* joined) {
    QDir().mkpath(root + "/gathered");
    for (const ShardPlan::Port& port : plan.ports) {
        QStringList parts;
        for (int i = 1; i <= shards; ++i) {
            const QString part = shardFolder(root, i, shards) + "/results/" + port.file + ".qvi";
            if (QFileInfo(part).isFile())
                parts << part;
        }
        if (parts.isEmpty())
            continue;  // never computed (a disabled node upstream): its consumers wait
        if (parts.size() != shards) {
            err() << "sgraph: gather: only " << parts.size() << " of " << shards
                  << " shards have a result of '" << port.node << "' (" << port.signal
                  << "); run the others again\n";
            return false;
        }
        const QString target = root + "/gathered/" + port.file + ".qvi";
        // A join newer than every part is current: kept, so that the nodes after the
        // gather are served from the cache when the gather runs again.
        const QDateTime joinedAt = QFileInfo(target).lastModified();
        bool current = joinedAt.isValid();
        for (const QString& part : qAsConst(parts)) {
            const QString data = part.left(part.size() - 4) + ".qvd";
            current = current && QFileInfo(part).lastModified() <= joinedAt &&
                      QFileInfo(data).lastModified() <= joinedAt;
        }
        try {
            if (!current)
                joinDatasets(parts, target);
        } catch (const std::exception& e) {
            err() << "sgraph: gather: can not join the results of '" << port.node
                  << "': " << e.what() << "\n";
            return false;
        }
        joined->append(port);
    }
    return true;
}

// The rest of the graph after the gather, fed by the joined datasets.
QJsonObject restOfGraph(const QJsonObject& root, const ShardPlan& plan,
                        const QVector<ShardPlan::Port>& joined, const QString& project,
                        const QString& shardsRoot) {
    QSet<QString> keep(plan.afterNodes.begin(), plan.afterNodes.end());
    const QVector<GraphEdge> edges = edgesOf(root);
    const QSet<QString> shardPart(plan.shardNodes.begin(), plan.shardNodes.end());
    for (const GraphEdge& edge : edges)
        if (keep.contains(edge.sink) && !shardPart.contains(edge.source))
            keep.insert(edge.source);  // inputs read whole by the rest
    QSet<QString> taken = nodeIds(root);
    QJsonArray feeders, connections;
    for (const ShardPlan::Port& port : joined) {
        const QString id = uniqueId(
            port.node + "." + port.signal.left(port.signal.indexOf('(')) + " (joined)", taken);
        feeders.append(QJsonObject{
            {"id", id},
            {"class", "InputMatrixNode"},
            {"config",
             QJsonObject{{"filename", QDir(project).relativeFilePath(shardsRoot + "/gathered/" +
                                                                     port.file + ".qvi")}}}});
        for (const GraphEdge& edge : edges)
            if (edge.source == port.node && edge.signal == port.signal &&
                keep.contains(edge.sink)) {
                QJsonObject connection = edge.json;
                connection.insert("source", id);
                connection.insert("signal", "2output(Matrix)");
                connections.append(connection);
            }
    }
    return subGraph(root, keep, {}, feeders, edges, connections);
}

}  // namespace

int gatherShards(const ShardOptions& options, int shards, const GraphRunner& run) {
    useSlurmCpus();
    const QString root = shardRoot(options.project, options.graphFile);
    const QJsonObject rootObject = graphRoot(options.graphFile);
    const QString hash = graphHash(options.graphFile);
    ServiceSet services(options.project, options.cache);
    ShardPlan plan;
    {
        Graph whole(options.graphFile, &services.container);
        plan = planShards(rootObject, whole);
    }
    // Every shard must have finished with this graph, on ranges that join up.
    const QStringList problems = shardProblems(options, root, shards, hash);
    if (!problems.isEmpty()) {
        for (const QString& problem : problems)
            err() << "sgraph: gather: " << problem << "\n";
        err().flush();
        return 1;
    }
    QVector<ShardPlan::Port> joined;
    if (!joinShardResults(root, shards, plan, &joined))
        return 1;
    const QJsonObject rest = restOfGraph(rootObject, plan, joined, options.project, root);
    QJsonObject state{
        {"shards", shards}, {"graphSha256", hash}, {"host", QSysInfo::machineHostName()},
        {"started", now()}, {"status", "running"}, {"job", jobInfo()}};
    writeJson(root + "/gather.json", state);
    if (!options.quiet)
        err() << "sgraph: gather of " << shards << " shards of " << options.graphFile << ": "
              << (plan.afterNodes.isEmpty() ? QStringLiteral("nothing runs after the gather")
                                            : plan.afterNodes.join(", "))
              << "\n";
    err().flush();
    const int status = runGraphText(options, rest, services, run, "gather");
    state.insert("ended", now());
    state.insert("exit", status);
    state.insert("status", status == 0 ? "done" : status == 130 ? "stopped" : "failed");
    writeJson(root + "/gather.json", state);
    return status;
}

int shardStatus(const ShardOptions& options, QTextStream& out) {
    const QString root = shardRoot(options.project, options.graphFile);
    if (!QFileInfo(root).isDir()) {
        out << options.graphFile << ": no shards yet (" << root << ")\n";
        return 0;
    }
    const QJsonObject submitted = readJsonObject(root + "/submitted.json");
    int shards = submitted.value("shards").toInt();
    static const QRegularExpression folderName(QStringLiteral("^shard-(\\d+)-of-(\\d+)$"));
    if (shards <= 0)
        for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QRegularExpressionMatch match = folderName.match(name);
            if (match.hasMatch())
                shards = std::max(shards, match.captured(2).toInt());
        }
    out << options.graphFile << ": " << shards << " shards in " << root << "\n";
    if (!submitted.isEmpty())
        out << "submitted " << submitted.value("submitted").toString() << ": job array "
            << submitted.value("arrayJob").toString() << ", gather job "
            << submitted.value("gatherJob").toString() << "\n";
    int done = 0;
    for (int i = 1; i <= shards; ++i) {
        const QString folder = shardFolder(root, i, shards);
        const QJsonObject state = readJsonObject(folder + "/" + kState);
        const QString status =
            state.isEmpty() ? QStringLiteral("not started") : state.value("status").toString();
        out << QStringLiteral("shard %1/%2: %3").arg(i).arg(shards).arg(status, -11);
        if (!state.isEmpty())
            out << " on " << state.value("host").toString() << ", started "
                << state.value("started").toString();
        if (state.contains("seconds"))
            out << QStringLiteral(", %1 s").arg(state.value("seconds").toDouble(), 0, 'f', 1);
        if (status == "failed")
            out << ", exit status " << state.value("exit").toInt();
        const QStringList results =
            QDir(folder + "/results").entryList({"*.qvi"}, QDir::Files, QDir::Name);
        out << ", " << results.size() << (results.size() == 1 ? " result" : " results");
        if (status == "done") {
            const QStringList changes = changesSinceShard(state, folder);
            out << (changes.isEmpty() ? QStringLiteral(", inputs and results verified")
                                      : ", " + changes.join("; "));
        }
        if (status == "failed" || status == "running")
            if (QFileInfo(logOf(root, i)).isFile())
                out << "; log: " << logOf(root, i);
        out << "\n";
        done += status == "done" ? 1 : 0;
    }
    const QJsonObject gather = readJsonObject(root + "/gather.json");
    out << "gather: "
        << (gather.isEmpty() ? QStringLiteral("not started") : gather.value("status").toString());
    if (gather.contains("ended"))
        out << ", ended " << gather.value("ended").toString();
    out << QStringLiteral(" (%1 of %2 shards done)\n").arg(done).arg(shards);
    return 0;
}

JobScripts jobScripts(const ShardOptions& options, const SubmitOptions& submit) {
    const QString root = shardRoot(options.project, options.graphFile);
    const QString name = "sgraph-" + fileSafe(QFileInfo(options.graphFile).completeBaseName());
    QString common;
    if (!submit.partition.isEmpty())
        common += "#SBATCH --partition=" + sbatchValue(submit.partition) + "\n";
    if (submit.cpus > 0)
        common += QStringLiteral("#SBATCH --cpus-per-task=%1\n").arg(submit.cpus);
    QString arguments = " --project " + shellQuote(options.project);
    if (!options.cache.isEmpty())
        arguments += " --cache " + shellQuote(options.cache);
    JobScripts scripts;
    scripts.shards =
        QStringLiteral(
            "#!/bin/sh\n"
            "#SBATCH --job-name=%1\n"
            "#SBATCH --array=1-%2\n"
            "#SBATCH --output=%3\n")
            .arg(name)
            .arg(submit.shards)
            .arg(sbatchValue(root + "/logs", "/shard-%a.log")) +
        common +
        QStringLiteral(
            "# Shard $SLURM_ARRAY_TASK_ID of %1 of the graph; written by sgraph submit.\n"
            "exec %2 run %3 --shard \"$SLURM_ARRAY_TASK_ID/%1\"%4 --quiet\n")
            .arg(submit.shards)
            .arg(shellQuote(submit.sgraph), shellQuote(options.graphFile), arguments);
    scripts.gather = QStringLiteral(
                         "#!/bin/sh\n"
                         "#SBATCH --job-name=%1-gather\n"
                         "#SBATCH --output=%2\n")
                         .arg(name, sbatchValue(root + "/logs/gather.log")) +
                     common +
                     QStringLiteral(
                         "# Joins the %1 shards and runs the rest of the graph; written by sgraph "
                         "submit.\n"
                         "exec %2 gather %3 --shards %1%4\n")
                         .arg(submit.shards)
                         .arg(shellQuote(submit.sgraph), shellQuote(options.graphFile), arguments);
    return scripts;
}

int submitShards(const ShardOptions& options, const SubmitOptions& submit, QTextStream& out) {
    const QString root = shardRoot(options.project, options.graphFile);
    {
        // Refuse what a shard would refuse before anything is queued.
        ServiceSet services(options.project, options.cache);
        Graph whole(options.graphFile, &services.container);
        const ShardPlan plan = planShards(graphRoot(options.graphFile), whole);
        for (const QString& id : plan.sources) {
            for (const GraphNode& entry : whole.nodes()) {
                if (entry.id != id)
                    continue;
                const QJsonObject root = graphRoot(options.graphFile);
                for (const QJsonValue& value : root.value("nodes").toArray())
                    if (value.toObject().value("id").toString() == id) {
                        const QString name = value.toObject()
                                                 .value("config")
                                                 .toObject()
                                                 .value("filename")
                                                 .toString();
                        const InputDataset input = resolveInput(services.project, id, name);
                        const quint64 spectra =
                            input.ranged
                                ? input.count
                                : DataFile::open(input.location, DataFile::Read)->samples();
                        if (spectra < quint64(submit.shards))
                            throw ShardError(QStringLiteral("%1: node '%2': %3 has %4 spectra, "
                                                            "fewer than the %5 shards")
                                                 .arg(options.graphFile, id, name)
                                                 .arg(spectra)
                                                 .arg(submit.shards));
                    }
            }
        }
    }
    const JobScripts scripts = jobScripts(options, submit);
    const QString shardsScript = root + "/slurm/shards.sh";
    const QString gatherScript = root + "/slurm/gather.sh";
    if (submit.dryRun) {
        out << "# " << shardsScript << "\n" << scripts.shards << "\n";
        out << "# " << gatherScript << "\n" << scripts.gather << "\n";
        out << "# submitted with:\n"
            << "#   sbatch --parsable " << shellQuote(shardsScript) << "\n"
            << "#   sbatch --parsable --dependency=afterany:ARRAY_JOB_ID --kill-on-invalid-dep=yes "
            << shellQuote(gatherScript) << "\n";
        return 0;
    }
    const QString sbatch = QStandardPaths::findExecutable("sbatch");
    if (sbatch.isEmpty()) {
        err() << "sgraph: submit: sbatch not found on PATH: is this a Slurm login node? "
                 "(--dry-run prints the scripts)\n";
        return 1;
    }
    QDir().mkpath(root + "/slurm");
    QDir().mkpath(root + "/logs");
    for (const auto& [path, text] : {std::pair<QString, QString>{shardsScript, scripts.shards},
                                     {gatherScript, scripts.gather}}) {
        filesafety::AtomicFile file(path);
        if (!file.open()) {
            err() << "sgraph: submit: can not write " << path << ": " << file.errorString() << "\n";
            return 1;
        }
        const QByteArray bytes = text.toUtf8();
        file.write(bytes.constData(), bytes.size());
        file.commit();
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup);
    }
    // States of an earlier submission would let the gather join old results.
    for (int i = 1; i <= submit.shards; ++i)
        QFile::remove(shardFolder(root, i, submit.shards) + "/" + kState);
    QFile::remove(root + "/gather.json");
    const auto sbatchRun = [&](const QStringList& arguments, QString* id) {
        QProcess process;
        process.start(sbatch, arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            err() << "sgraph: submit: sbatch " << arguments.join(' ')
                  << " failed: " << QString::fromLocal8Bit(process.readAllStandardError()).trimmed()
                  << process.errorString() << "\n";
            return false;
        }
        *id = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().section(';', 0, 0);
        return !id->isEmpty();
    };
    QString arrayJob, gatherJob;
    if (!sbatchRun({"--parsable", shardsScript}, &arrayJob))
        return 1;
    // The gather waits for every shard, also a failed one, so that it can name it with its
    // log (after "afterok" a failed shard would leave it waiting for ever).
    if (!sbatchRun({"--parsable", "--dependency=afterany:" + arrayJob, "--kill-on-invalid-dep=yes",
                    gatherScript},
                   &gatherJob))
        return 1;
    writeJson(root + "/submitted.json", QJsonObject{{"shards", submit.shards},
                                                    {"arrayJob", arrayJob},
                                                    {"gatherJob", gatherJob},
                                                    {"submitted", now()},
                                                    {"graph", options.graphFile}});
    out << "shards: job " << arrayJob << " (an array of " << submit.shards << " tasks)\n"
        << "gather: job " << gatherJob << " (after the shards)\n"
        << "logs:   " << root << "/logs\n";
    return 0;
}

}  // namespace host
