/*
 * Tests for the peak-search and background-subtraction nodes: their parameter blocks, how those
 * follow the chosen method, the values they report in shown units and their cache keys. Runs are
 * checked row by row against the kernels the nodes use. A shared Host builds a fixed set of
 * spectra, and run feeds one dataset to a node through the harness, keeping the outputs, errors
 * and progress reported. Further tests cover cache hits, failures, stopped and empty runs, and
 * passing a guessed header on. A last test wires input, background and peak nodes into a graph and
 * compares its result with the nodes run one by one.
 */
#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/DIContainer.h"
#include "common/WorkTracker.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "kernels/Background.h"
#include "kernels/PeakSearch.h"
#include "nodes/InputMatrixNode.h"
#include "nodes/PeakSearchNode.h"
#include "nodes/SubtractBackgroundNode.h"
#include "support/NodeHarness.h"
#include "support/RowCompare.h"
#include "support/TestSupport.h"

namespace {

// The harness's host with the spectra these tests share.
struct Host : testsupport::NodeHost {
    // 3 spectra of 40 samples over 300 .. 339 nm: a sloped continuum with two lines
    // seven samples wide (at 312 and 327 nm), and the metadata column "shot".
    Matrix spectra(const QString& name = "in", int rows = 3) {
        std::vector<float> calibration(40);
        for (int c = 0; c < 40; ++c)
            calibration[c] = 300.0f + float(c);
        // Each value is a slope 100 + 2c plus a ripple (7c + 3r) mod 5; for row 0 at c = 12 that
        // is 100 + 24 + 4 = 128 before the line is added.
        Matrix m = dataset(name, calibration, rows, [](int r, int c) {
            float v = 100.0f + 2.0f * float(c) + float((c * 7 + r * 3) % 5);
            // The first line spans c = 9..15 and adds up to 1200 at c = 12 (312 nm), the same in
            // every row.
            if (std::abs(c - 12) < 4)
                v += float(300 * (4 - std::abs(c - 12)));
            // The second line, at c = 27 (327 nm), grows with the row: its peak adds 600, 1200 and
            // 1800 for rows 0, 1 and 2.
            if (std::abs(c - 27) < 4)
                v += float(150 * (r + 1) * (4 - std::abs(c - 27)));
            return v;
        });
        // shot holds the row index, so tests can see that each output row keeps its own metadata.
        for (int r = 0; r < rows; ++r)
            m->cell(r, "shot") = r;
        m->metadataValue("instrument") = "bench";
        m->flush(true);
        return m;
    }
};

// What one run of a transforming node reported.
struct NodeRun {
    // The datasets the node emitted; the failure and stopped-run tests expect this to be empty.
    QList<Matrix> outputs;
    QStringList errors;
    // Progress values in the order reported; a finished run ends at 1.0.
    QList<double> progress;
};

template <class NodeClass>
NodeRun run(NodeClass& node, const Matrix& dataset, bool start = true) {
    // start is passed to the harness; the stopped-run tests pass false and expect neither output
    // nor error.
    const testsupport::NodeRun r = testsupport::runNode(
        node, [&] { node.input(dataset); }, start);
    return {r.matrices(), r.errors, r.progress};
}

QStringList parameterNames(CommonNode& node) {
    QStringList names;
    // Only the first configuration block is read.
    for (const QVariantMap& p : node.configuration().value(0).parameters)
        names << p.value("name").toString();
    return names;
}

QVariantMap parameter(CommonNode& node, const QString& name) {
    for (const QVariantMap& p : node.configuration().value(0).parameters)
        if (p.value("name") == name)
            return p;
    // An absent name gives an empty map, so value() on it yields invalid variants.
    return {};
}

std::vector<float> row(const Matrix& m, quint64 r) {
    return testsupport::readRow(m, r);
}

}  // namespace

