// Shard runs through the sgraph binary: every per-spectrum node run on 3 shards and
// gathered gives the bytes of the whole run; whole-dataset nodes run after the gather;
// the mistakes and failures a user meets are named.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <cmath>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

using Result = testsupport::ProgramRun;

// The metadata text without its top-level "cached" member (the cache record names the
// files a result was made from, which differ between a whole and a sharded run).
QByteArray withoutCacheRecord(const QByteArray& text) {
    QByteArray kept;
    bool skipping = false;
    for (const QByteArray& line : text.split('\n')) {
        if (skipping) {
            if (line == "    }," || line == "    ],")
                skipping = false;
            continue;
        }
        if (line.startsWith("    \"cached\": ")) {
            skipping = line.endsWith("{") || line.endsWith("[");
            continue;
        }
        kept += line + '\n';
    }
    return kept;
}

// One per-spectrum node of the comparison: its config, the input slot it is fed on, the
// node feeding it, its dataset outputs and the slot that takes the intervals of "sel".
struct NodeCase {
    const char* id;
    const char* className;
    const char* config;
    const char* slot;
    const char* from;
    QStringList outputs;
    const char* rangesSlot = nullptr;
};

const QVector<NodeCase>& perSpectrumCases() {
    static const QVector<NodeCase> cases = {
        {"bg",
         "SubtractBackgroundNode",
         R"({"op": "Moving minimum", "window": 5, "smooth": 2})",
         "input",
         "in",
         {"output"}},
        {"peaks",
         "PeakSearchNode",
         R"({"op": "Alder", "leftWindowSize": 3, "rightWindowSize": 3, "slope": 1})",
         "input",
         "in",
         {"output"}},
        {"sel",
         "SelectNode",
         R"({"lengths": "251.00:253.00:peak;255.00:257.00:background;258.00:260.00:c;"})",
         "input",
         "in",
         {"output"}},
        {"norm",
         "NormNode",
         R"({"op": "Peak intensity"})",
         "input",
         "sel",
         {"output"},
         "inputRanges"},
        {"areas",
         "SelectiveMathNode",
         R"({"operation": "Int"})",
         "inputData",
         "in",
         {"output"},
         "inputRanges"},
        {"snr",
         "SNRNode",
         R"({"op": "SNR", "range": "251.00:253.00:peak;255.00:257.00:background;"})",
         "input",
         "in",
         {"output"}},
        {"tag",
         "EditMetadataNode",
         R"({"transformation": "file contains Basalt material basalt ; "})",
         "input",
         "in",
         {"output"}},
        {"split",
         "SplitNode",
         R"({"op": "Remove spectra", "transformation": "file \"starts with\" TestSS ; "})",
         "input",
         "in",
         {"outputPassed", "outputFilteredOut"}},
        {"plus",
         "MathBinaryNode",
         R"J({"op": "Add value (to left)", "numberInput": 2.5})J",
         "inputLeft",
         "in",
         {"output"}},
        // Numbers each line's spectrum from 1 over the whole input: a shard's rows (here
        // after another per-spectrum node) are numbered from its place in it.
        {"lines",
         "PeakTableNode",
         R"({"threshold": 3, "minWidth": 0, "saturation": 0, "ranges": ""})",
         "input",
         "bg",
         {"output"}},
        {"twice",
         "MathMetadata",
         R"({"formula": "spectra.twice = spectra.shot * 2 + 0.25;"})",
         "input",
         "in",
         {"output"}},
    };
    return cases;
}

