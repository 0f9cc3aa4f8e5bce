// Nodes on values and axes they cannot use as usual: results that are NaN or infinite
// although the input is finite are kept as computed and told in one warning (count,
// first spectrum and sample); nodes that map wavelengths to samples refuse an axis that
// decreases.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include "ArithmeticsNodeSupport.h"
#include "common/Services.h"
#include "common/ValueChecks.h"
#include "nodes/MathBinaryNode.h"
#include "nodes/NormNode.h"
#include "nodes/OutputDatasetNode.h"
#include "nodes/SNRNode.h"
#include "nodes/SelectNode.h"
#include "nodes/SelectiveMathNode.h"
#include "nodes/SpectraOperationNode.h"
#include "nodes/SubtractBackgroundNode.h"

using namespace arithmetics;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// 3e38 is close to the largest float, so squaring it, summing two of them or adding up a spectrum
// of them overflows to infinity.
constexpr float big = 3e38f;

std::vector<float> ascending(int n) {
    std::vector<float> axis(std::size_t(n), 0.0f);
    // Wavelengths run 500, 501, and so on, so sample k lies at 500 + k nm.
    std::iota(axis.begin(), axis.end(), 500.0f);
    return axis;
}

Matrix spectra(Host& host, const std::vector<std::vector<float>>& rows,
               std::vector<float> axis = {}) {
    // The static counter gives each dataset a new name (in1, in2, and so on) across the whole test
    // program. Without an axis, one is made to the first row's length.
    static int counter = 0;
    if (axis.empty())
        axis = ascending(int(rows.front().size()));
    return rowsDataset(host, QStringLiteral("in%1").arg(++counter), axis, rows);
}

// Sets op and the number through valueChanged as a host would, then feeds the left input, and the
// right one only when given.
NodeRun binary(Host& host, const QString& operation, double value, const Matrix& left,
               const Matrix& right = Matrix()) {
    MathBinaryNode node;
    host.attach(node);
    node.valueChanged("op", operation);
    node.valueChanged("numberInput", value);
    return run(node, [&] {
        node.inputLeft(left);
        if (!right.isNull())
            node.inputRight(right);
    });
}

NodeRun normalise(Host& host, const QString& method, const Matrix& in,
                  const QString& lengths = QString()) {
    NormNode node;
    host.attach(node);
    node.valueChanged("op", method);
    if (!lengths.isEmpty())
        node.valueChanged("lengths", lengths);
    return run(node, [&] { node.input(in); });
}

NodeRun reduce(Host& host, const QString& operation, const Matrix& in) {
    SpectraOperationNode node;
    host.attach(node);
    node.valueChanged("op", operation);
    return run(node, [&] { node.input(in); });
}

NodeRun background(Host& host, const Matrix& in) {
    SubtractBackgroundNode node;
    host.attach(node);
    node.valueChanged("op", "Moving minimum");
    node.valueChanged("window", 2);
    node.valueChanged("smooth", 2);
    return run(node, [&] { node.input(in); });
}

NodeRun intervals(Host& host, const QString& operation, const Matrix& in, const Ranges& ranges) {
    SelectiveMathNode node;
    host.attach(node);
    node.valueChanged("operation", operation);
    return run(node, [&] {
        node.inputData(in);
        node.inputRanges(ranges);
    });
}

NodeRun snr(Host& host, const QString& method, const Matrix& in, const QString& ranges) {
    SNRNode node;
    host.attach(node);
    node.valueChanged("op", method);
    node.valueChanged("range", ranges);
    return run(node, [&] { node.input(in); });
}

NodeRun select(Host& host, const Matrix& in, const QString& lengths) {
    SelectNode node;
    OutputDatasetNode sink;  // a consumer of the dataset output makes the node compute
    host.attach(node);
    testsupport::NodeGraph graph;
    // connect returns an error text, which is empty on success.
    EXPECT_EQ(graph.connect(node, "2output(Matrix)", sink, "1input(Matrix)"), "");
    node.valueChanged("lengths", lengths);
    const testsupport::NodeRun result = testsupport::runNode(node, [&] { node.input(in); });
    return {result.matrices("output"), result.errors, result.infos, result.warnings};
}