TEST(PeakSearchNode, ParametersFollowTheMethod) {
    PeakSearchNode node;
    const libsgraph::NodeBlock block = node.configuration().value(0);
    EXPECT_EQ(block.inputs, QVector<QString>{"1input(Matrix)"});
    EXPECT_EQ(block.outputs, QVector<QString>{"2output(Matrix)"});
    EXPECT_EQ(block.inputInfo.value("input").toMap().value("name"), "Input dataset");
    EXPECT_EQ(block.outputInfo.value("output").toMap().value("name"), "Output dataset");
    // Alder is the method a new node starts with.
    EXPECT_EQ(parameter(node, "op").value("enum"), "Moving average;Alder;Birch");
    EXPECT_EQ(parameter(node, "op").value("value"), "Alder");

    struct Case {
        QString method;
        QStringList names;
    } cases[] = {
        {"Moving average", {"op", "threshold", "window"}},
        {"Alder", {"op", "leftWindowSize", "rightWindowSize", "slope"}},
        {"Birch", {"op"}},
    };
    for (const Case& c : cases) {
        // A fresh spy per method counts each change alone; each method change reconfigures the
        // node exactly once.
        QSignalSpy reconfigured(&node, &libsgraph::Node::configurationChanged);
        node.valueChanged("op", c.method);
        EXPECT_EQ(reconfigured.count(), 1) << c.method.toStdString();
        EXPECT_EQ(parameterNames(node), c.names) << c.method.toStdString();
    }
    node.valueChanged("op", "Alder");
    EXPECT_EQ(parameter(node, "slope").value("value").toDouble(), 10.0);  // 0.001 shown x 10000
    EXPECT_EQ(parameter(node, "slope").value("decimals").toInt(), 2);
    // The window maximum is the largest 32-bit int, which is why window sums in cache keys need a
    // wider type.
    EXPECT_EQ(parameter(node, "leftWindowSize").value("max").toLongLong(), 2147483647);
}

TEST(PeakSearchNode, WindowSplitAndSlopeScale) {
    PeakSearchNode node;
    node.valueChanged("op", "Moving average");
    node.valueChanged("window", 7);
    // A window of 7 gives 3 left and 4 right, and 2 gives 1 and 1: the right side takes the odd
    // sample.
    EXPECT_EQ(node.parameters().leftWindow, 3);
    EXPECT_EQ(node.parameters().rightWindow, 4);
    EXPECT_EQ(parameter(node, "window").value("value").toLongLong(), 7);
    node.valueChanged("window", 2);
    EXPECT_EQ(node.parameters().leftWindow, 1);
    EXPECT_EQ(node.parameters().rightWindow, 1);

    node.valueChanged("op", "Alder");
    // The later setting wins, and the shown 10 is stored as 10 / 10000 = 0.001.
    node.valueChanged("slope", 25.0);
    node.valueChanged("slope", 10.0);
    EXPECT_DOUBLE_EQ(node.parameters().slope, 0.001);
    // The windows 1 and 1 set under Moving average appear in Alder's key: the windows are shared
    // between methods.
    EXPECT_EQ(PeakSearchNode::cacheKey(node.parameters()), "PeakSearchNode:Alder:1:1:0.001");
}

TEST(PeakSearchNode, ReportsChangesInShownUnits) {
    PeakSearchNode node;
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    // Values are accepted even for parameters the chosen method does not show, such as threshold
    // under Birch.
    node.valueChanged("op", "Birch");
    node.valueChanged("threshold", 50.0);
    node.valueChanged("leftWindowSize", 8);
    node.valueChanged("rightWindowSize", 9);
    node.valueChanged("slope", 20.0);
    node.valueChanged("window", 7);
    // An unknown name changes nothing and emits nothing, so seven calls give six signals.
    node.valueChanged("unknown", 1);
    ASSERT_EQ(changes.count(), 6);
    // Each signal carries name, old and new value in shown units; the old window 17 is the sum of
    // the windows 8 and 9 set just before, while threshold 1000, windows 5 and slope 10 are the
    // defaults.
    const QVariantList expected[] = {
        {"op", "Alder", "Birch"},  {"threshold", 1000.0, 50.0}, {"leftWindowSize", 5, 8},
        {"rightWindowSize", 5, 9}, {"slope", 10.0, 20.0},       {"window", 17, 7},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(changes[i][0].toString(), expected[i][0].toString());
        EXPECT_DOUBLE_EQ(changes[i][1].toDouble(), expected[i][1].toDouble()) << i;
        EXPECT_EQ(changes[i][2], expected[i][2]) << i;
    }
    EXPECT_EQ(changes[0][1].toString(), "Alder");

    // With emission off the value is still stored, but no signal is sent.
    node.setEmitValueChanges(false);
    node.valueChanged("threshold", 70.0);
    EXPECT_EQ(changes.count(), 6);
    EXPECT_EQ(node.parameters().threshold, 70.0);
}

