#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <stdexcept>

#include "Graph.h"

namespace host {

struct ServiceSet;

// Running one graph as N shards: each shard computes the nodes that work spectrum by
// spectrum on a contiguous range of the spectra of every input (through ranged data
// links onto the inputs, nothing copied), and writes the datasets that leave that part
// of the graph as shard results. The gather joins the shard results in order and runs
// the rest of the graph (nodes that need the whole dataset, and the nodes that save,
// export or plot) on the joined datasets.
//
// Everything lives in the project folder, which the machines share:
//   .sgraph-shards/<graph>/shard-I-of-N/inputs/<node>.qvl       ranged links
//   .sgraph-shards/<graph>/shard-I-of-N/results/<node>.<port>.qvi  shard results
//   .sgraph-shards/<graph>/shard-I-of-N/state.json               running, done, failed
//   .sgraph-shards/<graph>/gathered/<node>.<port>.qvi            joined results
//   .sgraph-shards/<graph>/slurm/, logs/, submitted.json        written by submit

// A mistake in the command or the graph for sharding: exit status 2.
class ShardError : public std::runtime_error {
public:
    explicit ShardError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct ShardPart {
    int index = 0;  // from 1
    int count = 0;
};
// The CPUs Slurm gave this task (SLURM_CPUS_PER_TASK), 0 outside a Slurm job.
int slurmCpus();

// "I/N" with 1 <= I <= N; false with `error` otherwise.
bool parseShard(const QString& text, ShardPart* part, QString* error);

// Spectra [first, first + count) of a dataset of `spectra` for shard `index` (from 1) of
// `shards`: contiguous ranges in order whose sizes differ by at most one.
struct RowRange {
    quint64 first = 0;
    quint64 count = 0;
};
RowRange shardRange(quint64 spectra, int index, int shards);

// Which nodes run where.
struct ShardPlan {
    struct Port {
        QString node;    // node id
        QString signal;  // normalised signal signature without the '2', "output(Matrix)"
        QString file;    // base name of its shard results, "<node>.<signal name>"
    };
    QStringList sources;     // input nodes whose shard rows feed the shard part
    QStringList shardNodes;  // computed on every shard, in graph order
    QStringList afterNodes;  // computed after the gather, in graph order
    QStringList reasons;     // "<id> (<class>): <why it needs the whole dataset>"
    QVector<Port> ports;     // datasets passed from the shard part to the rest
};

// Divides a loaded graph. Throws ShardError when nothing can be sharded.
ShardPlan planShards(const QJsonObject& root, Graph& graph);

// The folder of a graph's shards in `project`.
QString shardRoot(const QString& project, const QString& graphFile);

// Runs a graph given as file content with the services; returns the exit status.
using GraphRunner = std::function<int(Graph& graph, ServiceSet& services)>;

struct ShardOptions {
    QString graphFile;  // absolute
    QString project;    // absolute
    QString cache;      // absolute or empty
    bool quiet = false;
};

// sgraph run GRAPH --shard I/N. Throws GraphError or ShardError for exit status 2.
int runShard(const ShardOptions& options, const ShardPart& shard, const GraphRunner& run);
// sgraph gather GRAPH --shards N.
int gatherShards(const ShardOptions& options, int shards, const GraphRunner& run);
// sgraph status GRAPH: what the shard folders hold so far, printed to `out`.
int shardStatus(const ShardOptions& options, QTextStream& out);

struct SubmitOptions {
    int shards = 0;
    QString partition;
    int cpus = 0;  // 0: the cluster's default
    bool dryRun = false;
    QString sgraph;  // the binary the jobs run
};
// sgraph submit GRAPH --shards N: writes the job scripts, submits the job array and the
// gather job that waits for it, prints the job ids (with dryRun: prints the scripts).
int submitShards(const ShardOptions& options, const SubmitOptions& submit, QTextStream& out);

// The two job scripts of a submission (exposed for tests).
struct JobScripts {
    QString shards;
    QString gather;
};
JobScripts jobScripts(const ShardOptions& options, const SubmitOptions& submit);

}  // namespace host