class Shards : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString project() const { return dir.path() + "/project"; }
    QString cache(const QString& name) const { return dir.path() + "/" + name; }

    void SetUp() override {
        QDir().mkpath(project() + "/raw");
        writeSpectra(project() + "/raw/spectra.qvi", 7);
    }

    // `rows` spectra over 250 .. 261.7 nm: a wave, two lines and an offset per spectrum;
    // "file" alternates between steel and basalt shots.
    static void writeSpectra(const QString& path, int rows) {
        std::vector<float> axis;
        for (int c = 0; c < 40; ++c)
            axis.push_back(250.f + 0.3f * float(c));
        Matrix m = testsupport::makeDataset(path, axis, rows, [](int r, int c) {
            float v = 100.f + 10.f * std::sin(0.7f * float(c) + float(r)) + 3.f * float(r);
            if (c == 7 || c == 20)
                v += 500.f + 37.f * float(r);
            return v;
        });
        for (int r = 0; r < rows; ++r) {
            m->cell(r, "file") = QString(r % 2 ? "TestBasalt_%1" : "TestSS_%1").arg(r);
            m->cell(r, "shot") = r;
            m->cell(r, "group") = r % 3;
        }
        m->cell(rows - 1, "note") = "last";
        m->metadata()["instrument"] = "UV";
        m->flush(true);
    }

    Result sgraph(const QStringList& args) {
        return testsupport::runProgram("sgraph", args, dir.path(), 180000);
    }

    // Writes a graph of the nodes (JSON objects) and connections, with one save node per
    // listed output written to results/<prefix>-<node>-<output>.qvi.
    QString writeGraph(const QString& name, const QString& prefix, QJsonArray nodes,
                       QJsonArray connections, const QVector<QPair<QString, QString>>& saved) {
        for (const auto& [node, output] : saved) {
            const QString id = "save-" + node + "-" + output;
            nodes.append(QJsonObject{{"id", id},
                                     {"class", "OutputDatasetNode"},
                                     {"config", QJsonObject{{"data", "results/" + prefix + "-" +
                                                                         node + "-" + output}}}});
            connections.append(QJsonObject{{"source", node},
                                           {"signal", "2" + output + "(Matrix)"},
                                           {"sink", id},
                                           {"slot", "1input(Matrix)"}});
        }
        const QString path = project() + "/" + name;
        testsupport::writeFile(
            path, QJsonDocument(
                      QJsonObject{{"version", 1}, {"nodes", nodes}, {"connections", connections}})
                      .toJson());
        return path;
    }

    // Runs `whole` as it is and `sharded` as `shards` shards and a gather (cache folders
    // of their own), then compares every saved result.
    void expectShardedEqualsWhole(const QString& whole, const QString& sharded, int shards,
                                  const QVector<QPair<QString, QString>>& saved,
                                  QStringList* shardMessages = nullptr) {
        const Result plain = sgraph({"run", whole, "--cache", cache("whole-cache")});
        ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
        for (int i = 1; i <= shards; ++i) {
            const Result shard =
                sgraph({"run", sharded, "--shard", QString("%1/%2").arg(i).arg(shards), "--cache",
                        cache("shard-cache")});
            ASSERT_EQ(shard.status, 0) << shard.err.toStdString();
            if (shardMessages)
                *shardMessages << shard.err;
        }
        const Result gather = sgraph({"gather", sharded, "--shards", QString::number(shards),
                                      "--cache", cache("shard-cache")});
        ASSERT_EQ(gather.status, 0) << gather.err.toStdString();
        for (const auto& [node, output] : saved) {
            const QString a = project() + "/results/whole-" + node + "-" + output;
            const QString b = project() + "/results/sharded-" + node + "-" + output;
            SCOPED_TRACE((node + "." + output).toStdString());
            ASSERT_TRUE(QFileInfo(a + ".qvi").isFile());
            ASSERT_TRUE(QFileInfo(b + ".qvi").isFile());
            EXPECT_EQ(testsupport::readFile(a + ".qvd"), testsupport::readFile(b + ".qvd"));
            const QByteArray metaA = testsupport::readFile(a + ".qvi");
            const QByteArray metaB = testsupport::readFile(b + ".qvi");
            EXPECT_EQ(withoutCacheRecord(metaA), withoutCacheRecord(metaB));
            EXPECT_NE(withoutCacheRecord(metaA), metaA);  // the record was there, and cut
        }
    }
};

}  // namespace

