/*
 * Tests for SelectiveMathNode, which computes a statistic per named wavelength interval and adds
 * one column per interval, and for SNRNode, which computes a signal-to-noise or
 * signal-to-background ratio from the intervals "peak" and "background". Each test builds nodes on
 * a Host from the arithmetics support code and feeds them inputs inside run, which collects
 * outputs, errors and information messages. Expected values are worked out by hand from small
 * spectra. Further checks cover cache keys, header guesses, metadata that survives a file reload,
 * and the interval dialog, which the tests reach through a fake IRangeSelector registered in the
 * container.
 */
#include <gtest/gtest.h>

#include "ArithmeticsNodeSupport.h"
#include "common/Services.h"
#include "nodes/SNRNode.h"
#include "nodes/SelectiveMathNode.h"

using namespace arithmetics;

namespace {

// Axis index c lies at 500 + c nm.
const std::vector<float> axis = {500, 501, 502, 503, 504, 505, 506};
const std::vector<float> spectrum = {1, 4, 2, 8, 5, 7, 3};

// Two spectra, the second twice the first, with the column "shot".
Matrix twoSpectra(Host& host) {
    // Row r is (r + 1) times the spectrum, so every statistic below scales with the row, and row 1
    // expects twice row 0.
    Matrix m = host.dataset("in", axis, 2, [](int r, int c) { return float(r + 1) * spectrum[c]; });
    m->cell(0, "shot") = 1;
    m->cell(1, "shot") = 2;
    m->flush(true);
    return m;
}

// Samples 1..3, 2..3, 2..2 and none (between 501 and 502 nm).
const Ranges threeIntervals = {
    {500.5, 503, "A"}, {501.5, 503, "B"}, {501.5, 502.5, "C"}, {501.2, 501.7, "E"}};

// Looks a cell up by column name, so the checks do not depend on column positions.
QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

// Each call builds a fresh node on the host's container. Calls with the same key can therefore
// share cached results, which cachedDatasets counts.
NodeRun statistics(Host& host, const Matrix& input, const QString& operation,
                   const Ranges& ranges) {
    SelectiveMathNode node;
    node.setDependencyInjector(&host.container);
    node.valueChanged("operation", operation);
    return run(node, [&] {
        node.inputData(input);
        node.inputRanges(ranges);
    });
}

// Interval choices of a user, as the host's dialog would return them.
class FakeSelector : public IRangeSelector {
public:
    // The fake returns this value whatever was drawn.
    Ranges answer;
    // shown, initial and proposed record what the node passed in, for later checks.
    Matrix shown;
    Ranges initial;
    QStringList proposed;
    // Proposes names for three intervals drawn one after the other.
    Ranges selectRanges(const Matrix& data, const Ranges& start, Namer namer) override {
        shown = data;
        initial = start;
        proposed.clear();
        // chosen grows with each proposal, so the namer sees the earlier names. From an empty
        // start the node under test proposes "peak", then "background", then "invalid".
        Ranges chosen = start;
        for (int i = 0; i < 3; ++i) {
            proposed << namer(chosen);
            chosen.append(Range(i, i + 1, proposed.last()));
        }
        return answer;
    }
};

}  // namespace