// Rows equal where infinities and NaN count as values of their own.
::testing::AssertionResult sameValues(const std::vector<float>& actual,
                                      const std::vector<float>& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " samples";
    for (std::size_t k = 0; k < actual.size(); ++k) {
        const float a = actual[k], e = expected[k];
        // An infinity matches only the same infinity through ==, and NaN matches NaN. Finite
        // values may differ by 1e-6 relative, or by 1e-6 absolute below magnitude 1.
        if (!(a == e || (std::isnan(a) && std::isnan(e)) ||
              (std::isfinite(e) && std::fabs(a - e) <= 1e-6f * std::max(1.0f, std::fabs(e)))))
            return ::testing::AssertionFailure()
                   << "sample " << k << ": " << a << " instead of " << e;
    }
    return ::testing::AssertionSuccess();
}

// All messages joined with separators, for failure output.
std::string texts(const NodeRun& r) {
    return (r.errors + r.infos + r.warnings).join(" | ").toStdString();
}

}  // namespace

TEST(ValueChecks, TallyCountsOnlyWhatFiniteInputMade) {
    valuechecks::NonFiniteTally tally;
    const float in[] = {1, NAN, 2, 3};
    const float out[] = {inf, NAN, 1, -inf};
    // Sample 0 (1 to inf) and sample 3 (3 to -inf) count. Sample 1 is NaN in the input, so its NaN
    // result does not.
    tally.samples(4, out, in, 4);  // sample 1 was NaN already
    EXPECT_EQ(tally.count(), 2u);
    tally.row(7, out, 4, in, 4);  // the row holds NaN: nothing counts
    EXPECT_EQ(tally.count(), 2u);
    const float finiteIn[] = {1, 2, 3, 4};
    tally.row(2, out, 4, finiteIn, 4);  // an earlier spectrum becomes the first
    // All three non-finite values of out count now, 2 + 3 = 5, and spectrum 2, sample 0 at 200 nm
    // becomes the first place named.
    EXPECT_EQ(tally.count(), 5u);
    const float axis[] = {200, 300, 400, 500};
    EXPECT_EQ(tally.message("values", "x.qvi", axis, 4),
              "5 values in x.qvi; the first in spectrum 2, sample 0 (200 nm).");

    // Rows of every length through the block scan and its tail: the largest floats and
    // the subnormal ones are finite; NaN and infinities anywhere are found.
    for (std::size_t n : {1u, 31u, 32u, 33u, 100u}) {
        std::vector<float> row(n, std::numeric_limits<float>::max());
        row[n / 2] = -std::numeric_limits<float>::max();
        row[0] = std::numeric_limits<float>::denorm_min();
        EXPECT_TRUE(valuechecks::allFinite(row.data(), n)) << n;
        // Each bad value is tried at the first, middle and last position.
        for (float bad : {NAN, inf, -inf})
            for (std::size_t at : {std::size_t(0), n / 2, n - 1}) {
                std::vector<float> broken = row;
                broken[at] = bad;
                EXPECT_FALSE(valuechecks::allFinite(broken.data(), n)) << n << " at " << at;
            }
    }

    const float up[] = {1, 2, 2, 3}, down[] = {1, 3, 2, 4}, hole[] = {1, NAN, 3};
    // firstAxisDecrease returns the index of the first sample below its predecessor, or the length
    // when there is none. In down, 2 follows 3 at index 2, and a NaN counts as a decrease where it
    // stands.
    EXPECT_EQ(valuechecks::firstAxisDecrease(up, 4), 4u);  // equal neighbours are fine
    EXPECT_EQ(valuechecks::firstAxisDecrease(down, 4), 2u);
    EXPECT_EQ(valuechecks::firstAxisDecrease(hole, 3), 1u);
}