// Every node registered as per-spectrum, on 3 shards of 7 spectra (2, 2 and 3): the
// gathered results are byte for byte those of the whole run, and each of these nodes
// ran in the shards (only the save nodes waited for the gather).
TEST_F(Shards, EveryPerSpectrumNodeShardedEqualsWhole) {
    const Result described = sgraph({"describe", "--all"});
    ASSERT_EQ(described.status, 0) << described.err.toStdString();
    QStringList perSpectrum;
    for (const QJsonValue& node : QJsonDocument::fromJson(described.out.toUtf8()).array())
        if (node.toObject().value("sharding").toString() == "per-spectrum")
            perSpectrum << node.toObject().value("class").toString();
    ASSERT_FALSE(perSpectrum.isEmpty());
    QStringList covered;
    for (const NodeCase& c : perSpectrumCases())
        covered << c.className;
    for (const QString& className : perSpectrum)
        EXPECT_TRUE(covered.contains(className))
            << className.toStdString() << " is per-spectrum but has no case here";

    QJsonArray nodes{QJsonObject{{"id", "in"},
                                 {"class", "InputMatrixNode"},
                                 {"config", QJsonObject{{"filename", "raw/spectra.qvi"}}}}};
    QJsonArray connections;
    QVector<QPair<QString, QString>> saved;
    for (const NodeCase& c : perSpectrumCases()) {
        nodes.append(QJsonObject{{"id", c.id},
                                 {"class", c.className},
                                 {"config", QJsonDocument::fromJson(c.config).object()}});
        connections.append(QJsonObject{{"source", c.from},
                                       {"signal", "2output(Matrix)"},
                                       {"sink", c.id},
                                       {"slot", QString("1%1(Matrix)").arg(c.slot)}});
        if (c.rangesSlot)
            connections.append(QJsonObject{{"source", "sel"},
                                           {"signal", "2outputRanges(Ranges)"},
                                           {"sink", c.id},
                                           {"slot", QString("1%1(Ranges)").arg(c.rangesSlot)}});
        for (const QString& output : c.outputs)
            saved.append({c.id, output});
    }
    const QString whole = writeGraph("whole.json", "whole", nodes, connections, saved);
    const QString sharded = writeGraph("sharded.json", "sharded", nodes, connections, saved);
    QStringList messages;
    expectShardedEqualsWhole(whole, sharded, 3, saved, &messages);
    ASSERT_EQ(messages.size(), 3);
    for (const NodeCase& c : perSpectrumCases())
        EXPECT_TRUE(messages[0].contains(QString(c.id) + ",") ||
                    messages[0].contains(QString(c.id) + " on spectra"))
            << c.id << " did not run in the shard: " << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("on spectra 1-2 of 7 ('in')")) << messages[0].toStdString();
    EXPECT_TRUE(messages[2].contains("on spectra 5-7 of 7 ('in')")) << messages[2].toStdString();
    const QString after = messages[0].mid(messages[0].indexOf("after the gather:"));
    EXPECT_FALSE(after.contains("(SubtractBackgroundNode)")) << after.toStdString();
    EXPECT_TRUE(after.contains("'save-bg-output' (OutputDatasetNode): takes the joined result"))
        << after.toStdString();

    // A second run of the shards is served from the cache.
    const Result again =
        sgraph({"run", sharded, "--shard", "2/3", "--cache", cache("shard-cache")});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QRegularExpression("\\nbg +done .* cached\\n")))
        << again.err.toStdString();
}

