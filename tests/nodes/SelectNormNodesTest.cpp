/*
 * Tests SelectNode and NormNode by running each inside a harness host whose service container
 * supplies a scripted range selector, then checking what the node emitted. A node is attached to
 * the host, configured through valueChanged, and fed a dataset with runOn. Report then collects
 * its datasets, ranges, errors, infos and progress. The parameter helpers read the node's first
 * configuration block, and Wire adds and removes a graph edge the way a host does. SelectNode
 * cases cover ports, cache keys, which samples each interval keeps, cache reuse and the selection
 * dialog. NormNode cases cover parameters that follow the method, cache keys, every method on
 * hand-checked spectra, and faults.
 */
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>

#include "common/Services.h"
#include "data/DataFile.h"
#include "libsgraph/Wiring.h"
#include "nodes/NormNode.h"
#include "nodes/OutputDatasetNode.h"
#include "nodes/SelectNode.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

// Returns scripted intervals and records what it was asked; `names` are the names its
// naming function proposed while the scripted intervals were added one by one.
class ScriptedSelector : public IRangeSelector {
public:
    // Ignores the data and returns the scripted answer as it stands, recording the last call's
    // arguments. Before each scripted range is appended, the namer is asked for a name given the
    // ranges chosen so far. With three scripted ranges it therefore sees zero, one and then two
    // earlier ranges, which is how the NormNode dialog test gets "peak", "background", "invalid".
    Ranges selectRanges(const Matrix& data, const Ranges& initial, Namer namer) override {
        ++calls;
        seenData = data;
        seenInitial = initial;
        Ranges chosen;
        for (const Range& range : answer) {
            // A namer that tests false is never called, so names gets nothing for that call.
            if (namer)
                names << namer(chosen);
            chosen.append(range);
        }
        // The whole answer is returned, whatever the namer proposed.
        return answer;
    }
    // Scripted by each test before it triggers the dialog through the "settings" parameter.
    Ranges answer;
    // Counts every call, including one whose answer matches the current intervals.
    int calls = 0;
    Matrix seenData;
    Ranges seenInitial;
    // Accumulates over all calls and is never cleared.
    QStringList names;
};

// The harness's project, cache and container, with a range selector.
struct Host : testsupport::NodeHost {
    // Owned by the host and registered by address in the constructor, before any node is attached,
    // so it lives as long as the nodes the host serves.
    ScriptedSelector selector;
    Host() { container.registerService<IRangeSelector>(&selector); }
    // Spectra over `calibration`, value(r, c); metadata column "shot" = r and the global
    // value "instrument".
    Matrix dataset(const QString& name, const std::vector<float>& calibration, int rows,
                   const std::function<float(int, int)>& value) {
        // The base dataset is extended with per-row and global metadata so that tests can check
        // this metadata is carried through to outputs.
        Matrix m = NodeHost::dataset(name, calibration, rows, value);
        for (int r = 0; r < rows; ++r)
            m->cell(r, "shot") = r;
        // Flushed after the metadata edits, as the tests also do after changing cells and before
        // running a node.
        m->metadataValue("instrument") = "bench";
        m->flush(true);
        return m;
    }
    // 2 spectra over 500 .. 509 nm, value 100 r + c.
    Matrix steps(const QString& name = "steps") {
        // iota fills 500, 501, ..., 509, so the sample at column c sits at wavelength 500 + c. The
        // value at row r is then 100 r + (w − 500); for example, row 1 at 507 nm holds 107.
        std::vector<float> calibration(10);
        std::iota(calibration.begin(), calibration.end(), 500.0f);
        return dataset(name, calibration, 2, [](int r, int c) { return float(100 * r + c); });
    }
};

// What one node reported, with its datasets and ranges taken out.
struct Report {
    // Datasets from runNode, in the order they were sent.
    QList<Matrix> outputs;
    // One entry per emission on "outputRanges", so ranges.last() is the latest one.
    QList<Ranges> ranges;
    QStringList errors, infos;
    QList<double> progress;
};

// Copies the run's datasets and messages and unpacks each QVariant sent on "outputRanges" into
// Ranges, keeping the order of emission.
Report report(const testsupport::NodeRun& run) {
    Report r{run.matrices(), {}, run.errors, run.infos, run.progress};
    for (const QVariant& value : run.outputs.value("outputRanges"))
        r.ranges.append(value.value<Ranges>());
    return r;
}

// Unlike runOn, passes false as runNode's third argument. It is used where the trigger is not a
// dataset input, such as intervals arriving on inputRanges.
Report watch(libsgraph::Node& node, const std::function<void()>& action) {
    return report(testsupport::runNode(node, action, false));
}

template <class NodeClass>
Report runOn(NodeClass& node, const Matrix& dataset) {
    return report(testsupport::runNode(node, [&] { node.input(dataset); }));
}

// value(0) yields a default block when the node has no configuration, so this gives an empty list
// rather than failing.
QVector<QVariantMap> parameters(libsgraph::Node& node) {
    return node.configuration().value(0).parameters;
}