TEST(PeakSearchNode, CacheKeysOfEveryMethod) {
    using P = PeakSearchNode::Parameters;
    struct Case {
        P p;
        QString key;
    } cases[] = {
        {P{}, "PeakSearchNode:Alder:5:5:0.001"},
        {P{"Moving average", 1000.0, 5, 5, 0.001}, "PeakSearchNode:Moving average:1000:10"},
        {P{"Birch", 1000.0, 5, 5, 0.001}, "PeakSearchNode:Birch:"},
        {P{"Moving average", 1234.56789, 3, 4, 0.001}, "PeakSearchNode:Moving average:1234.57:7"},
        {P{"Alder", 0.0, 12, 30, 0.000123456789}, "PeakSearchNode:Alder:12:30:0.000123457"},
        {P{"Alder", 0.0, 1, 1, 1.0}, "PeakSearchNode:Alder:1:1:1"},
        // Windows kept from "Alder" may be large; their sum must not wrap.
        {P{"Moving average", 5.0, 2147483647, 2147483647, 0.001},
         "PeakSearchNode:Moving average:5:4294967294"},
    };
    // Alder's key holds both windows and the slope, Moving average the threshold and the window
    // sum, and Birch nothing after its name; numbers keep six significant digits, so 1234.56789
    // becomes 1234.57.
    for (const Case& c : cases)
        EXPECT_EQ(PeakSearchNode::cacheKey(c.p), c.key);
}

TEST(PeakSearchNode, RunWritesPeakRowsRecordAndMetadata) {
    Host host;
    const Matrix in = host.spectra();
    PeakSearchNode node;
    node.setDependencyInjector(&host.container);
    node.valueChanged("op", "Moving average");
    node.valueChanged("threshold", 300.0);
    // A window of 6 splits into 3 and 3, the values passed to the kernel below and held in the
    // record.
    node.valueChanged("window", 6);
    const NodeRun r = run(node, in);
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
    ASSERT_EQ(r.outputs.size(), 1);
    const Matrix out = r.outputs[0];
    ASSERT_EQ(out->samples(), 3u);
    ASSERT_EQ(out->wavelengths(), 40u);
    EXPECT_EQ(r.progress.last(), 1.0);
    // The output keeps the input's calibration sample for sample.
    EXPECT_EQ(std::vector<float>(out->calibration(), out->calibration() + 40),
              std::vector<float>(in->calibration(), in->calibration() + 40));
    for (quint64 k = 0; k < 3; ++k) {
        const std::vector<float> x = row(in, k);
        std::vector<float> expected(40);
        kernels::movingAveragePeaks(x.data(), expected.data(), 40, 3, 3, 300.0);
        EXPECT_EQ(row(out, k), expected) << "row " << k;
        // At a found peak the kernel keeps the input value, so the 312 nm sample equals the input
        // there.
        EXPECT_EQ(expected[12], x[12]) << "the line at 312 nm is found";
        EXPECT_EQ(out->cell(int(k), "shot").toInt(), int(k));
    }
    EXPECT_EQ(out->metadata().value("instrument"), "bench");
    const QVariantMap record = out->metadata().value("lastOperation").toMap();
    EXPECT_EQ(record.value("node"), "PeakSearchNode");
    EXPECT_EQ(record.value("threshold").toDouble(), 300.0);
    EXPECT_EQ(record.value("leftWindow").toInt(), 3);
    EXPECT_EQ(record.value("rightWindow").toInt(), 3);
    EXPECT_DOUBLE_EQ(record.value("slope").toDouble(), 0.001);
    // The record names the node but, unlike the background node's record, has no operation entry.
    EXPECT_FALSE(record.contains("operation"));
}