// Nodes that need the whole dataset (a group mean; a per-spectrum node whose settings
// do: a formula using the spectrum's position, a percentile split) and everything after
// them run after the gather on the joined results, with the reason named.
TEST_F(Shards, WholeDatasetNodesRunAfterTheGather) {
    const QJsonArray nodes{
        QJsonObject{{"id", "in"},
                    {"class", "InputMatrixNode"},
                    {"config", QJsonObject{{"filename", "raw/spectra.qvi"}}}},
        QJsonObject{
            {"id", "bg"},
            {"class", "SubtractBackgroundNode"},
            {"config", QJsonObject{{"op", "Moving minimum"}, {"window", 5}, {"smooth", 2}}}},
        QJsonObject{{"id", "mean"},
                    {"class", "SpectraOperationNode"},
                    {"config", QJsonObject{{"op", "Mean"}, {"column", "group"}}}},
        QJsonObject{{"id", "after-mean"},
                    {"class", "MathBinaryNode"},
                    {"config", QJsonObject{{"op", "Square (left)\u00b2"}}}},
        QJsonObject{{"id", "position"},
                    {"class", "MathMetadata"},
                    {"config", QJsonObject{{"formula", "spectra.position = iterator;"}}}},
        QJsonObject{{"id", "lowest"},
                    {"class", "SplitNode"},
                    {"config", QJsonObject{{"op", "Remove spectra"},
                                           {"transformation", "shot \"percentile <\" 50 ; "}}}}};
    auto edge = [](const char* from, const char* to, const char* slot = "input") {
        return QJsonObject{{"source", from},
                           {"signal", "2output(Matrix)"},
                           {"sink", to},
                           {"slot", QString("1%1(Matrix)").arg(slot)}};
    };
    const QJsonArray connections{edge("in", "bg"), edge("bg", "mean"),
                                 edge("mean", "after-mean", "inputLeft"), edge("bg", "position"),
                                 edge("bg", "lowest")};
    const QVector<QPair<QString, QString>> saved = {
        {"bg", "output"},       {"mean", "output"},         {"after-mean", "output"},
        {"position", "output"}, {"lowest", "outputPassed"}, {"lowest", "outputFilteredOut"}};
    const QString whole = writeGraph("whole.json", "whole", nodes, connections, saved);
    const QString sharded = writeGraph("sharded.json", "sharded", nodes, connections, saved);
    QStringList messages;
    expectShardedEqualsWhole(whole, sharded, 2, saved, &messages);
    ASSERT_FALSE(messages.isEmpty());
    const QString& m = messages[0];
    EXPECT_TRUE(m.contains(": bg on spectra 1-3 of 7 ('in')")) << m.toStdString();
    EXPECT_TRUE(m.contains("'mean' (SpectraOperationNode): needs the whole dataset"));
    EXPECT_TRUE(m.contains("'after-mean' (MathBinaryNode): follows 'mean'")) << m.toStdString();
    EXPECT_TRUE(m.contains("'position' (MathMetadata): the formula uses \"iterator\""));
    EXPECT_TRUE(m.contains("'lowest' (SplitNode): the rule \"shot percentile < 50\""))
        << m.toStdString();
}