QStringList parameterNames(libsgraph::Node& node) {
    QStringList names;
    for (const QVariantMap& p : parameters(node))
        names << p.value("name").toString();
    return names;
}

// Returns the first parameter with that name. An absent parameter yields an empty map, which the
// tests compare against to prove a parameter was removed.
QVariantMap parameter(libsgraph::Node& node, const QString& name) {
    for (const QVariantMap& p : parameters(node))
        if (p.value("name") == name)
            return p;
    return {};
}

// A dataset with zero wavelengths gives an empty vector without reading calibration().
std::vector<float> calibrationOf(const Matrix& m) {
    return m->wavelengths()
               ? std::vector<float>(m->calibration(), m->calibration() + m->wavelengths())
               : std::vector<float>();
}

// An edge wired as a host wires it; unwired and deleted when it goes.
class Wire {
public:
    // A failed connection is reported through EXPECT_EQ but does not stop the test, and whatever
    // edge the wiring returned is still kept.
    Wire(libsgraph::Node& source, const QString& signal, libsgraph::Node& sink,
         const QString& slot) {
        const libsgraph::Wiring wiring = libsgraph::connectPorts(&source, signal, &sink, slot);
        EXPECT_EQ(wiring.failure, libsgraph::Wiring::Failure::None)
            << signal.toStdString() << " -> " << slot.toStdString();
        edge = wiring.edge;
    }
    // Unwires on destruction, so every test edge is removed even when an assertion returns early.
    ~Wire() { unwire(); }
    // Not copyable, so no two Wire objects can delete the same edge.
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;
    // Tells the sink and then the source that the edge is gone before deleting it. Clearing the
    // pointer makes a later call, such as the destructor's after an explicit unwire, do nothing.
    void unwire() {
        if (!edge)
            return;
        edge->sink->disconnected(edge);
        edge->source->disconnected(edge);
        delete edge;
        edge = nullptr;
    }

private:
    libsgraph::Edge* edge = nullptr;
};

// Used only to make assertion failure messages readable.
std::string joined(const QStringList& texts) {
    return texts.join(" | ").toStdString();
}

}  // namespace

// ---------------------------------------------------------------- SelectNode

TEST(SelectNode, PortsAndParameters) {
    // The port strings are the signatures the graph.connect calls below must match exactly.
    SelectNode node;
    const libsgraph::NodeBlock block = node.configuration().value(0);
    EXPECT_EQ(block.inputs, QVector<QString>{"1input(Matrix)"});
    EXPECT_EQ(block.outputs, (QVector<QString>{"2output(Matrix)", "2outputRanges(Ranges)"}));
    EXPECT_EQ(block.inputInfo.value("input").toMap().value("name"), "Input dataset");
    EXPECT_EQ(block.outputInfo.value("output").toMap().value("name"), "Output dataset");
    EXPECT_EQ(block.outputInfo.value("outputRanges").toMap().value("name"), "Output range");
    // Exactly two parameters, in this order: a dialog button and a hidden text that holds the
    // intervals and starts empty.
    EXPECT_EQ(parameterNames(node), (QStringList{"settings", "lengths"}));
    EXPECT_EQ(parameter(node, "settings").value("title"), "Select dialog");
    EXPECT_EQ(parameter(node, "settings").value("button"), true);
    EXPECT_EQ(parameter(node, "lengths").value("visible"), false);
    EXPECT_EQ(parameter(node, "lengths").value("value"), "");
}

TEST(SelectNode, CacheKeyOfMergedIntervals) {
    struct Case {
        const char* lengths;
        const char* key;
    } cases[] = {
        {"500:510:a;600:650.5:b;", "Select;500:510;600:650.5;"},
        // Names do not enter the key; the merged intervals do.
        {"600:650.5:x;510:500;", "Select;500:510;600:650.5;"},
        {"500:520:a;510:530:b;", "Select;500:530;"},
        {"656.2:656.45:peak;", "Select;656.2:656.45;"},
        // Beyond six digits the short form would stand for another interval as well.
        {"500.0004:510:a;", "Select;500.00040000000001:510;"},
    };
    // Each case goes through mergedRanges and then cacheKey, so parsing, ordering and merging all
    // shape the key. Overlapping 500:520 and 510:530 become 500:530, and a reversed interval is
    // put in order and sorted.
    for (const Case& c : cases)
        EXPECT_EQ(SelectNode::cacheKey(SelectNode::mergedRanges(QString(c.lengths))), c.key)
            << c.lengths;
}

