/*
 * Checks that spectral nodes give identical results whatever thread count they use. Each case runs
 * first on one thread, which must give no error and a non-empty data file. It then runs on 2 and 3
 * threads and must produce the same data-file bytes and the same metadata, with the "cached"
 * record removed. Progress must never go down and must end at 1. One Host supplies the settings,
 * which carry the thread count, and the cache; each run gets a new cache folder, so no run can
 * find a result left by an earlier one. A SelectNode gets an OutputDatasetNode connected to its
 * output, and every case's single "output" dataset is read back.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <functional>

#include "common/CommonNode.h"
#include "core/Services.h"
#include "data/DataFile.h"
#include "data/Ranges.h"
#include "nodes/MathBinaryNode.h"
#include "nodes/NormNode.h"
#include "nodes/OutputDatasetNode.h"
#include "nodes/PeakSearchNode.h"
#include "nodes/SNRNode.h"
#include "nodes/SelectNode.h"
#include "nodes/SelectiveMathNode.h"
#include "nodes/SpectraOperationNode.h"
#include "nodes/SubtractBackgroundNode.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

// Every spectral node gives the same bytes on any number of threads. 1001 spectra do not
// split evenly among 2 or 3 threads, and the last row of an odd count has no pair.
namespace {

// 1001 is odd and divisible by neither 2 nor 3, so rows split unevenly and one row is left without
// a pair.
constexpr int kRows = 1001;
constexpr int kWidth = 300;

// Registration is ignored; value() answers from the map, and an invalid QVariant for a missing
// key.
struct FixedSettings : Settings {
    QVariantMap values;
    void registerSetting(const QString&, const QString&, const QVariant&,
                         std::function<void(const QVariant&)>) override {}
    QVariant value(const QString& key) const override { return values.value(key); }
};

struct Host : testsupport::NodeHost {
    FixedSettings settings;
    Matrix input;
    // A single spectrum, used as the right operand of "Subtraction".
    Matrix dark;
    int runs = 0;

    Host() {
        container.registerService<Settings>(&settings);
        // Wavelength = 400 + 0.1 * c, so column 80 is 408.0 and column 210 is 421.0, inside the
        // ranges 407:409 and 420:422 the cases use.
        std::vector<float> axis(kWidth);
        for (int c = 0; c < kWidth; ++c)
            axis[std::size_t(c)] = 400.0f + 0.1f * float(c);
        // A sloped continuum, two lines whose heights change from spectrum to spectrum and
        // noise from a hash: every method finds something to do.
        input = dataset("in", axis, kRows, [](int r, int c) {
            const unsigned h = unsigned(r) * 2654435761u ^ unsigned(c) * 40503u;
            // Noise from the hash adds 0 to 9.99 on top of a slope of 0.2 per column.
            float v = 50.0f + 0.2f * float(c) + float(h % 1000u) * 0.01f;
            // A peak 9 columns wide centred on column 80; for row 0 its top is (0 + 3) * 40 * 5 =
            // 600.
            if (std::abs(c - 80) < 5)
                v += float((r % 17 + 3) * 40 * (5 - std::abs(c - 80)));
            // A second peak 7 columns wide at column 210; for row 0 its top is 1 * 90 * 4 = 360.
            if (std::abs(c - 210) < 4)
                v += float((r % 5 + 1) * 90 * (4 - std::abs(c - 210)));
            return v;
        });
        // "shot" (1 to 1001) feeds the "Metadata value" norm; "sample" (s0 to s6) gives seven
        // groups for the per-sample deviation.
        for (int r = 0; r < kRows; ++r) {
            input->cell(r, "shot") = r + 1;
            input->cell(r, "sample") = QString("s%1").arg(r % 7);
        }
        input->flush(true);
        dark = dataset("dark", axis, 1, [](int, int c) { return 3.0f + 0.01f * float(c); });
    }
};

// The output's numbers and metadata (without the cache record, which names the run).
struct Result {
    QByteArray data;
    QByteArray metadata;
    QStringList errors;
    QList<double> progress;
};

template <class N>
Result runOn(Host& host, int threads, const QVariantMap& parameters,
             const std::function<void(N&)>& feed) {
    // The node reads its thread count from this setting at run time.
    host.settings.values.insert(CommonNode::threadsSetting, threads);
    // Every call gets a new cache folder.
    host.cache.setDirectory(host.path(QString("cache%1").arg(++host.runs)));
    N node;
    host.attach(node);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        node.valueChanged(it.key(), it.value());
    OutputDatasetNode sink;  // the selection writes its dataset only for a consumer
    testsupport::NodeGraph graph;
    if constexpr (std::is_same_v<N, SelectNode>)
        graph.connect(node, "2output(Matrix)", sink, "1input(Matrix)");
    const testsupport::NodeRun run = testsupport::runNode(node, [&] { feed(node); });
    Result result{{}, {}, run.errors, run.progress};
    const QList<Matrix> outputs = run.matrices("output");
    // Without exactly one output, data stays empty and the single-thread ASSERT_GT catches it.
    if (outputs.size() != 1)
        return result;
    result.data = testsupport::readFile(outputs[0]->dataFileName());
    QJsonObject meta = QJsonDocument::fromJson(outputs[0]->toJson()).object();
    // The cache record is removed before comparing, since it is specific to the run.
    meta.remove("cached");
    result.metadata = QJsonDocument(meta).toJson();
    return result;
}

struct Case {
    const char* name;
    std::function<Result(Host&, int threads)> run;
};

template <class N>
Case nodeCase(const char* name, QVariantMap parameters, std::function<void(N&, Host&)> feed) {
    // parameters and feed are captured by value so the callable outlives this call; host is passed
    // in on each run.
    return {name, [parameters, feed](Host& host, int threads) {
                return runOn<N>(host, threads, parameters, [&](N& node) { feed(node, host); });
            }};
}

// A node with one "input" slot.
template <class N>
Case nodeCase(const char* name, QVariantMap parameters) {
    // Most nodes take the shared input through their one "input" slot.
    return nodeCase<N>(name, parameters, [](N& node, Host& host) { node.input(host.input); });
}

}  // namespace

TEST(ParallelRows, EverySpectralNodeGivesTheSameBytesOnAnyThreadCount) {
    // Unary use: only the left input is given, and the operation works on it alone.
    const std::function<void(MathBinaryNode&, Host&)> leftOnly = [](MathBinaryNode& n, Host& h) {
        n.inputLeft(h.input);
    };
    const std::function<void(MathBinaryNode&, Host&)> withDark = [](MathBinaryNode& n, Host& h) {
        n.inputLeft(h.input);
        n.inputRight(h.dark);
    };
    const std::function<void(SelectiveMathNode&, Host&)> withLines = [](SelectiveMathNode& n,
                                                                        Host& h) {
        n.inputData(h.input);
        // Ranges over the two peaks built into the input.
        n.inputRanges(rangesFromText("407:409:a;420:422:b;"));
    };
    const Case cases[] = {
        nodeCase<SubtractBackgroundNode>("Minimum", {{"op", "Minimum"}, {"window", 10}}),
        nodeCase<SubtractBackgroundNode>("Moving minimum",
                                         {{"op", "Moving minimum"}, {"window", 15}, {"smooth", 5}}),
        nodeCase<PeakSearchNode>("Moving average",
                                 {{"op", "Moving average"}, {"threshold", 30.0}, {"window", 6}}),
        nodeCase<PeakSearchNode>(
            "Alder",
            {{"op", "Alder"}, {"leftWindowSize", 4}, {"rightWindowSize", 4}, {"slope", 5.0}}),
        nodeCase<PeakSearchNode>("Birch", {{"op", "Birch"}}),
        nodeCase<NormNode>("SNV", {{"op", "SNV"}}),
        nodeCase<NormNode>("Total emissivity", {{"op", "Total emissivity"}}),
        nodeCase<NormNode>("Metadata value", {{"op", "Metadata value"}, {"meta", "shot"}}),
        nodeCase<NormNode>("Peak intensity", {{"op", "Peak intensity"},
                                              {"lengths", "407:409:peak;410:412:background;"}}),
        nodeCase<SelectNode>("Select", {{"lengths", "405:410:a;420:425:b;"}}),
        nodeCase<MathBinaryNode>("Subtract value",
                                 {{"op", "Subtract value (from left)"}, {"numberInput", 7.5}},
                                 leftOnly),
        nodeCase<MathBinaryNode>("Square root", {{"op", MathBinaryNode::operations()[2].name}},
                                 leftOnly),
        nodeCase<MathBinaryNode>("Subtract dark", {{"op", "Subtraction"}}, withDark),
        nodeCase<SpectraOperationNode>("Mean", {{"op", "Mean"}}),
        nodeCase<SpectraOperationNode>("SD per sample",
                                       {{"op", "Standard deviation"}, {"column", "sample"}}),
        nodeCase<SelectiveMathNode>("Interval sums", {{"operation", "Sum"}}, withLines),
        nodeCase<SNRNode>("SNR", {{"op", "SNR"}, {"range", "407:409:peak;410:414:background;"}}),
    };
    // One Host serves every case and thread count.
    Host host;
    for (const Case& c : cases) {
        const Result single = c.run(host, 1);
        ASSERT_TRUE(single.errors.isEmpty())
            << c.name << ": " << single.errors.join("; ").toStdString();
        ASSERT_GT(single.data.size(), 0) << c.name;
        for (int threads : {2, 3}) {
            const Result parallel = c.run(host, threads);
            ASSERT_TRUE(parallel.errors.isEmpty())
                << c.name << ": " << parallel.errors.join("; ").toStdString();
            // Compared with == so a mismatch reports only the case name, not the whole byte array.
            EXPECT_TRUE(parallel.data == single.data) << c.name << ", " << threads << " threads";
            EXPECT_EQ(parallel.metadata, single.metadata)
                << c.name << ", " << threads << " threads";
            // Progress only grows and ends at 1.
            ASSERT_FALSE(parallel.progress.isEmpty()) << c.name;
            // Each report must be at least the one before it.
            for (int i = 1; i < parallel.progress.size(); ++i)
                EXPECT_LE(parallel.progress[i - 1], parallel.progress[i]) << c.name;
            EXPECT_EQ(parallel.progress.last(), 1.0) << c.name;
        }
    }
}