TEST(SelectiveMathNode, StatisticsPerInterval) {
    Host host;
    const Matrix input = twoSpectra(host);
    // The squared deviations are 4/9, 64/9 and 100/9, which sum to 168/9, and this is divided by n
    // - 1 = 2.
    const double sdOfThree = std::sqrt((168.0 / 9) / 2);  // 4, 2, 8 around 14/3
    struct Case {
        QString operation;
        // In row 0, interval A covers 4, 2, 8, giving Sum 14 and Mean 14/3. B covers 2, 8, giving
        // Sum 10, Mean 5 and SD sqrt((9 + 9) / 1). C holds only 2. E holds nothing, so Sum and Int
        // give 0, while Mean, Max and SD give the text "NaN".
        QVariantList row0;  // A, B, C, E
    } cases[] = {
        {"Sum", {14.0, 10.0, 2.0, 0.0}},
        {"Mean", {14.0 / 3, 5.0, 2.0, "NaN"}},
        // The last sample takes no part: B (2, 8) gives 2.
        {"Max", {4.0, 2.0, 2.0, "NaN"}},
        // Trapezoids of samples 1..2 only: (4 + 2) / 2.
        {"Int", {3.0, 0.0, 0.0, 0.0}},
        // Divisor n - 1; one sample gives the text "NaN".
        {"SD", {sdOfThree, std::sqrt(18.0), "NaN", "NaN"}},
    };
    const QStringList names = {"A", "B", "C", "E"};
    for (const Case& c : cases) {
        const NodeRun result = statistics(host, input, c.operation, threeIntervals);
        ASSERT_EQ(result.outputs.size(), 1)
            << c.operation.toStdString() << result.errors.join(";").toStdString();
        const Matrix out = result.outputs.first();
        // Output columns are named by the interval name plus this suffix, such as "A_SUM".
        const QString suffix = SelectiveMathNode::suffix(c.operation);
        EXPECT_EQ(out->table()->columns(),
                  QStringList({"shot", "A" + suffix, "B" + suffix, "C" + suffix, "E" + suffix}));
        for (int i = 0; i < names.size(); ++i) {
            const QVariant expected = c.row0[i];
            for (int r = 0; r < 2; ++r) {
                const QVariant actual = cell(out, r, names[i] + suffix);
                const std::string label =
                    (c.operation + " " + names[i] + " row " + QString::number(r)).toStdString();
                // The expected "NaN" texts are compared exactly and must not be multiplied.
                // Numbers are scaled by r + 1, since row 1 is doubled.
                if (expected.type() == QVariant::String)
                    EXPECT_EQ(actual, expected) << label;
                else
                    EXPECT_NEAR(actual.toDouble(), (r + 1) * expected.toDouble(), 1e-12) << label;
            }
        }
        EXPECT_EQ(row(out, 1), row(input, 1));  // spectra pass through
        EXPECT_EQ(cell(out, 1, "shot").toInt(), 2);
        // The metadata records the ranges with two decimals, each followed by ';'.
        EXPECT_EQ(
            out->metadata().value("lastOperation").toMap(),
            QVariantMap(
                {{"node", "SelectiveMathNode"},
                 {"operation", c.operation},
                 {"ranges", "500.50:503.00:A;501.50:503.00:B;501.50:502.50:C;501.20:501.70:E;"}}));
    }
}

// JSON has no NaN or infinity: they are kept as texts that read back as numbers.
TEST(IntervalNodes, UndefinedValuesSurviveTheMetadataFile) {
    Host host;
    // The runs live in an inner scope. The checks below therefore read values from files reopened
    // by path, not from the Matrix objects the nodes emitted.
    QString sdPath, snrPath;
    {
        const NodeRun sd = statistics(host, twoSpectra(host), "SD", {{501.5, 502.5, "C"}});
        ASSERT_EQ(sd.outputs.size(), 1);
        sdPath = sd.outputs.first()->metaFileName();
        // A flat background: the deviation is 0 and the ratio infinite.
        const Matrix flat = host.dataset("flat", {500, 501, 502, 503, 504, 505, 506, 507}, 1,
                                         [](int, int c) { return c < 5 ? 3.0f : 9.0f; });
        SNRNode node;
        node.setDependencyInjector(&host.container);
        // The peak covers 505..507, all 9, and the background covers 500..504, all 3. The
        // deviation is 0, so the ratio becomes infinite.
        node.valueChanged("range", "504.50:507.00:peak;499.50:504.00:background;");
        const NodeRun snr = run(node, [&] { node.input(flat); });
        ASSERT_EQ(snr.outputs.size(), 1);
        snrPath = snr.outputs.first()->metaFileName();
    }
    const Matrix sd = DataFile::open(sdPath, DataFile::Read);
    EXPECT_EQ(cell(sd, 0, "C_SD"), "NaN");
    const Matrix snr = DataFile::open(snrPath, DataFile::Read);
    EXPECT_EQ(cell(snr, 0, "SNR"), "inf");
    // The stored text "inf" converts back to infinity.
    EXPECT_EQ(cell(snr, 0, "SNR").toDouble(), INFINITY);
}