// An interval lying wholly above or below the calibration keeps the nearest edge sample (509 or
// 500). An interval between two samples that holds none keeps nothing.
TEST(SelectNode, RunKeepsTheSamplesOfEachInterval) {
    struct Case {
        const char* lengths;
        std::vector<float> wavelengths;  // of the output; the samples are 100 r + c
    } cases[] = {
        // A sample equal to the start is left out, one equal to the end is kept.
        {"501:503:a;506.5:520:b;", {502, 503, 507, 508, 509}},
        {"504:502:reversed;", {503, 504}},
        {"500:505:a;503:507:b;", {501, 502, 503, 504, 505, 506, 507}},
        {"500:503:a;503:505:b;", {501, 502, 503, 504, 505}},  // touching: two intervals
        {"600:700:above;", {509}},
        {"100:200:below;", {500}},
        {"100:200:below;600:700:above;", {500, 509}},
        {"503.2:503.8:between;505:506;", {506}},  // the first holds no sample
    };
    // One input serves all cases, and each case builds a fresh node and sink.
    Host host;
    const Matrix in = host.steps();
    for (const Case& c : cases) {
        SelectNode node;
        // Without a connected dataset consumer only ranges are sent; see the next test.
        OutputDatasetNode sink;  // connects the dataset output
        host.attach(node);
        testsupport::NodeGraph graph;
        ASSERT_EQ(graph.connect(node, "2output(Matrix)", sink, "1input(Matrix)"), "");
        node.valueChanged("lengths", QString(c.lengths));
        const Report r = runOn(node, in);
        ASSERT_EQ(r.outputs.size(), 1) << c.lengths << ": " << joined(r.errors);
        const Matrix out = r.outputs[0];
        EXPECT_EQ(calibrationOf(out), c.wavelengths) << c.lengths;
        ASSERT_EQ(out->samples(), 2u);
        for (quint64 row = 0; row < 2; ++row) {
            std::vector<float> expected;
            for (float w : c.wavelengths)
                expected.push_back(float(100 * row) + (w - 500.0f));
            EXPECT_EQ(testsupport::readRow(out, row), expected) << c.lengths << " row " << row;
            EXPECT_EQ(out->cell(int(row), "shot").toInt(), int(row));
        }
        EXPECT_EQ(out->metadata().value("instrument"), "bench");
        // The selection adds no provenance entry to the metadata.
        EXPECT_FALSE(out->metadata().contains("lastOperation"));
        ASSERT_FALSE(r.ranges.isEmpty());
        // Whatever the text order or overlap, the ranges sent are the merged parse of the text.
        EXPECT_EQ(r.ranges.last(), mergeRanges(rangesFromText(c.lengths)));
        EXPECT_EQ(r.progress.last(), 1.0);
        EXPECT_TRUE(r.errors.isEmpty() && r.infos.isEmpty()) << joined(r.errors + r.infos);
    }
}

// With no dataset consumer the node writes nothing to the cache. It still sends one set of ranges,
// ordered by start, so b given first comes out after a.
TEST(SelectNode, WithoutDatasetConsumerOnlyRangesAreSent) {
    Host host;
    SelectNode node;
    host.attach(node);
    node.valueChanged("lengths", "510:520:b;500:505:a;");
    const Report r = runOn(node, host.steps());
    EXPECT_TRUE(r.outputs.isEmpty());
    ASSERT_EQ(r.ranges.size(), 1);
    EXPECT_EQ(r.ranges[0], (Ranges{{500, 505, "a"}, {510, 520, "b"}}));
    EXPECT_EQ(r.progress.last(), 1.0);
    EXPECT_EQ(host.cachedDatasets(), 0);
}

TEST(SelectNode, MissingOrUnusableInputs) {
    Host host;
    {
        // No interval: information when the computation starts, nothing on input.
        SelectNode node;
        OutputDatasetNode sink;
        host.attach(node);
        testsupport::NodeGraph graph;
        ASSERT_EQ(graph.connect(node, "2output(Matrix)", sink, "1input(Matrix)"), "");
        // With no intervals set, running reports only the info message, with no ranges and no
        // error.
        const Report r = runOn(node, host.steps());
        EXPECT_EQ(r.infos, QStringList{"Please, select at least one range."});
        EXPECT_TRUE(r.outputs.isEmpty() && r.ranges.isEmpty() && r.errors.isEmpty());
    }
    {
        // A dataset without wavelengths: information, no output.
        SelectNode node;
        OutputDatasetNode sink;
        host.attach(node);
        testsupport::NodeGraph graph;
        ASSERT_EQ(graph.connect(node, "2output(Matrix)", sink, "1input(Matrix)"), "");
        node.valueChanged("lengths", "500:510:a;");
        // Empty calibration gives a dataset with rows but no wavelengths.
        const Report r = runOn(node, host.dataset("empty", {}, 2, [](int, int) { return 0.f; }));
        EXPECT_EQ(r.infos,
                  QStringList{"SelectNode needs at least one value in input spectra data"});
        EXPECT_TRUE(r.outputs.isEmpty() && r.errors.isEmpty()) << joined(r.errors);
    }
    {
        // Text that is not a list of intervals names what is wrong, at the start and to
        // the host's check of the graph file.
        SelectNode node;
        OutputDatasetNode sink;
        host.attach(node);
        testsupport::NodeGraph graph;
        ASSERT_EQ(graph.connect(node, "2output(Matrix)", sink, "1input(Matrix)"), "");
        node.valueChanged("lengths", "500:510:a;abc:520;");
        const Report r = runOn(node, host.steps());
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(
            r.errors[0].startsWith("Error in selectNode: \"lengths\": Invalid range "
                                   "\"abc:520\": the start \"abc\" is not a number"))
            << r.errors[0].toStdString();
        EXPECT_TRUE(r.outputs.isEmpty());
        // The same fault appears as a parameter warning as soon as the value is set, before any
        // run.
        EXPECT_EQ(node.parameterWarnings().size(), 1);
        // A value that is not a string is refused with its own warning. Setting valid text clears
        // all warnings.
        node.valueChanged("lengths", QVariantList{500, 510});  // not a text at all
        EXPECT_TRUE(node.parameterWarnings().value(0).contains("must be a text"));
        node.valueChanged("lengths", "500:510:a;");
        EXPECT_TRUE(node.parameterWarnings().isEmpty());
    }
    // None of the three faulty runs left a dataset in the cache.
    EXPECT_EQ(host.cachedDatasets(), 0);
}