TEST_F(Shards, MistakesAreNamed) {
    const QJsonArray nodes{
        QJsonObject{{"id", "in"},
                    {"class", "InputMatrixNode"},
                    {"config", QJsonObject{{"filename", "raw/spectra.qvi"}}}},
        QJsonObject{{"id", "mean"},
                    {"class", "SpectraOperationNode"},
                    {"config", QJsonObject{{"op", "Mean"}, {"column", "group"}}}}};
    const QJsonArray connections{QJsonObject{{"source", "in"},
                                             {"signal", "2output(Matrix)"},
                                             {"sink", "mean"},
                                             {"slot", "1input(Matrix)"}}};
    const QString onlyWhole =
        writeGraph("whole-only.json", "x", nodes, connections, {{"mean", "output"}});
    const Result refused = sgraph({"run", onlyWhole, "--shard", "1/2"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains("nothing to shard")) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("'mean' (SpectraOperationNode): needs the whole dataset"));

    const QString graph = writeGraph(
        "bg.json", "bg", {nodes[0], QJsonObject{{"id", "bg"}, {"class", "SubtractBackgroundNode"}}},
        {QJsonObject{{"source", "in"},
                     {"signal", "2output(Matrix)"},
                     {"sink", "bg"},
                     {"slot", "1input(Matrix)"}}},
        {{"bg", "output"}});
    const struct {
        QStringList args;
        const char* message;
    } mistakes[] = {
        {{"run", graph, "--shard", "0/3"}, "--shard takes I/N"},
        {{"run", graph, "--shard", "4/3"}, "--shard takes I/N"},
        {{"run", graph, "--shard", "2"}, "--shard takes I/N"},
        {{"run", graph, "--shard", "1/8"}, "has 7 spectra, fewer than the 8 shards"},
        {{"gather", graph}, "how many shards? Give --shards N."},
        {{"gather", graph, "--shards", "x"}, "--shards takes a number"},
        {{"submit", graph, "--shards", "8", "--dry-run"}, "fewer than the 8 shards"},
    };
    for (const auto& mistake : mistakes) {
        const Result r = sgraph(mistake.args);
        EXPECT_EQ(r.status, 2) << mistake.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(mistake.message))
            << mistake.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }

    // The gather names each shard that has not run, failed or ran another graph, with
    // its log when there is one.
    const QString cacheArg = cache("c");
    ASSERT_EQ(sgraph({"run", graph, "--shard", "1/3", "--cache", cacheArg}).status, 0);
    ASSERT_EQ(sgraph({"run", graph, "--shard", "3/3", "--cache", cacheArg}).status, 0);
    const QString root = project() + "/.sgraph-shards/bg";
    Result gather = sgraph({"gather", graph, "--shards", "3", "--cache", cacheArg});
    EXPECT_EQ(gather.status, 1);
    EXPECT_TRUE(gather.err.contains("shard 2/3 has not run")) << gather.err.toStdString();
    EXPECT_FALSE(gather.err.contains("shard 1/3")) << gather.err.toStdString();

    QFile state(root + "/shard-3-of-3/state.json");
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    QJsonObject failed = QJsonDocument::fromJson(state.readAll()).object();
    state.close();
    failed["status"] = "failed";
    failed["exit"] = 1;
    testsupport::writeFile(state.fileName(), QJsonDocument(failed).toJson());
    QDir().mkpath(root + "/logs");
    testsupport::writeFile(root + "/logs/shard-3.log", "bg: error: disk full\n");
    ASSERT_EQ(sgraph({"run", graph, "--shard", "2/3", "--cache", cacheArg}).status, 0);
    gather = sgraph({"gather", graph, "--shards", "3", "--cache", cacheArg});
    EXPECT_EQ(gather.status, 1);
    EXPECT_TRUE(gather.err.contains("shard 3/3 failed (exit status 1 on "))
        << gather.err.toStdString();
    EXPECT_TRUE(gather.err.contains("its log: " + root + "/logs/shard-3.log"))
        << gather.err.toStdString();
    EXPECT_FALSE(QFile::exists(project() + "/results/bg-bg-output.qvi"));

    const Result status = sgraph({"status", graph});
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(status.out.contains("shard 1/3: done")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("shard 3/3: failed")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("log: " + root + "/logs/shard-3.log"));
    EXPECT_TRUE(status.out.contains("gather: not started (2 of 3 shards done)"))
        << status.out.toStdString();

    ASSERT_EQ(sgraph({"run", graph, "--shard", "3/3", "--cache", cacheArg}).status, 0);
    // A changed graph file is another graph.
    QByteArray text = testsupport::readFile(graph);
    testsupport::writeFile(graph, text + "\n");
    gather = sgraph({"gather", graph, "--shards", "3", "--cache", cacheArg});
    EXPECT_EQ(gather.status, 1);
    EXPECT_TRUE(gather.err.contains("shard 1/3 ran another version of"))
        << gather.err.toStdString();
    testsupport::writeFile(graph, text);
    gather = sgraph({"gather", graph, "--shards", "3", "--cache", cacheArg});
    EXPECT_EQ(gather.status, 0) << gather.err.toStdString();
    Matrix joined = DataFile::open(project() + "/results/bg-bg-output.qvi", DataFile::Read);
    EXPECT_EQ(joined->samples(), 7u);
}