TEST(SelectiveMathNode, DuplicateNamesKeepTheLaterValue) {
    Host host;
    const Matrix input = twoSpectra(host);
    // The first "Fe" interval sums to 14 and the second to 2. Both map to one column, which keeps
    // the later 2.
    const NodeRun result =
        statistics(host, input, "Sum", {{500.5, 503, "Fe"}, {501.5, 502.5, "Fe"}});
    ASSERT_EQ(result.outputs.size(), 1);
    const Matrix out = result.outputs.first();
    EXPECT_EQ(out->table()->columns(), QStringList({"shot", "Fe_SUM"}));
    EXPECT_EQ(cell(out, 0, "Fe_SUM").toDouble(), 2.0);
}

// A node whose run stays open after an output, as while other inputs of the graph may
// still arrive.
class OpenSelectiveMath : public SelectiveMathNode {
public:
    // Sets the inherited running flag, so the run stays open between calls of run.
    void keepRunning() { running = true; }
};

TEST(SelectiveMathNode, NewRangesRestartTheComputation) {
    Host host;
    const Matrix input = twoSpectra(host);
    OpenSelectiveMath node;
    node.setDependencyInjector(&host.container);
    const Ranges first = {{500.5, 503, "A"}};
    const NodeRun runs = run(node, [&] {
        node.inputData(input);  // no ranges yet: nothing starts
        node.inputRanges(first);
    });
    ASSERT_EQ(runs.outputs.size(), 1);
    EXPECT_EQ(cell(runs.outputs.first(), 0, "A_SUM").toDouble(), 14.0);

    node.keepRunning();
    const NodeRun same = run(
        node, [&] { node.inputRanges(first); }, false);
    EXPECT_TRUE(same.outputs.isEmpty());  // the same shared list: nothing new
    const NodeRun again = run(
        node,
        [&] {
            // A changed list restarts the work: 501.5..502.5 covers only sample 2, so the sum is
            // 2.
            node.inputRanges({{501.5, 502.5, "A"}});
        },
        false);
    ASSERT_EQ(again.outputs.size(), 1);
    EXPECT_EQ(cell(again.outputs.first(), 0, "A_SUM").toDouble(), 2.0);

    // A new start forgets the dataset and the ranges.
    const NodeRun forgotten = run(node, [&] { node.inputData(input); });
    // After the new start no ranges are known, so the data alone produces nothing.
    EXPECT_TRUE(forgotten.outputs.isEmpty());
}