// The cache key ignores interval names, so a rename reuses the stored dataset, opened for reading.
// The ranges output still carries the new name. Moving an end from 503 to 504 changes the key and
// yields another file.
TEST(SelectNode, SameIntervalsOtherNamesAreServedFromTheCache) {
    Host host;
    const Matrix in = host.steps();
    OutputDatasetNode sink;
    SelectNode node;
    host.attach(node);
    testsupport::NodeGraph graph;
    ASSERT_EQ(graph.connect(node, "2output(Matrix)", sink, "1input(Matrix)"), "");
    node.valueChanged("lengths", "501:503:a;");
    const Report first = runOn(node, in);
    ASSERT_EQ(first.outputs.size(), 1);
    node.valueChanged("lengths", "501:503:renamed;");
    const Report second = runOn(node, in);
    ASSERT_EQ(second.outputs.size(), 1);
    EXPECT_EQ(second.outputs[0]->metaFileName(), first.outputs[0]->metaFileName());
    EXPECT_EQ(second.outputs[0]->mode(), DataFile::Read);  // a cache hit
    EXPECT_EQ(second.ranges.last().value(0).name, "renamed");
    node.valueChanged("lengths", "501:504:a;");
    const Report third = runOn(node, in);
    ASSERT_EQ(third.outputs.size(), 1);
    EXPECT_NE(third.outputs[0]->metaFileName(), first.outputs[0]->metaFileName());
}

// valuesChanged carries the parameter name, the old value and the new value. Setting lengths
// directly does not change the configuration, but every change re-sends the merged ranges: 520:500
// goes out as 500..520.
TEST(SelectNode, DialogExchangeAndValueReports) {
    Host host;
    SelectNode node;
    host.attach(node);
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    QSignalSpy reconfigured(&node, &libsgraph::Node::configurationChanged);
    QSignalSpy ranges(&node, &SelectNode::outputRanges);

    node.valueChanged("lengths", "520:500:x;");
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0], (QVariantList{"lengths", "", "520:500:x;"}));
    EXPECT_EQ(reconfigured.count(), 0);
    ASSERT_EQ(ranges.count(), 1);  // the guessed output follows every change
    EXPECT_EQ(ranges[0][0].value<Ranges>(), (Ranges{{500, 520, "x"}}));

    // The dialog starts from the intervals as written (not merged) on the last input.
    const Matrix in = host.steps();
    // The dialog needs a previous input to show the selector. The test checks it receives that
    // very dataset, compared by pointer.
    runOn(node, in);
    host.selector.answer = {{501.5, 503.25, "a"}};
    node.valueChanged("settings", QVariant());
    EXPECT_EQ(host.selector.seenInitial, (Ranges{{520, 500, "x"}}));
    EXPECT_EQ(host.selector.seenData.data(), in.data());
    EXPECT_EQ(parameter(node, "lengths").value("value"), "501.50:503.25:a;");
    ASSERT_EQ(changes.count(), 2);
    // An answer from the dialog is stored with two decimals and reported under "lengthsSelected",
    // not "lengths". It also triggers one configuration change.
    EXPECT_EQ(changes[1], (QVariantList{"lengthsSelected", "520:500:x;", "501.50:503.25:a;"}));
    EXPECT_EQ(reconfigured.count(), 1);

    // An unchanged answer changes nothing.
    host.selector.answer = {{501.5, 503.25, "a"}};
    node.valueChanged("settings", QVariant());
    // The selector is still consulted, but an equal answer produces no report.
    EXPECT_EQ(host.selector.calls, 2);
    EXPECT_EQ(changes.count(), 2);

    // With reports switched off the value is still stored, and an unknown parameter name is
    // ignored without a report.
    node.setEmitValueChanges(false);
    node.valueChanged("lengths", "1:2;");
    EXPECT_EQ(changes.count(), 2);
    node.valueChanged("unknown", 1);
    EXPECT_EQ(parameter(node, "lengths").value("value"), "1:2;");
}