TEST(PeakSearchNode, EveryMethodMatchesItsKernel) {
    Host host;
    const Matrix in = host.spectra();
    // Birch's kernel takes the wavelengths as doubles, so the float calibration is widened once
    // here.
    std::vector<double> wavelengths(in->calibration(), in->calibration() + 40);
    for (const QString method : {"Moving average", "Alder", "Birch"}) {
        PeakSearchNode node;
        node.setDependencyInjector(&host.container);
        node.valueChanged("op", method);
        node.valueChanged("threshold", 300.0);
        // The windows and the threshold are set for every method, but Birch's kernel call takes
        // neither.
        node.valueChanged("leftWindowSize", 2);
        node.valueChanged("rightWindowSize", 3);
        const NodeRun r = run(node, in);
        ASSERT_EQ(r.outputs.size(), 1) << method.toStdString() << r.errors.join(";").toStdString();
        const Matrix out = r.outputs[0];
        for (quint64 k = 0; k < 3; ++k) {
            const std::vector<float> x = row(in, k);
            std::vector<float> expected(40);
            kernels::AlderBuffers alder;
            kernels::BirchBuffers birch;
            if (method == "Moving average")
                kernels::movingAveragePeaks(x.data(), expected.data(), 40, 2, 3, 300.0);
            else if (method == "Alder")
                kernels::alderPeaks(x.data(), expected.data(), 40, 2, 3, 0.001, alder);
            else
                kernels::birchPeakRow(x.data(), wavelengths.data(), expected.data(), 40, birch);
            EXPECT_EQ(row(out, k), expected) << method.toStdString() << " row " << k;
            EXPECT_NE(expected[12], 0.0f) << method.toStdString() << ": line at 312 nm missed";
        }
        // The output's metadata names the cache key it was stored under.
        EXPECT_EQ(out->metadata().value("cached").toMap().value("op").toString(),
                  PeakSearchNode::cacheKey(node.parameters()));
    }
}

TEST(PeakSearchNode, SecondRunIsServedFromTheCache) {
    Host host;
    const Matrix in = host.spectra();
    PeakSearchNode node;
    node.setDependencyInjector(&host.container);
    const NodeRun first = run(node, in);
    ASSERT_EQ(first.outputs.size(), 1);
    const QString file = first.outputs[0]->metaFileName();
    // Computed results are handed on read-only too: a reader must not dirty them.
    EXPECT_EQ(first.outputs[0]->mode(), DataFile::Read);
    // The first run computed its result; it did not find it in the cache.
    EXPECT_EQ(host.cache.origin(file), MatrixCache::Origin::Computed);
    const NodeRun second = run(node, in);
    ASSERT_EQ(second.outputs.size(), 1);
    EXPECT_EQ(second.outputs[0]->metaFileName(), file);
    EXPECT_EQ(second.outputs[0]->mode(), DataFile::Read);  // a hit opens read-only
    EXPECT_EQ(second.progress.last(), 1.0);
    // The hit adds no second dataset to the cache.
    EXPECT_EQ(host.cachedDatasets(), 1);

    node.valueChanged("slope", 20.0);  // another key: computed anew
    const NodeRun third = run(node, in);
    ASSERT_EQ(third.outputs.size(), 1);
    EXPECT_NE(third.outputs[0]->metaFileName(), file);
}

TEST(PeakSearchNode, DatasetWithoutRowsStillGivesOutput) {
    Host host;
    const Matrix in = host.spectra("empty", 0);
    for (const QString method : {"Moving average", "Alder", "Birch"}) {
        PeakSearchNode node;
        node.setDependencyInjector(&host.container);
        node.valueChanged("op", method);
        const NodeRun r = run(node, in);
        ASSERT_EQ(r.outputs.size(), 1) << method.toStdString();
        EXPECT_EQ(r.outputs[0]->samples(), 0u);
        EXPECT_EQ(r.outputs[0]->wavelengths(), 40u);
        // With no rows the calibration is still copied, so its last sample is 339 nm.
        EXPECT_EQ(r.outputs[0]->calibration()[39], 339.0f);
        ASSERT_FALSE(r.progress.isEmpty());
        EXPECT_EQ(r.progress.last(), 1.0);
    }
}