// Each case: a node on finite spectra whose result holds NaN or infinities (or, for a
// total that overflows, zeros); the values stay as the operation makes them and one
// warning tells the count and the first place.
TEST(NonFiniteResults, AreKeptAndToldOnce) {
    Host host;
    struct Case {
        const char* name;
        std::function<NodeRun()> run;
        const char* warning;          // part of the one warning; null: no warning
        std::vector<float> firstRow;  // expected output row 0 (NaN matches NaN)
    };
    // Dividing by 0, the first row's 1, 0 and -2 give inf, NaN and -inf. The second row's three
    // positive values give inf, hence 6 values.
    const Matrix twoRows = spectra(host, {{1, 0, -2}, {3, 4, 5}});
    // The only zero is spectrum 1, sample 2, so dividing twoRows by it gives one infinity (5/0)
    // and leaves row 0 unchanged.
    const Matrix zeroAt12 = spectra(host, {{1, 1, 1}, {1, 1, 0}});
    const Matrix large = spectra(host, {{big, big, big, big}, {big, big, big, big}});
    // Row 0 is constant, so SNV divides zeros by a zero spread and gives 3 NaN; row 1 stays
    // finite.
    const Matrix constant = spectra(host, {{2, 2, 2}, {1, 2, 3}});
    // A single zero spectrum: its total is 0, so normalising gives 0/0, and its standard deviation
    // over one spectrum is NaN.
    const Matrix zero = spectra(host, {{0, 0, 0}});
    // NaN already in the input is passed on without a warning, while -9 becomes 9.
    const Matrix withNaN = spectra(host, {{NAN, 4, -9}});
    // Each case runs its own node. The mean of twoRows, (1+3)/2, (0+4)/2 and (-2+5)/2, gives the
    // finite row 2, 2, 1.5 with no warning.
    const Case cases[] = {
        {"divide by 0",
         [&] { return binary(host, "Divide by value (left)", 0, twoRows); },
         "6 output value(s) are NaN or infinite although the input they come from is finite "
         "(kept as computed) in ",
         {inf, NAN, -inf}},
        {"divide by 2",
         [&] { return binary(host, "Divide by value (left)", 2, twoRows); },
         nullptr,
         {0.5f, 0, -1}},
        {"square of 3e38",
         [&] { return binary(host, "Square (left)\u00B2", 0, large); },
         "8 output value(s)",
         {inf, inf, inf, inf}},
        {"division by a zero sample",
         [&] { return binary(host, "Division", 0, twoRows, zeroAt12); },
         "1 output value(s)",
         {1, 0, -2}},
        {"NaN passed on",
         [&] { return binary(host, "Absolute value (left)", 0, withNaN); },
         nullptr,
         {NAN, 4, 9}},
        {"SNV of a constant spectrum",
         [&] { return normalise(host, "SNV", constant); },
         "3 output value(s)",
         {NAN, NAN, NAN}},
        {"total of a zero spectrum",
         [&] { return normalise(host, "Total emissivity", zero); },
         "3 output value(s)",
         {NAN, NAN, NAN}},
        {"total beyond single precision",
         [&] { return normalise(host, "Total emissivity", large); },
         "8 sample(s) are 0 because the total of their spectrum overflows",
         {0, 0, 0, 0}},
        {"mean near 3e38",
         [&] { return reduce(host, "Mean", large); },
         "4 sample(s) of the result are NaN or infinite",
         {inf, inf, inf, inf}},
        {"deviation of one spectrum",
         [&] { return reduce(host, "Standard deviation", zero); },
         "3 sample(s) of the result",
         {NAN, NAN, NAN}},
        {"mean of finite values",
         [&] { return reduce(host, "Mean", twoRows); },
         nullptr,
         {2, 2, 1.5f}},
        {"moving minimum near 3e38",
         [&] { return background(host, large); },
         "output value(s) are NaN or infinite",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeRun r = c.run();
        ASSERT_EQ(r.outputs.size(), 1) << texts(r);
        EXPECT_TRUE(r.errors.isEmpty()) << texts(r);
        if (!c.warning) {
            EXPECT_TRUE(r.warnings.isEmpty()) << texts(r);
        } else {
            // Exactly one warning however many values are affected, and it must name the first
            // place.
            ASSERT_EQ(r.warnings.size(), 1) << texts(r);
            EXPECT_TRUE(r.warnings[0].contains(QString::fromUtf8(c.warning)))
                << r.warnings[0].toStdString();
            EXPECT_TRUE(r.warnings[0].contains("the first in spectrum"))
                << r.warnings[0].toStdString();
        }
        // An empty firstRow skips the row check; the moving-minimum case asks only for the
        // warning.
        if (!c.firstRow.empty()) {
            EXPECT_TRUE(sameValues(row(r.outputs[0], 0), c.firstRow));
        }
    }
}

TEST(NonFiniteResults, FirstPlaceIsNamed) {
    Host host;
    const Matrix left = spectra(host, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    // Row 1, sample 2 and row 2, sample 0 divide by zero. The first in spectrum order is spectrum
    // 1, sample 2, at 500 + 2 = 502 nm.
    const Matrix right = spectra(host, {{1, 1, 1}, {1, 2, 0}, {0, 1, 1}});
    const NodeRun r = binary(host, "Division", 0, left, right);
    ASSERT_EQ(r.warnings.size(), 1) << texts(r);
    EXPECT_TRUE(r.warnings[0].startsWith("2 output value(s)")) << r.warnings[0].toStdString();
    EXPECT_TRUE(r.warnings[0].endsWith("the first in spectrum 1, sample 2 (502 nm)."))
        << r.warnings[0].toStdString();
}

TEST(NonFiniteResults, IntervalValuesAreTold) {
    Host host;
    // A flat background: no spread for SNR, and a zero area for SBR's divisor.
    const Matrix flat = spectra(host, {{0, 0, 0, 0, 5, 9, 5, 0}});
    // On the 500 to 507 nm axis, the background range, 500.5 to 503 nm, covers only samples of 0.
    // The peak range covers the 5, 9, 5 at 504 to 506 nm.
    const QString ranges = "500.5:503:background;503.5:506.5:peak;";
    for (const char* method : {"SNR", "SBR"}) {
        SCOPED_TRACE(method);
        const NodeRun r = snr(host, method, flat, ranges);
        ASSERT_EQ(r.outputs.size(), 1) << texts(r);
        // The result is a table cell, so the warning names the spectrum and the column instead of
        // a sample.
        EXPECT_EQ(r.outputs[0]->cell(0, method), "inf");
        ASSERT_EQ(r.warnings.size(), 1) << texts(r);
        EXPECT_TRUE(r.warnings[0].contains(QStringLiteral("spectrum 0, column \"%1\"").arg(method)))
            << r.warnings[0].toStdString();
    }
    // 503.5 to 504.5 nm encloses only the 504 nm sample.
    const NodeRun sd = intervals(host, "SD", flat, {{503.5, 504.5, "one"}});
    ASSERT_EQ(sd.outputs.size(), 1) << texts(sd);
    EXPECT_EQ(sd.outputs[0]->cell(0, "one_SD"), "NaN");  // one sample: as defined
    ASSERT_EQ(sd.warnings.size(), 1) << texts(sd);
    // A sum over finite values stays finite and draws no warning.
    const NodeRun sum = intervals(host, "Sum", flat, {{500, 508, "all"}});
    EXPECT_TRUE(sum.warnings.isEmpty()) << texts(sum);
}

TEST(MathBinaryNode, GraphCheckWarnsOfDivisionByZero) {
    MathBinaryNode node;
    node.valueChanged("op", "Divide by value (left)");
    node.valueChanged("numberInput", 0.0);
    ASSERT_EQ(node.parameterWarnings().size(), 1);
    EXPECT_TRUE(node.parameterWarnings()[0].contains("divides by zero"));
    node.valueChanged("numberInput", 1e-300);  // 0 as a float: the same division
    EXPECT_EQ(node.parameterWarnings().size(), 1);
    node.valueChanged("numberInput", 0.5);
    EXPECT_TRUE(node.parameterWarnings().isEmpty());
    // Multiplying by zero draws no parameter warning.
    node.valueChanged("op", "Multiply by value (left)");
    node.valueChanged("numberInput", 0.0);
    EXPECT_TRUE(node.parameterWarnings().isEmpty());
}

// Nodes that map wavelengths to samples take the first sample above a bound: on an axis
// that decreases that is a sample of another part of the axis. They refuse it, naming the
// dataset and the place; equal neighbours (duplicated wavelengths) are accepted.
TEST(DecreasingAxis, NodesThatMapWavelengthsRefuseIt) {
    Host host;
    std::vector<float> down(28);
    // The axis runs 900, 899, down to 873 nm, so the first decrease is at sample 1, which the
    // expected error names.
    for (int k = 0; k < 28; ++k)
        down[std::size_t(k)] = 900.0f - float(k);
    std::vector<float> duplicated = ascending(28);
    // Sample 10 repeats sample 9 at 509 nm: equal neighbours, which must be accepted.
    duplicated[10] = duplicated[9];
    // Values cycle from 1 to 5 and are never zero.
    const auto row = [](int k) { return float(1 + (k % 5)); };
    std::vector<float> values(28);
    for (int k = 0; k < 28; ++k)
        values[std::size_t(k)] = row(k);
    const Matrix decreasing = spectra(host, {values, values}, down);
    const Matrix withDuplicates = spectra(host, {values, values}, duplicated);
    // pb lies inside the decreasing axis and pbUp inside the ascending one, so each run has ranges
    // that match its axis.
    const QString pb = "880:890:peak;875:879:background;";
    const QString pbUp = "510:520:peak;521:526:background;";

    struct Case {
        const char* name;
        std::function<NodeRun(const Matrix&, bool)> run;
    } cases[] = {
        {"select", [&](const Matrix& m,
                       bool up) { return select(host, m, up ? "505:520:a;" : "870:890:a;"); }},
        {"interval statistics",
         [&](const Matrix& m, bool up) {
             return intervals(host, "Sum", m, {up ? Range(505, 520, "a") : Range(870, 890, "a")});
         }},
        {"peak intensity",
         [&](const Matrix& m, bool up) {
             return normalise(host, "Peak intensity", m, up ? pbUp : pb);
         }},
        {"SNR", [&](const Matrix& m, bool up) { return snr(host, "SNR", m, up ? pbUp : pb); }},
        {"SBR", [&](const Matrix& m, bool up) { return snr(host, "SBR", m, up ? pbUp : pb); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each node must refuse the decreasing axis with one error naming the dataset file and no
        // output, then accept the axis with a duplicate.
        const NodeRun refused = c.run(decreasing, false);
        EXPECT_TRUE(refused.outputs.isEmpty());
        ASSERT_EQ(refused.errors.size(), 1) << texts(refused);
        EXPECT_TRUE(refused.errors[0].contains(
            QStringLiteral("The wavelength axis of %1 is not ascending: sample 1 (899 nm) is "
                           "below sample 0 (900 nm).")
                .arg(decreasing->metaFileName())))
            << refused.errors[0].toStdString();
        const NodeRun accepted = c.run(withDuplicates, true);
        EXPECT_EQ(accepted.outputs.size(), 1) << texts(accepted);
        EXPECT_TRUE(accepted.errors.isEmpty()) << texts(accepted);
    }
}