// No host is attached here. Connecting a consumer to outputRanges makes the node re-send its last
// guessed header and its ranges once. NormNode drops its own lengths parameter while the input is
// connected.
TEST(SelectNode, NewConsumerReceivesHeaderAndRanges) {
    SelectNode node;
    NormNode norm;
    norm.valueChanged("op", "Peak intensity");
    node.valueChanged("lengths", "1:2:peak;3:4:background;");
    const MatrixHeader header = makeHeader();
    node.guessedInputHeader(header);
    QSignalSpy headers(&node, &SelectNode::guessedOutputHeader);
    QSignalSpy ranges(&node, &SelectNode::outputRanges);
    testsupport::NodeGraph graph;
    ASSERT_EQ(graph.connect(node, "2outputRanges(Ranges)", norm, "1inputRanges(Ranges)"), "");
    ASSERT_EQ(headers.count(), 1);
    EXPECT_EQ(headers[0][0].value<MatrixHeader>().data(), header.data());
    ASSERT_EQ(ranges.count(), 1);
    EXPECT_EQ(parameter(norm, "lengths"), QVariantMap());  // the input now supplies them
}

// ---------------------------------------------------------------- NormNode

TEST(NormNode, ParametersAndPortsFollowTheMethod) {
    // Each method change reconfigures once. Only "Peak intensity" adds the intervals parameters
    // and the inputRanges port. "Metadata value" adds an unnamed message entry before "meta" until
    // columns are known.
    NormNode node;
    EXPECT_EQ(parameter(node, "op").value("enum"),
              "None;SNV;Total emissivity;Peak intensity;Metadata value");
    EXPECT_EQ(parameter(node, "op").value("value"), "None");
    EXPECT_EQ(parameter(node, "op").value("title"), "Operation");
    struct Case {
        const char* method;
        QStringList names;
        QVector<QString> inputs;
    } cases[] = {
        {"None", {"op"}, {"1input(Matrix)"}},
        {"SNV", {"op"}, {"1input(Matrix)"}},
        {"Total emissivity", {"op"}, {"1input(Matrix)"}},
        {"Peak intensity",
         {"op", "settings", "lengths"},
         {"1input(Matrix)", "1inputRanges(Ranges)"}},
        {"Metadata value", {"op", "", "meta"}, {"1input(Matrix)"}},
    };
    for (const Case& c : cases) {
        QSignalSpy reconfigured(&node, &libsgraph::Node::configurationChanged);
        node.valueChanged("op", c.method);
        EXPECT_EQ(reconfigured.count(), 1) << c.method;
        EXPECT_EQ(parameterNames(node), c.names) << c.method;
        EXPECT_EQ(node.configuration().value(0).inputs, c.inputs) << c.method;
    }
    // No columns known yet: a message and the column kept hidden.
    EXPECT_EQ(parameters(node)[1].value("title"), "Please input valid data");
    EXPECT_EQ(parameter(node, "meta").value("visible"), false);
    // A header offers its columns.
    const MatrixHeader header = makeHeader();
    header->table.addColumn("Fe");
    header->table.addColumn("Mn");
    QSignalSpy reconfigured(&node, &libsgraph::Node::configurationChanged);
    // A guessed header with columns triggers one reconfiguration. The message entry disappears and
    // "meta" offers the header's columns in order.
    node.guessedInputHeader(header);
    EXPECT_EQ(reconfigured.count(), 1);
    node.valueChanged("meta", "Mn");
    EXPECT_EQ(parameterNames(node), (QStringList{"op", "meta"}));
    EXPECT_EQ(parameter(node, "meta").value("enum"), "Fe;Mn");
    EXPECT_EQ(parameter(node, "meta").value("value"), "Mn");
    EXPECT_EQ(parameter(node, "meta").value("title"), "Column");
}

// The old value of "lengthsSelected" is the stored text reformatted to two decimals, while the new
// value is reported as given. The stored text is then reformatted in turn.
TEST(NormNode, ValueReportsKeepTheTextForm) {
    NormNode node;
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    QSignalSpy reconfigured(&node, &libsgraph::Node::configurationChanged);
    node.valueChanged("op", "Peak intensity");
    node.valueChanged("lengths", "1:2:peak;3:4:background;");
    node.valueChanged("lengthsSelected", "5:6:peak;");
    node.valueChanged("meta", "Fe");
    // Without a host there is no container to supply a selector. The attempt adds no value report
    // but still counts as one reconfiguration.
    node.valueChanged("settings", QVariant());  // no container: an error, no report
    node.valueChanged("unknown", 3);
    ASSERT_EQ(changes.count(), 4);
    EXPECT_EQ(changes[0], (QVariantList{"op", "None", "Peak intensity"}));
    EXPECT_EQ(changes[1], (QVariantList{"lengths", "", "1:2:peak;3:4:background;"}));
    EXPECT_EQ(changes[2], (QVariantList{"lengthsSelected", "1.00:2.00:peak;3.00:4.00:background;",
                                        "5:6:peak;"}));
    EXPECT_EQ(changes[3], (QVariantList{"meta", "", "Fe"}));
    EXPECT_EQ(reconfigured.count(), 3);  // op, lengthsSelected, settings
    EXPECT_EQ(parameter(node, "lengths").value("value"), "5.00:6.00:peak;");
}