TEST(PeakSearchNode, FailuresBecomeOneError) {
    Host host;
    const Matrix in = host.spectra();
    struct Case {
        const char* label;
        QString method;
        // Whether the node gets the host's container; without one the run ends in the container
        // error.
        bool container;
        QString error;
    } cases[] = {
        {"unknown method", "Gauss", true, "Invalid operation"},
        {"no container", "Alder", false, "DIContainer not set."},
    };
    for (const Case& c : cases) {
        PeakSearchNode node;
        if (c.container)
            node.setDependencyInjector(&host.container);
        node.valueChanged("op", c.method);
        const NodeRun r = run(node, in);
        EXPECT_TRUE(r.outputs.isEmpty()) << c.label;
        EXPECT_EQ(r.errors, QStringList{c.error}) << c.label;
    }
    EXPECT_EQ(host.cachedDatasets(), 0);  // a failed computation leaves nothing cached
}

TEST(PeakSearchNode, StoppedRunEndsSilently) {
    Host host;
    const Matrix in = host.spectra();
    PeakSearchNode node;
    node.setDependencyInjector(&host.container);
    const NodeRun r = run(node, in, /*start=*/false);  // queued anyway, aborted at the first row
    EXPECT_TRUE(r.outputs.isEmpty());
    EXPECT_TRUE(r.errors.isEmpty());
}

TEST(SpectralNodes, GuessedHeaderPassesOnceUnchanged) {
    PeakSearchNode peaks;
    SubtractBackgroundNode background;
    const MatrixHeader header = makeHeader();
    header->table.addColumn("shot");
    for (CommonNode* node :
         {static_cast<CommonNode*>(&peaks), static_cast<CommonNode*>(&background)}) {
        // The nodes are driven through the meta-object by name because the loop only holds
        // CommonNode pointers.
        QSignalSpy guessed(node, SIGNAL(guessedOutputHeader(MatrixHeader)));
        QMetaObject::invokeMethod(node, "guessedInputHeader", Q_ARG(MatrixHeader, header));
        // The same header object sent twice gives one emission, and the emitted header is that
        // very object.
        QMetaObject::invokeMethod(node, "guessedInputHeader", Q_ARG(MatrixHeader, header));
        ASSERT_EQ(guessed.count(), 1);
        EXPECT_EQ(guessed[0][0].value<MatrixHeader>().data(), header.data());
        // A clone with equal columns counts as new and is passed on again, so the check is on
        // identity, not on contents.
        QMetaObject::invokeMethod(node, "guessedInputHeader",
                                  Q_ARG(MatrixHeader, cloneHeader(header)));
        EXPECT_EQ(guessed.count(), 2);
    }
}

TEST(SubtractBackgroundNode, ParametersFollowTheMethod) {
    SubtractBackgroundNode node;
    EXPECT_EQ(parameter(node, "op").value("enum"), "Minimum;Moving minimum");
    EXPECT_EQ(parameter(node, "op").value("title"), "Operation");
    // Moving minimum is the starting method and shows both the window and the smooth size.
    EXPECT_EQ(parameterNames(node), (QStringList{"op", "window", "smooth"}));
    EXPECT_EQ(parameter(node, "window").value("title"), "Min window size");
    EXPECT_EQ(parameter(node, "smooth").value("min").toLongLong(), 2);
    EXPECT_EQ(parameter(node, "smooth").value("max").toLongLong(), 100000);
    QSignalSpy reconfigured(&node, &libsgraph::Node::configurationChanged);
    node.valueChanged("op", "Minimum");
    EXPECT_EQ(reconfigured.count(), 1);
    // Switching to Minimum drops smooth and retitles the window.
    EXPECT_EQ(parameterNames(node), (QStringList{"op", "window"}));
    EXPECT_EQ(parameter(node, "window").value("title"), "Window size");
}

TEST(SubtractBackgroundNode, ReportsChangesAndBuildsKeys) {
    SubtractBackgroundNode node;
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    // The defaults are window 10 and smooth 10; the key prefix is pinned exactly as written here.
    EXPECT_EQ(SubtractBackgroundNode::cacheKey(node.parameters()),
              "SubstractBackgroundNode:Moving minimum:10:10");
    node.valueChanged("op", "Minimum");
    node.valueChanged("window", 25);
    node.valueChanged("smooth", 40);
    // threshold is ignored without a signal, so four calls give three signals.
    node.valueChanged("threshold", 1);  // not a parameter of this node
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(changes[0], (QVariantList{"op", "Moving minimum", "Minimum"}));
    EXPECT_EQ(changes[1], (QVariantList{"window", 10, 25}));
    EXPECT_EQ(changes[2], (QVariantList{"smooth", 10, 40}));
    EXPECT_EQ(SubtractBackgroundNode::cacheKey(node.parameters()),
              "SubstractBackgroundNode:Minimum:25");
    node.valueChanged("op", "Moving minimum");
    EXPECT_EQ(SubtractBackgroundNode::cacheKey(node.parameters()),
              "SubstractBackgroundNode:Moving minimum:25:40");
}