// What changed after the shards ran is refused by the gather, naming the shard and the
// file, and shown by sgraph status: the input (same size, other values) and the shard
// results (one flipped bit, an edited value, another shard's results in their place).
TEST_F(Shards, ChangesAfterTheShardsRanAreRefused) {
    const QString graph =
        writeGraph("bg.json", "bg",
                   {QJsonObject{{"id", "in"},
                                {"class", "InputMatrixNode"},
                                {"config", QJsonObject{{"filename", "raw/spectra.qvi"}}}},
                    QJsonObject{{"id", "bg"}, {"class", "SubtractBackgroundNode"}}},
                   {QJsonObject{{"source", "in"},
                                {"signal", "2output(Matrix)"},
                                {"sink", "bg"},
                                {"slot", "1input(Matrix)"}}},
                   {{"bg", "output"}});
    const QString cacheArg = cache("c");
    for (const char* shard : {"1/3", "2/3", "3/3"})
        ASSERT_EQ(sgraph({"run", graph, "--shard", shard, "--cache", cacheArg}).status, 0);
    const QString root = project() + "/.sgraph-shards/bg";
    const auto result = [&](int shard, const char* extension) {
        return QString("%1/shard-%2-of-3/results/bg.output%3").arg(root).arg(shard).arg(extension);
    };
    ASSERT_TRUE(QFileInfo(result(2, ".qvd")).isFile());
    Result status = sgraph({"status", graph});
    EXPECT_EQ(status.out.count(", inputs and results verified"), 3) << status.out.toStdString();

    const QString input = project() + "/raw/spectra.qvd";
    struct Case {
        const char* label;
        QString file;
        std::function<QByteArray(QByteArray)> change;
        QString message;
    } cases[] = {
        {"one flipped bit in a result's data", result(2, ".qvd"),
         [](QByteArray b) {
             b[b.size() - 3] = char(b[b.size() - 3] ^ 0x10);
             return b;
         },
         "shard 2/3: its result " + result(2, ".qvd") + " differs from what it wrote"},
        {"an edited value in a result's metadata", result(1, ".qvi"),
         [](QByteArray b) { return b.replace("TestSS_0", "TestSS_9"); },
         "shard 1/3: its result " + result(1, ".qvi") + " differs from what it wrote"},
        {"another shard's results", result(1, ".qvd"),
         [&](QByteArray) { return testsupport::readFile(result(2, ".qvd")); },
         "shard 1/3: its result " + result(1, ".qvd") + " differs from what it wrote"},
        // The last spectrum belongs to shard 3 (spectra 5 to 7).
        {"the input changed in place", input,
         [](QByteArray b) {
             b[b.size() - 2] = char(b[b.size() - 2] ^ 0x01);
             return b;
         },
         "shard 3/3: its input 'in' (" + project() +
             "/raw/spectra.qvi) changed after the shard read it (spectra 5 to 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray before = testsupport::readFile(c.file);
        const QByteArray after = c.change(before);
        ASSERT_EQ(after.size(), before.size());
        ASSERT_NE(after, before);
        testsupport::writeFile(c.file, after);
        const Result gather = sgraph({"gather", graph, "--shards", "3", "--cache", cacheArg});
        EXPECT_EQ(gather.status, 1);
        EXPECT_TRUE(gather.err.contains(c.message)) << gather.err.toStdString();
        EXPECT_EQ(gather.err.count("sgraph: gather: "), 1) << gather.err.toStdString();
        EXPECT_FALSE(QFile::exists(project() + "/results/bg-bg-output.qvi"));
        status = sgraph({"status", graph});
        EXPECT_TRUE(status.out.contains(c.message.mid(c.message.indexOf(": ") + 2)))
            << status.out.toStdString();
        testsupport::writeFile(c.file, before);
    }
    const Result gather = sgraph({"gather", graph, "--shards", "3", "--cache", cacheArg});
    EXPECT_EQ(gather.status, 0) << gather.err.toStdString();
}

// The scripts submit writes: a job array of N shard runs and a gather job, with the
// partition and CPUs asked for; nothing is written or queued.
TEST_F(Shards, SubmitDryRunPrintsTheScripts) {
    const QString graph =
        writeGraph("bg.json", "bg",
                   {QJsonObject{{"id", "in"},
                                {"class", "InputMatrixNode"},
                                {"config", QJsonObject{{"filename", "raw/spectra.qvi"}}}},
                    QJsonObject{{"id", "bg"}, {"class", "SubtractBackgroundNode"}}},
                   {QJsonObject{{"source", "in"},
                                {"signal", "2output(Matrix)"},
                                {"sink", "bg"},
                                {"slot", "1input(Matrix)"}}},
                   {{"bg", "output"}});
    const Result r = sgraph({"submit", graph, "--shards", "4", "--partition", "short", "--cpus",
                             "2", "--dry-run", "--cache", cache("shared cache")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString root = project() + "/.sgraph-shards/bg";
    for (const QString& expected :
         {QString("#SBATCH --array=1-4\n"), QString("#SBATCH --partition=\"short\"\n"),
          QString("#SBATCH --cpus-per-task=2\n"),
          QString("#SBATCH --output=\"%1/logs/shard-%a.log\"\n").arg(root),
          QString(
              " run '%1' --shard \"$SLURM_ARRAY_TASK_ID/4\" --project '%2' --cache '%3' --quiet\n")
              .arg(graph, project(), cache("shared cache")),
          QString(" gather '%1' --shards 4 --project").arg(graph),
          QString("--dependency=afterany:ARRAY_JOB_ID")})
        EXPECT_TRUE(r.out.contains(expected)) << expected.toStdString() << "\n"
                                              << r.out.toStdString();
    EXPECT_FALSE(QFileInfo(root).exists());
}