// The selector's namer offers "peak" and then "background" for the first two intervals and
// "invalid" for any beyond them. The scripted names, not the proposals, end up in the stored text.
TEST(NormNode, DialogProposesPeakThenBackground) {
    Host host;
    NormNode node;
    host.attach(node);
    node.valueChanged("op", "Peak intensity");
    host.selector.answer = {{259.9, 259.98, "peak"}, {260.2, 260.4, "background"}, {261, 262, "x"}};
    node.valueChanged("settings", QVariant());
    EXPECT_EQ(host.selector.names, (QStringList{"peak", "background", "invalid"}));
    EXPECT_EQ(parameter(node, "lengths").value("value"),
              "259.90:259.98:peak;260.20:260.40:background;261.00:262.00:x;");
}

// SNV, None and Total emissivity keys ignore values and ranges. Metadata value appends each row's
// value after a colon, and 1234567 prints without an exponent. Peak intensity appends the
// two-decimal text. In the cases shown, "exact:" with full-precision bounds is added only when two
// decimals lose a bound, as 1.005 does when it prints as 1.00.
TEST(NormNode, CacheKeys) {
    const Ranges ranges = {{656.2, 656.45, "peak"}, {657, 658, "background"}};
    struct Case {
        const char* method;
        std::vector<double> values;
        Ranges ranges;
        const char* key;
    } cases[] = {
        {"SNV", {}, ranges, "NormNodeSNV"},
        {"None", {}, {}, "NormNodeNone"},
        {"Total emissivity", {}, ranges, "NormNodeTotal emissivity"},
        {"Metadata value", {1.5, 2, 0.75}, {}, "NormNodeMetadata value:1.5:2:0.75"},
        {"Metadata value", {1234567.0}, {}, "NormNodeMetadata value:1234567"},
        {"Metadata value", {}, {}, "NormNodeMetadata value"},
        {"Peak intensity",
         {},
         ranges,
         "NormNodePeak intensity:656.20:656.45:peak;657.00:658.00:background;"},
        {"Peak intensity",
         {},
         {{1.005, 2, "peak"}},
         "NormNodePeak intensity:1.00:2.00:peak;exact:1.0049999999999999:2;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormNode::cacheKey(c.method, c.values, c.ranges), c.key) << c.method;
}

// Row r is (r + 1) times x, so each method's expected output can be written as a multiple of x.
TEST(NormNode, EveryMethodOnHandCheckedSpectra) {
    // 0 .. 9 nm; a peak at 2 nm over a flat background of 1 (2 in the second spectrum).
    Host host;
    std::vector<float> calibration(10);
    std::iota(calibration.begin(), calibration.end(), 0.0f);
    const std::vector<float> x = {0, 2, 6, 2, 0, 1, 1, 1, 1, 1};
    const Matrix in =
        host.dataset("lines", calibration, 2, [&](int r, int c) { return float(r + 1) * x[c]; });
    // Fe values 2 and 0.5 make "Metadata value" halve row 0 and turn row 1, which is 2x, into 4x.
    in->cell(0, "Fe") = 2.0;
    in->cell(1, "Fe") = "0.5";  // numbers as text are read as numbers
    in->flush(true);

    // Each method gets a fresh node with the same op, meta and lengths settings, so every method
    // runs with parameters it does not use also set.
    const auto normalise = [&](const QString& method) {
        NormNode node;
        host.attach(node);
        node.valueChanged("op", method);
        node.valueChanged("meta", "Fe");
        // peak 1 .. 4 (sample 1 excluded: 0.5 < 1), background 6 .. 9.
        node.valueChanged("lengths", "0.5:4:peak;5.5:9:background;");
        const Report r = runOn(node, in);
        EXPECT_TRUE(r.errors.isEmpty() && r.infos.isEmpty()) << joined(r.errors + r.infos);
        EXPECT_EQ(r.outputs.size(), 1) << method.toStdString();
        return r.outputs.value(0);
    };
    const auto scaled = [&](float factor) {
        std::vector<float> y(10);
        for (int k = 0; k < 10; ++k)
            y[k] = x[k] * factor;
        return y;
    };
    {
        const Matrix out = normalise("None");
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(testsupport::readRow(out, 1), scaled(2));
        EXPECT_EQ(out->cell(1, "Fe"), "0.5");
    }
    {
        // P = 4 + 4 (samples 1 .. 3), B = 1 + 1 (6 .. 8), widths 3 and 3: 8 - 2 = 6.
        const Matrix out = normalise("Peak intensity");
        ASSERT_FALSE(out.isNull());
        for (quint64 row = 0; row < 2; ++row)
            EXPECT_EQ(testsupport::readRow(out, row), scaled(1.0f / 6)) << row;
    }
    {
        const Matrix out = normalise("Metadata value");
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(testsupport::readRow(out, 0), scaled(0.5f));  // halves
        EXPECT_EQ(testsupport::readRow(out, 1), scaled(4.0f));
    }
    {
        // The sum of x is 15, so a row divided by its own total sums to 1 and has 6 / 15 at 2 nm,
        // whichever row it is.
        const Matrix out = normalise("Total emissivity");
        ASSERT_FALSE(out.isNull());
        for (quint64 row = 0; row < 2; ++row) {
            const std::vector<float> y = testsupport::readRow(out, row);
            EXPECT_NEAR(std::accumulate(y.begin(), y.end(), 0.0), 1.0, 1e-6);
            EXPECT_FLOAT_EQ(y[2], 6.0f / 15);
        }
    }
    {
        // Checks mean 0 and a standard deviation of 1, with the deviation taken over all 10
        // samples rather than 9.
        const Matrix out = normalise("SNV");
        ASSERT_FALSE(out.isNull());
        for (quint64 row = 0; row < 2; ++row) {
            const std::vector<float> y = testsupport::readRow(out, row);
            const double mean = std::accumulate(y.begin(), y.end(), 0.0) / 10;
            double squares = 0;
            for (float v : y)
                squares += (v - mean) * (v - mean);
            EXPECT_NEAR(mean, 0.0, 1e-6);
            EXPECT_NEAR(std::sqrt(squares / 10), 1.0, 1e-6);
        }
        // Metadata and calibration are kept; no provenance record.
        EXPECT_EQ(calibrationOf(out), calibration);
        EXPECT_EQ(out->cell(0, "Fe").toDouble(), 2.0);
        EXPECT_EQ(out->metadata().value("instrument"), "bench");
        EXPECT_FALSE(out->metadata().contains("lastOperation"));
        // The cache key of the operation is recorded in the output metadata under "cached".
        EXPECT_EQ(out->metadata().value("cached").toMap().value("op"), "NormNodeSNV");
    }
}

// The lookup is by the exact lowercase names, so "Peak" does not count. "peak" is checked first,
// so an empty list reports it. Each failure is an info rather than an error, and nothing is
// cached.
TEST(NormNode, PeakIntensityNeedsBothNamedIntervals) {
    Host host;
    const Matrix in = host.steps();
    struct Case {
        const char* lengths;
        const char* message;
    } cases[] = {
        {"", "There is no range called 'peak'. Can not continue."},
        {"501:503:peak;", "There is no range called 'background'. Can not continue."},
        {"501:503:background;", "There is no range called 'peak'. Can not continue."},
        {"501:503:Peak;505:506:background;", "There is no range called 'peak'. Can not continue."},
    };
    for (const Case& c : cases) {
        NormNode node;
        host.attach(node);
        node.valueChanged("op", "Peak intensity");
        node.valueChanged("lengths", QString(c.lengths));
        const Report r = runOn(node, in);
        EXPECT_EQ(r.infos, QStringList{c.message}) << c.lengths;
        EXPECT_TRUE(r.errors.isEmpty() && r.outputs.isEmpty()) << c.lengths;
    }
    EXPECT_EQ(host.cachedDatasets(), 0);  // nothing was written
}

// The "text" column fails on its second row, which the message numbers as Spectrum 2. The "short"
// column has no value in row 1.
TEST(NormNode, MetadataValueFaults) {
    Host host;
    const Matrix in = host.steps();
    in->cell(0, "zero") = 0;
    in->cell(1, "zero") = 4;
    in->cell(0, "text") = 1;
    in->cell(1, "text") = "abc";
    in->cell(0, "short") = 1;  // row 1 has no value
    in->flush(true);
    struct Case {
        const char* column;
        const char* error;  // empty: runs
    } cases[] = {
        {"", "No metadata column is chosen for \"Metadata value\""},
        {"Cr", "There is no metadata column 'Cr' in "},
        {"text", "Spectrum 2 of "},
        {"short", "has no value in the metadata column 'short', not a number"},
        {"zero", ""},
    };
    for (const Case& c : cases) {
        NormNode node;
        host.attach(node);
        node.valueChanged("op", "Metadata value");
        node.valueChanged("meta", QString(c.column));
        const Report r = runOn(node, in);
        if (*c.error) {
            ASSERT_EQ(r.errors.size(), 1) << c.column;
            EXPECT_TRUE(r.errors[0].contains(c.error)) << r.errors[0].toStdString();
            EXPECT_TRUE(r.outputs.isEmpty());
            continue;
        }
        // A value of 0 is not checked: the first spectrum becomes NaN (0 / 0) and inf.
        ASSERT_EQ(r.outputs.size(), 1) << joined(r.errors);
        const std::vector<float> first = testsupport::readRow(r.outputs[0], 0);
        EXPECT_TRUE(std::isnan(first[0]));
        EXPECT_TRUE(std::isinf(first[1]));
        // Row 1 at column 2 holds 102, divided by its Fe value of 4.
        EXPECT_EQ(testsupport::readRow(r.outputs[0], 1)[2], 25.5f);  // 102 / 4
    }
    // The input's columns are unchanged, so even the missing column "Cr" was not added to it.
    EXPECT_EQ(in->table()->columns(), (QStringList{"shot", "zero", "text", "short"}));
}

// The key lists every row's value ("2:4"). Changing one row therefore changes the key and yields a
// new file, where row 1 at column 0 is 100 / 5 = 20.
TEST(NormNode, MetadataValueKeyFollowsEveryRow) {
    Host host;
    const Matrix in = host.steps();
    in->cell(0, "Fe") = 2;
    in->cell(1, "Fe") = 4;
    in->flush(true);
    NormNode node;
    host.attach(node);
    node.valueChanged("op", "Metadata value");
    node.valueChanged("meta", "Fe");
    const Report first = runOn(node, in);
    ASSERT_EQ(first.outputs.size(), 1) << joined(first.errors);
    EXPECT_EQ(first.outputs[0]->metadata().value("cached").toMap().value("op"),
              "NormNodeMetadata value:2:4");
    in->cell(1, "Fe") = 5;
    const Report second = runOn(node, in);
    ASSERT_EQ(second.outputs.size(), 1);
    EXPECT_NE(second.outputs[0]->metaFileName(), first.outputs[0]->metaFileName());
    EXPECT_EQ(testsupport::readRow(second.outputs[0], 1)[0], 20.0f);
}

TEST(NormNode, ConnectedRangesAreAwaited) {
    Host host;
    const Matrix in = host.steps();
    SelectNode select;
    NormNode node;
    host.attach(node);
    node.valueChanged("op", "Peak intensity");
    node.valueChanged("lengths", "0:1:ignored;");
    // While the ranges input is wired, the node's own "0:1:ignored" intervals are not offered as
    // parameters and are not used.
    Wire edge(select, "2outputRanges(Ranges)", node, "1inputRanges(Ranges)");
    EXPECT_EQ(parameterNames(node), QStringList{"op"});  // the input supplies the intervals

    // A dataset alone does not start the run ...
    const Report waiting = runOn(node, in);
    EXPECT_TRUE(waiting.outputs.isEmpty() && waiting.errors.isEmpty() && waiting.infos.isEmpty());
    // ... the intervals do.
    const Report started = watch(node, [&] {
        node.inputRanges(Ranges{{500.5, 503, "peak"}, {505.5, 509, "background"}});
    });
    ASSERT_EQ(started.outputs.size(), 1) << joined(started.errors + started.infos);
    // Peak 501 .. 503: one trapezoid over the samples 1 and 2 of row 0 (values 1, 2);
    // background 506 .. 509: trapezoids over 6 .. 8; widths 2 and 3 nm.
    const float reference = 1.5f - (6.5f + 7.5f) * 2.0f / 3.0f;
    // Column 4 of row 0 holds 4, divided by the reference taken from the wired intervals rather
    // than the node's own.
    EXPECT_FLOAT_EQ(testsupport::readRow(started.outputs[0], 0)[4], 4.0f / reference);

    // Unwired, the node's own intervals are offered again.
    edge.unwire();
    // Removing the edge brings back the dialog button and the intervals text.
    EXPECT_EQ(parameterNames(node), (QStringList{"op", "settings", "lengths"}));
}

TEST(NormNode, UnknownMethodAndUnreadableIntervals) {
    Host host;
    const Matrix in = host.steps();
    {
        NormNode node;
        host.attach(node);
        // An op outside the enumeration is still accepted as a value, but running with it fails
        // with a single error.
        node.valueChanged("op", "Median");
        const Report r = runOn(node, in);
        EXPECT_EQ(r.errors, QStringList{"Unknown operation"});
    }
    {
        NormNode node;
        host.attach(node);
        node.valueChanged("op", "Peak intensity");
        node.valueChanged("lengths", "1:2:peak;3:x:background;");
        EXPECT_EQ(node.parameterWarnings().size(), 1);
        const Report r = runOn(node, in);
        ASSERT_EQ(r.errors.size(), 1);
        // Unlike SelectNode's message, NormNode's starts directly with the parameter name. It was
        // already raised as a warning when the value was set.
        EXPECT_TRUE(r.errors[0].startsWith("\"lengths\": Invalid range \"3:x:background\""))
            << r.errors[0].toStdString();
    }
    EXPECT_EQ(host.cachedDatasets(), 0);
}