// A method name the node does not know (a case slip in a graph file) used to give a
// dataset of zeros with success; it is an error naming the methods, and nothing is cached.
TEST(SubtractBackgroundNode, UnknownMethodIsAnError) {
    Host host;
    const Matrix in = host.spectra();
    SubtractBackgroundNode node;
    node.setDependencyInjector(&host.container);
    // Method names are matched case by case, so "moving minimum" is unknown.
    node.valueChanged("op", "moving minimum");
    const NodeRun r = run(node, in);
    EXPECT_TRUE(r.outputs.isEmpty());
    EXPECT_EQ(r.errors, QStringList{"Invalid operation \"moving minimum\"; the operations are "
                                    "\"Minimum\" and \"Moving minimum\""});
    EXPECT_EQ(host.cachedDatasets(), 0);
}

TEST(SubtractBackgroundNode, RunMatchesKernelsAndWritesRecord) {
    Host host;
    const Matrix in = host.spectra();
    struct Case {
        QString method;
        int window, smooth;
    } cases[] = {{"Moving minimum", 6, 4}, {"Minimum", 7, 3}};
    for (const Case& c : cases) {
        SubtractBackgroundNode node;
        node.setDependencyInjector(&host.container);
        node.valueChanged("op", c.method);
        node.valueChanged("window", c.window);
        node.valueChanged("smooth", c.smooth);
        const NodeRun r = run(node, in);
        ASSERT_EQ(r.outputs.size(), 1) << r.errors.join(";").toStdString();
        const Matrix out = r.outputs[0];
        EXPECT_EQ(r.progress.last(), 1.0);
        for (quint64 k = 0; k < 3; ++k) {
            const std::vector<float> x = row(in, k);
            std::vector<float> expected(40);
            kernels::MovingMinimumBuffers buffers;
            // Minimum's kernel takes no smooth size.
            if (c.method == "Minimum")
                kernels::subtractMinimumBackground(x.data(), expected.data(), 40, c.window);
            else
                kernels::subtractMovingMinimum(x.data(), expected.data(), 40, c.window, c.smooth,
                                               buffers);
            EXPECT_EQ(row(out, k), expected) << c.method.toStdString() << " row " << k;
            EXPECT_EQ(out->cell(int(k), "shot").toInt(), int(k));
        }
        const QVariantMap record = out->metadata().value("lastOperation").toMap();
        // The record holds both sizes even for Minimum, which does not use smooth.
        EXPECT_EQ(record, (QVariantMap{{"node", "SubtractBackgroundNode"},
                                       {"operation", c.method},
                                       {"windowSize", c.window},
                                       {"smoothSize", c.smooth}}));
        EXPECT_EQ(out->metadata().value("instrument"), "bench");
    }
}

TEST(SubtractBackgroundNode, MinimumKeyIgnoresSmooth) {
    Host host;
    const Matrix in = host.spectra();
    SubtractBackgroundNode node;
    node.setDependencyInjector(&host.container);
    node.valueChanged("op", "Minimum");
    const NodeRun first = run(node, in);
    ASSERT_EQ(first.outputs.size(), 1);
    // smooth is not part of Minimum's key, so the next run hits the same cached file.
    node.valueChanged("smooth", 55);
    const NodeRun second = run(node, in);
    ASSERT_EQ(second.outputs.size(), 1);
    EXPECT_EQ(second.outputs[0]->metaFileName(), first.outputs[0]->metaFileName());
    EXPECT_EQ(second.outputs[0]->mode(), DataFile::Read);  // a hit opens read-only
    EXPECT_EQ(host.cachedDatasets(), 1);
    node.valueChanged("op", "Moving minimum");  // here smooth is part of the key
    const NodeRun third = run(node, in);
    ASSERT_EQ(third.outputs.size(), 1);
    EXPECT_NE(third.outputs[0]->metaFileName(), first.outputs[0]->metaFileName());
}