TEST(SelectiveMathNode, KeyHeaderAndUnknownOperation) {
    // The key is node:operation, then start->end=name for each interval, joined by ':'. Numbers
    // use the short 'g' form, so 1e7 becomes "1e+07".
    EXPECT_EQ(SelectiveMathNode::cacheKey("Sum", {{500, 510, "Fe"}}),
              "SelectiveMathNode:Sum:500->510=Fe");
    EXPECT_EQ(SelectiveMathNode::cacheKey("Int", {{500.25, 1e7, "a"}, {1, 2, "b c"}}),
              "SelectiveMathNode:Int:500.25->1e+07=a:1->2=b c");

    // A bound the short form rounds is written in full, so that it keys its own result.
    EXPECT_EQ(SelectiveMathNode::cacheKey("Sum", {{1234.561, 1235, "a"}}),
              "SelectiveMathNode:Sum:" + QString::number(1234.561, 'g', 17) + "->1235=a");
    // The short form would print 510, which matches a different interval, so 17 digits are used.
    EXPECT_EQ(SelectiveMathNode::cacheKey("Max", {{500, 510.0000001, "a"}}),
              "SelectiveMathNode:Max:500->" + QString::number(510.0000001, 'g', 17) + "=a");

    SelectiveMathNode node;
    QSignalSpy guessed(&node, &SelectiveMathNode::guessedOutputHeader);
    MatrixHeader header = makeHeader();
    header->table.addColumn("shot");
    // Setting the input header and then changing the operation each emit a guess. Without ranges,
    // the guess holds only the input column.
    node.guessedInputDataHeader(header);
    node.valueChanged("operation", "Mean");
    ASSERT_EQ(guessed.count(), 2);
    EXPECT_EQ(guessed.last()[0].value<MatrixHeader>()->table.columns(), QStringList({"shot"}));
    // Ranges add one suffixed column per interval, in the given order.
    node.inputRanges({{1, 2, "Fe"}, {3, 4, "Cr"}});
    ASSERT_EQ(guessed.count(), 3);
    EXPECT_EQ(guessed.last()[0].value<MatrixHeader>()->table.columns(),
              QStringList({"shot", "Fe_MEAN", "Cr_MEAN"}));
    // The guesses are built on copies and leave the caller's header unchanged.
    EXPECT_EQ(header->table.columns(), QStringList({"shot"}));

    Host host;
    // "Median" is not a known operation, so the run ends with an error and no output.
    const NodeRun result = statistics(host, twoSpectra(host), "Median", {{500.5, 503, "A"}});
    EXPECT_TRUE(result.outputs.isEmpty());
    EXPECT_EQ(result.errors, QStringList({"Unknown operation in SelectiveMathNode."}));
}

// Bounds that differ only beyond 6 significant digits select other samples: each run
// gets its own result, not the cached one of the other.
TEST(SelectiveMathNode, BoundsBeyondTheShortFormKeyTheirOwnResult) {
    Host host;
    // Sample values are 1, 2, 4 and 8. Both starts print as 1234.56 in six digits, yet 1234.561
    // excludes only 1234.56 (2 + 4 + 8), while 1234.564 also excludes 1234.5625 (4 + 8).
    const Matrix input = host.dataset("fine", {1234.56f, 1234.5625f, 1234.565f, 1235.0f}, 1,
                                      [](int, int c) { return float(1 << c); });
    struct Case {
        double start;
        double sum;  // samples after the start up to 1235
    } cases[] = {
        {1234.561, 2 + 4 + 8},
        {1234.564, 4 + 8},
        {1234.561, 2 + 4 + 8},
    };
    for (const Case& c : cases) {
        const NodeRun result = statistics(host, input, "Sum", {{c.start, 1235, "a"}});
        ASSERT_EQ(result.outputs.size(), 1) << result.errors.join(";").toStdString();
        EXPECT_EQ(cell(result.outputs.first(), 0, "a_SUM").toDouble(), c.sum) << c.start;
    }
    // The two different starts give two cache entries. The third run repeats the first and reuses
    // its entry.
    EXPECT_EQ(host.cachedDatasets(), 2);
}

namespace {

// Background 10, 12, 8, 11 (9 takes no part), peak 50, 70 (100 takes no part).
const std::vector<float> snrAxis = {500, 501, 502, 503, 504, 505, 506, 507};
const std::vector<float> snrSpectrum = {10, 12, 8, 11, 9, 50, 70, 100};
// The text form is start:end:name; with two decimals. SNRNode looks only for the names "peak" and
// "background".
const QString snrRanges = "504.50:507.00:peak;499.50:504.00:background;";

// The method and ranges are set before the input, so the computation that the input starts uses
// them.
NodeRun signalToNoise(Host& host, const Matrix& input, const QString& method,
                      const QString& ranges) {
    SNRNode node;
    node.setDependencyInjector(&host.container);
    node.valueChanged("op", method);
    node.valueChanged("range", ranges);
    return run(node, [&] { node.input(input); });
}

}  // namespace