TEST(SubtractBackgroundNode, EdgeRuns) {
    Host host;
    const Matrix in = host.spectra();
    {  // not running: the input is ignored
        SubtractBackgroundNode node;
        node.setDependencyInjector(&host.container);
        const NodeRun r = run(node, in, /*start=*/false);
        EXPECT_TRUE(r.outputs.isEmpty());
        EXPECT_TRUE(r.errors.isEmpty());
    }
    {  // a window the kernel cannot use is reported, not computed
        SubtractBackgroundNode node;
        node.setDependencyInjector(&host.container);
        // The run is refused with an error that states the limit of at least 2 samples.
        node.valueChanged("window", 1);
        const NodeRun r = run(node, in);
        EXPECT_TRUE(r.outputs.isEmpty());
        EXPECT_EQ(r.errors, QStringList{"Minimum window must be at least 2 samples, got 1"});
    }
    {  // no rows: output with the input's columns, progress 1.0
        SubtractBackgroundNode node;
        node.setDependencyInjector(&host.container);
        const NodeRun r = run(node, host.spectra("empty", 0));
        ASSERT_EQ(r.outputs.size(), 1);
        EXPECT_EQ(r.outputs[0]->wavelengths(), 40u);
        EXPECT_EQ(r.progress.last(), 1.0);
    }
}

TEST(SpectralGraph, InputBackgroundPeaksWiredByTheFramework) {
    Host host;
    // The input node is pointed at this dataset by the same name through its filename parameter.
    const Matrix in = host.spectra("in.qvi");
    InputMatrixNode input;
    SubtractBackgroundNode background;
    PeakSearchNode peaks;
    for (libsgraph::Node* node :
         {(libsgraph::Node*)&input, (libsgraph::Node*)&background, (libsgraph::Node*)&peaks})
        host.attach(*node);
    input.valueChanged("filename", "in.qvi");
    QSignalSpy headers(&peaks, &PeakSearchNode::guessedOutputHeader);

    testsupport::NodeGraph graph;
    // An empty string means the connection was accepted; spaces inside the port's type are
    // tolerated.
    EXPECT_EQ(graph.connect(input, "2output(Matrix)", background, "1input(Matrix)"), "");
    EXPECT_EQ(graph.connect(background, "2output( Matrix )", peaks, "1input(Matrix)"), "");
    // One edge per input; the companion header connection carries the columns along.
    EXPECT_EQ(graph.connect(input, "2output(Matrix)", peaks, "1input(Matrix)"),
              "refused 1input(Matrix)");
    // Announcing the input's header sends it through the background node to the peak node, which
    // passes the shot column on.
    input.updateGuessedOutput();
    ASSERT_GE(headers.count(), 1);
    EXPECT_EQ(headers.last()[0].value<MatrixHeader>()->table.columns(), QStringList{"shot"});

    // The three nodes run with input as the start, and what peaks emits is collected.
    const testsupport::NodeRun whole = graph.run({&input, &background, &peaks}, {&input}, peaks);
    ASSERT_EQ(whole.matrices().size(), 1);
    EXPECT_TRUE(whole.errors.isEmpty());

    // The same as the two nodes run one after the other (another cache, so nothing is
    // served from the graph's run).
    Host separate;
    SubtractBackgroundNode alone;
    PeakSearchNode peaksAlone;
    separate.attach(alone);
    separate.attach(peaksAlone);
    const NodeRun first = run(alone, in);
    ASSERT_EQ(first.outputs.size(), 1);
    const NodeRun second = run(peaksAlone, first.outputs[0]);
    ASSERT_EQ(second.outputs.size(), 1);
    // The file names differ because the separate host has its own cache; the rows must still match
    // exactly, with tolerance 0.
    EXPECT_NE(second.outputs[0]->metaFileName(), whole.matrices()[0]->metaFileName());
    for (quint64 r = 0; r < in->samples(); ++r)
        EXPECT_TRUE(rowsNear(row(whole.matrices()[0], r), row(second.outputs[0], r), 0.0));
}