TEST(SNRNode, RatiosPerSpectrum) {
    Host host;
    // The second spectrum is offset by 5: the same SNR, another SBR.
    const Matrix input =
        host.dataset("in", snrAxis, 2, [](int r, int c) { return snrSpectrum[c] + 5.0f * r; });
    // The background 10, 12, 8, 11 has mean 10.25, and its squared deviations sum to 8.75, over n
    // - 1 = 3. The peak maximum is 70. In row 1 the offset of 5 cancels in both parts.
    const double snr = (70 - 10.25) / std::sqrt(8.75 / 3);
    struct Case {
        QString method;
        double row0, row1;
    } cases[] = {
        {"SNR", snr, snr},
        // Peak area (50 + 70) / 2 over 2 nm; background 11 + 10 + 9.5 over 4 nm.
        {"SBR", 60 / (30.5 * 2 / 4), 65 / (45.5 * 2 / 4)},
    };
    for (const Case& c : cases) {
        const NodeRun result = signalToNoise(host, input, c.method, snrRanges);
        ASSERT_EQ(result.outputs.size(), 1) << result.errors.join(";").toStdString();
        const Matrix out = result.outputs.first();
        EXPECT_NEAR(cell(out, 0, c.method).toDouble(), c.row0, 1e-9) << c.method.toStdString();
        EXPECT_NEAR(cell(out, 1, c.method).toDouble(), c.row1, 1e-9) << c.method.toStdString();
        EXPECT_EQ(row(out, 1), row(input, 1));
        EXPECT_EQ(
            out->metadata().value("lastOperation").toMap(),
            QVariantMap({{"node", "SNRNode"}, {"operation", c.method}, {"ranges", snrRanges}}));
    }
    // The bounds print exactly in two decimals, so the key holds the range text unchanged.
    EXPECT_EQ(SNRNode::cacheKey("SNR", rangesFromText(snrRanges)), "SNRNode:SNR:" + snrRanges);
}

TEST(SNRNode, IntervalsThatCannotServe) {
    Host host;
    const Matrix input = host.dataset("in", snrAxis, 1, [](int, int c) { return snrSpectrum[c]; });
    struct Case {
        const char* label;
        QString method;
        QString ranges;
        QString info;   // expected information, or
        QString error;  // the start of the expected error
    } cases[] = {
        {"capital P", "SNR", "504.50:507.00:Peak;499.50:504.00:background;",
         "There is no range called 'peak'. Can not continue.", ""},
        {"no background", "SBR", "504.50:507.00:peak;",
         "There is no range called 'background'. "
         "Can not continue.",
         ""},
        {"nothing", "SNR", "", "There is no range called 'peak'. Can not continue.", ""},
        // Samples 0 and 1: one before the end.
        {"two background samples", "SNR", "504.50:507.00:peak;499.50:501.00:background;", "",
         "The background interval (499.5 to 501 nm) covers 2 sample(s) of"},
        {"background between samples", "SBR", "504.50:507.00:peak;501.20:501.70:background;", "",
         "The background interval (501.2 to 501.7 nm) covers no sample of"},
        {"unreadable text", "SNR", "abc", "", "The stored intervals \"abc\" do not read"},
        // Intervals wholly beyond the axis are named as such, with the axis range.
        {"background above the axis", "SNR", "504.50:507.00:peak;600.00:610.00:background;", "",
         "The background interval (600 to 610 nm) lies outside the wavelength range (500 to "
         "507 nm) of"},
        {"background below the axis", "SBR", "504.50:507.00:peak;400.00:450.00:background;", "",
         "The background interval (400 to 450 nm) lies outside the wavelength range (500 to "
         "507 nm) of"},
        {"peak above the axis", "SNR", "507.00:510.00:peak;499.50:504.00:background;", "",
         "The peak interval (507 to 510 nm) lies outside the wavelength range (500 to 507 nm) "
         "of"},
        {"peak below the axis", "SBR", "450.00:460.00:peak;499.50:504.00:background;", "",
         "The peak interval (450 to 460 nm) lies outside the wavelength range (500 to 507 nm) "
         "of"},
    };
    // A missing "peak" or "background" is reported as information. Unusable intervals are errors,
    // and only the start of each error text is compared.
    for (const Case& c : cases) {
        const NodeRun result = signalToNoise(host, input, c.method, c.ranges);
        EXPECT_TRUE(result.outputs.isEmpty()) << c.label;
        if (!c.info.isEmpty()) {
            EXPECT_EQ(result.infos, QStringList({c.info})) << c.label;
            EXPECT_TRUE(result.errors.isEmpty()) << c.label;
        } else {
            ASSERT_EQ(result.errors.size(), 1) << c.label;
            EXPECT_TRUE(result.errors.first().startsWith(c.error))
                << c.label << ": " << result.errors.first().toStdString();
        }
    }
    // Three background samples are enough.
    const NodeRun enough =
        signalToNoise(host, input, "SNR", "504.50:507.00:peak;499.50:502.00:background;");
    // The interval covers 500, 501 and 502. Without its last sample the background is 10 and 12,
    // with mean 11 and deviation sqrt(2), against the peak maximum of 70.
    ASSERT_EQ(enough.outputs.size(), 1) << enough.errors.join(";").toStdString();
    EXPECT_NEAR(cell(enough.outputs.first(), 0, "SNR").toDouble(), (70 - 11) / std::sqrt(2.0),
                1e-9);
}

// The bounds are used as given, not rounded to the 2 decimals of the text form: the
// sample at 502.502 nm lies before a peak starting at 502.504 nm.
TEST(SNRNode, BoundsAreUsedAsGiven) {
    Host host;
    const Matrix input =
        host.dataset("fine", {500, 501, 502, 502.502f, 503, 504, 505}, 1, [](int, int c) {
            const float x[] = {10, 12, 8, 90, 11, 40, 20};
            return x[c];
        });
    // Background samples 0 and 1 (mean 11, deviation sqrt(2)); peak samples 4 and 5, or 3
    // to 5 when the start is rounded to 502.50.
    struct Case {
        QString ranges;
        double snr;
    } cases[] = {
        {"502.504:505:peak;499.5:502.4:background;", (40 - 11) / std::sqrt(2.0)},
        {"502.5:505:peak;499.5:502.4:background;", (90 - 11) / std::sqrt(2.0)},
        {"502.504:505:peak;499.5:502.4:background;", (40 - 11) / std::sqrt(2.0)},
    };
    // The third case repeats the first, so only two results are cached.
    for (const Case& c : cases) {
        SNRNode node;
        node.setDependencyInjector(&host.container);
        node.valueChanged("range", c.ranges);
        // currentRanges holds the parsed bounds at full precision.
        EXPECT_EQ(node.currentRanges(), rangesFromText(c.ranges));
        // The node keeps the text it was given.
        EXPECT_EQ(parameter(node.configuration(), "range").value("value"), c.ranges);
        const NodeRun result = run(node, [&] { node.input(input); });
        ASSERT_EQ(result.outputs.size(), 1) << result.errors.join(";").toStdString();
        const Matrix out = result.outputs.first();
        EXPECT_NEAR(cell(out, 0, "SNR").toDouble(), c.snr, 1e-9) << c.ranges.toStdString();
        // The metadata shows the bounds in two decimals, so 502.504 appears as 502.50 even though
        // it selected other samples.
        EXPECT_EQ(out->metadata().value("lastOperation").toMap().value("ranges"),
                  rangesToText(rangesFromText(c.ranges), 2));
    }
    EXPECT_EQ(host.cachedDatasets(), 2);
    // The 2-decimal key where it does not round, every bound in full where it does.
    const Ranges plain = rangesFromText(snrRanges);
    EXPECT_EQ(SNRNode::cacheKey("SBR", plain), "SNRNode:SBR:" + snrRanges);
    const Ranges fine = rangesFromText(cases[0].ranges);
    // The key starts with the two-decimal text and then carries the full bounds. The two cases
    // therefore get different keys even though both show 502.50.
    EXPECT_TRUE(SNRNode::cacheKey("SNR", fine).startsWith("SNRNode:SNR:" + rangesToText(fine, 2)));
    EXPECT_NE(SNRNode::cacheKey("SNR", fine), SNRNode::cacheKey("SNR", rangesFromText(cases[1].ranges)));
}

TEST(SNRNode, DialogRoundTrip) {
    Host host;
    FakeSelector selector;
    // The node's dialog reaches this fake through the container.
    host.container.registerService<IRangeSelector>(&selector);
    const Matrix input = host.dataset("in", snrAxis, 1, [](int, int c) { return snrSpectrum[c]; });
    SNRNode node;
    node.setDependencyInjector(&host.container);
    run(node, [&] { node.input(input); });  // stores the dataset (and reports no peak)

    selector.answer = rangesFromText(snrRanges);
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    QSignalSpy reconfigured(&node, &libsgraph::Node::configurationChanged);
    // The dialog shows the stored dataset and the current ranges, which are empty here. The answer
    // becomes the new "range", reported as rangeChanged with the old text "" and the new text.
    node.valueChanged("dialog", QVariant());
    EXPECT_EQ(selector.shown, input);
    EXPECT_TRUE(selector.initial.isEmpty());
    EXPECT_EQ(selector.proposed, QStringList({"peak", "background", "invalid"}));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first()[0], "rangeChanged");
    EXPECT_EQ(changes.first()[1], "");
    EXPECT_EQ(changes.first()[2], snrRanges);
    EXPECT_EQ(reconfigured.count(), 1);
    EXPECT_EQ(parameter(node.configuration(), "range").value("value"), snrRanges);
    EXPECT_EQ(parameter(node.configuration(), "dialog").value("title"), "Select peak/noise");

    // The same choice again changes nothing.
    node.valueChanged("dialog", QVariant());
    // The second dialog starts from the first choice. The identical answer emits no further
    // signals.
    EXPECT_EQ(selector.initial, rangesFromText(snrRanges));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(reconfigured.count(), 1);

    // The namer proposes whichever of the pair is missing, and "invalid" once both exist.
    EXPECT_EQ(peakBackgroundName({{1, 2, "peak"}}), "background");
    EXPECT_EQ(peakBackgroundName({{1, 2, "background"}}), "peak");
    EXPECT_EQ(peakBackgroundName({{1, 2, "background"}, {3, 4, "peak"}}), "invalid");
}

TEST(SNRNode, HeaderFollowsTheMethod) {
    SNRNode node;
    QSignalSpy guessed(&node, &SNRNode::guessedOutputHeader);
    MatrixHeader header = makeHeader();
    header->table.addColumn("shot");
    // The first guess, made before any "op" value is set, already names the SNR column. Changing
    // to SBR emits a second guess.
    node.guessedInputHeader(header);
    node.valueChanged("op", "SBR");
    ASSERT_EQ(guessed.count(), 2);
    EXPECT_EQ(guessed.first()[0].value<MatrixHeader>()->table.columns(),
              QStringList({"shot", "SNR"}));
    EXPECT_EQ(guessed.last()[0].value<MatrixHeader>()->table.columns(),
              QStringList({"shot", "SBR"}));
    EXPECT_EQ(parameterNames(node.configuration()), QStringList({"op", "dialog", "range"}));
}
