/*
 * Tests two analysis nodes on synthetic data. WavelengthScaleNode refits a wavelength axis against
 * reference lines, can shift each spectrum's values, converts between air and vacuum, and refuses
 * input where too few lines match. JoinSpectrometersNode pairs the rows of several datasets by a
 * key column and joins them onto one ascending axis. Helpers build Gaussian line spectra with a
 * known axis error, and keyed datasets whose values encode source, key and column. Each test
 * attaches a node to a NodeHost, sets its options with valueChanged, then feeds input through
 * runNode and checks the collected errors and output matrices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/JoinSpectrometersNode.h"
#include "analysis/WavelengthScaleNode.h"
#include "data/DataFile.h"
#include "kernels/AirVacuum.h"
#include "kernels/ScaleFit.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

// Wraps a single-input call in runNode, so every error and matrix the node emits while handling
// the input lands in one NodeRun.
template <class NodeClass>
testsupport::NodeRun run(NodeClass& node, const Matrix& dataset) {
    return testsupport::runNode(node, [&] { node.input(dataset); });
}

// Finds the column by its position in the table's column list, then reads that row's metadata
// value.
QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

// Spectra of the default lines (Gaussian, 0.06 nm wide) on 380-480 nm: row r shows them
// `rowShift * r` nm long; the axis reads `shift` long and is stretched by `stretch`
// about 430 nm.
Matrix lineSpectra(testsupport::NodeHost& host, const QString& name, int rows, double shift,
                   double stretch, double rowShift, std::vector<double>* truth = nullptr) {
    // The stored axis is distorted and the true one is kept beside it. For example, at t = 380
    // with shift 0.2 and stretch 1e-4 the axis reads 380 + 0.2 - 0.005 = 380.195.
    std::vector<float> axis;
    std::vector<double> trueAxis;
    for (double t = 380.0; t <= 480.0; t += 0.02) {
        trueAxis.push_back(t);
        axis.push_back(float(t + shift + stretch * (t - 430.0)));
    }
    // The true axis is handed back only when the caller asks for it, so that it can be compared
    // with the corrected calibration.
    if (truth)
        *truth = trueAxis;
    // Each value is a baseline of 5 plus one Gaussian per common line. Peak heights cycle through
    // 300, 340, ..., 460 by line index mod 5.
    return host.dataset(name, axis, rows, [&](int r, int j) {
        double v = 5.0;
        for (std::size_t k = 0; k < kernels::commonLibsLineCount; ++k) {
            // Lines are placed on the true axis, not the distorted one, so the node has to recover
            // the distortion. Row r's lines sit rowShift * r nm longer.
            const double d =
                (trueAxis[std::size_t(j)] - kernels::commonLibsLines[k].wavelength - rowShift * r) /
                0.06;
            // With d measured in units of 0.06 nm, exp(-0.5 d^2) is a Gaussian whose standard
            // deviation is 0.06 nm.
            v += (300.0 + 40.0 * double(k % 5)) * std::exp(-0.5 * d * d);
        }
        return float(v);
    });
}

}  // namespace

// The axis reads 0.2 nm long and is stretched by 1e-4, with no drift between rows. The
// mean-spectrum fit must bring every axis point within 0.01 nm of the truth and leave the values
// alone.
TEST(WavelengthScaleNode, MeanSpectrumFitCorrectsTheCalibration) {
    testsupport::NodeHost host;
    std::vector<double> truth;
    const Matrix in = lineSpectra(host, "in", 3, 0.2, 1e-4, 0.0, &truth);
    WavelengthScaleNode node;
    host.attach(node);
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().value(0);
    ASSERT_FALSE(out.isNull());
    // Correction rewrites the calibration in place; the number of points stays the same.
    ASSERT_EQ(out->wavelengths(), in->wavelengths());
    double worst = 0.0;
    for (quint64 j = 0; j < out->wavelengths(); ++j)
        worst = std::max(worst, std::fabs(double(out->calibration()[j]) - truth[j]));
    EXPECT_LT(worst, 0.01);
    EXPECT_EQ(testsupport::readRow(out, 1), testsupport::readRow(in, 1));  // values unchanged
    // The reported offset undoes the +0.2 nm shift, and it is stored in each row's metadata.
    EXPECT_NEAR(cell(out, 0, "scaleOffset").toDouble(), -0.2, 0.01);
    // At least 8 lines must have matched, with a fit residual under 0.01 nm.
    EXPECT_GE(cell(out, 2, "scaleLines").toInt(), 8);
    EXPECT_LT(cell(out, 2, "scaleRms").toDouble(), 0.01);
    EXPECT_FALSE(out->metadata().contains("wavelengthMedium"));  // as input: no key added
}

// With per-spectrum correction each row gets its own offset, -0.1 r here. The values are moved
// onto the shared axis rather than the axis being changed.
TEST(WavelengthScaleNode, EachSpectrumMovesItsValuesOntoTheAxis) {
    testsupport::NodeHost host;
    // Row r drifts by 0.1 r nm; afterwards every row peaks at the list wavelengths.
    const Matrix in = lineSpectra(host, "in", 3, 0.0, 0.0, 0.1);
    WavelengthScaleNode node;
    host.attach(node);
    node.valueChanged("correction", "Each spectrum");
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().value(0);
    const float* axis = out->calibration();
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_NEAR(cell(out, r, "scaleOffset").toDouble(), -0.1 * r, 0.01);
        const std::vector<float> row = testsupport::readRow(out, quint64(r));
        // The Ca II K peak (393.366) lies at its list wavelength.
        const auto from = std::lower_bound(axis, axis + out->wavelengths(), 393.0f) - axis;
        const auto to = std::lower_bound(axis, axis + out->wavelengths(), 393.7f) - axis;
        const auto top = std::max_element(row.begin() + from, row.begin() + to) - row.begin();
        // The tolerance is a little over half of the 0.02 nm grid step, since the peak can only
        // fall on a grid point.
        EXPECT_NEAR(axis[top], 393.3663, 0.011);
    }
}

// First converts to vacuum with no correction, then back to air with the default fit, and finally
// checks that inputs without usable lines produce one named error each.
TEST(WavelengthScaleNode, MediumConversionAndRefusals) {
    testsupport::NodeHost host;
    const Matrix in = lineSpectra(host, "in", 2, 0.0, 0.0, 0.0);
    {
        WavelengthScaleNode node;
        host.attach(node);
        // With correction "None" the medium key is written but no scale columns are added.
        node.valueChanged("medium", "vacuum");
        node.valueChanged("correction", "None");
        const testsupport::NodeRun result = run(node, in);
        ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
        const Matrix out = result.matrices().value(0);
        EXPECT_EQ(out->metadata().value("wavelengthMedium"), "vacuum");
        // The first axis point must equal airToVacuum of the input's first point, to float
        // precision.
        EXPECT_FLOAT_EQ(out->calibration()[0], float(kernels::airToVacuum(in->calibration()[0])));
        EXPECT_FALSE(out->table()->hasColumn("scaleOffset"));
        // Back to air with the default fit: the original axis, nothing to correct.
        WavelengthScaleNode back;
        host.attach(back);
        back.valueChanged("medium", "air");
        const testsupport::NodeRun again = run(back, out);
        ASSERT_TRUE(again.errors.isEmpty()) << again.errors.join("\n").toStdString();
        const Matrix air = again.matrices().value(0);
        EXPECT_EQ(air->metadata().value("wavelengthMedium"), "air");
        EXPECT_NEAR(air->calibration()[100], in->calibration()[100], 0.002);
        EXPECT_NEAR(cell(air, 0, "scaleOffset").toDouble(), 0.0, 0.005);
    }
    // Each case gives a correction mode, an optional lines option, and a phrase the single error
    // must contain.
    struct Refusal {
        const char* correction;
        const char* lines;
        const char* error;
    };
    // Five points whose values alternate 0, 1, so no reference line can be matched.
    const Matrix flat =
        host.dataset("flat", {400, 401, 402, 403, 404}, 2, [](int, int j) { return float(j % 2); });
    for (const Refusal& c :
         {Refusal{"Mean spectrum", "", "The mean spectrum of"},
          Refusal{"Each spectrum", "", "Spectrum 1 of"},
          Refusal{"Mean spectrum", "Ca II 393.3663; Na I", "Reference line \"Na I\""}}) {
        SCOPED_TRACE(c.error);
        WavelengthScaleNode node;
        host.attach(node);
        node.valueChanged("correction", c.correction);
        // An empty lines string leaves the node's default line list in place.
        if (*c.lines)
            node.valueChanged("lines", c.lines);
        const testsupport::NodeRun result = run(node, flat);
        ASSERT_EQ(result.errors.size(), 1);
        EXPECT_TRUE(result.errors[0].contains(c.error)) << result.errors[0].toStdString();
        // Only the cases using the default line list expect the count of matched lines against the
        // minimum of 4.
        if (!*c.lines) {
            EXPECT_TRUE(result.errors[0].contains("0 reference lines matched, at least 4"))
                << result.errors[0].toStdString();
        }
    }
}

namespace {
// Each value is base + 10 * key + column index; for example base 100, key 7, column 2 gives 172,
// so an output value shows its source, shot and column. The key goes to "stamp" and the row index
// to a column named after the dataset. flush(true) is called after the cell writes.
Matrix keyed(testsupport::NodeHost& host, const QString& name, const std::vector<float>& axis,
             const std::vector<int>& keys, float base) {
    Matrix m = host.dataset(name, axis, int(keys.size()),
                            [&](int r, int j) { return base + 10.0f * float(keys[r]) + float(j); });
    for (std::size_t r = 0; r < keys.size(); ++r) {
        m->cell(int(r), "stamp") = keys[r];
        m->cell(int(r), name) = int(r);
    }
    m->flush(true);
    return m;
}
}  // namespace

// Three inputs are joined by "stamp". UV covers 1..4 and VIS covers 3..5; the expected output
// keeps UV up to 3 and VIS from 3.5 onward, dropping UV's 4 and VIS's 3.
TEST(JoinSpectrometersNode, RowsPairedByKeyOnOneAscendingAxis) {
    testsupport::NodeHost host;
    // The VIS file lists the shots in another order; UV and VIS overlap on 3..4 (cut 3.5).
    const Matrix uv = keyed(host, "uv", {1, 2, 3, 4}, {7, 8}, 100);
    const Matrix nir = keyed(host, "nir", {8, 9}, {7, 8}, 300);
    const Matrix vis = keyed(host, "vis", {3, 3.5f, 5}, {8, 7}, 200);
    JoinSpectrometersNode node;
    host.attach(node);
    // Setting the input count to 3 is what makes the third input take part.
    node.valueChanged("inputs", 3);
    node.valueChanged("key", "stamp");
    const testsupport::NodeRun result = testsupport::runNode(node, [&] {
        node.inputFirst(uv);
        node.inputSecond(nir);
        node.inputThird(vis);
    });
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().value(0);
    // The seven points are 1, 2, 3 from UV, 3.5 and 5 from VIS, and 8 and 9 from NIR.
    ASSERT_EQ(out->wavelengths(), 7u);
    const float* axis = out->calibration();
    EXPECT_EQ(std::vector<float>(axis, axis + 7), (std::vector<float>{1, 2, 3, 3.5f, 5, 8, 9}));
    // Shot 7: UV row 0, VIS row 1, NIR row 0.
    EXPECT_EQ(testsupport::readRow(out, 0),
              (std::vector<float>{170, 171, 172, 271, 272, 370, 371}));
    // Shot 8 is UV row 1, VIS row 0 and NIR row 1, so every value is 10 more than in row 0.
    EXPECT_EQ(testsupport::readRow(out, 1),
              (std::vector<float>{180, 181, 182, 281, 282, 380, 381}));
    // Each source's index column records which of its rows went into the joined row.
    EXPECT_EQ(cell(out, 0, "vis").toInt(), 1);
    EXPECT_EQ(cell(out, 1, "nir").toInt(), 1);
}

// Dataset a has keys 1, 2, 3; b has only two rows, c lacks key 3, d repeats key 2, and "shot" is
// not a column. Each case must give exactly one error naming the dataset and the problem.
TEST(JoinSpectrometersNode, MismatchesAreNamed) {
    testsupport::NodeHost host;
    const Matrix a = keyed(host, "a", {1, 2}, {1, 2, 3}, 0);
    const Matrix b = keyed(host, "b", {3, 4}, {1, 2}, 0);
    const Matrix c = keyed(host, "c", {3, 4}, {1, 2, 4}, 0);
    const Matrix d = keyed(host, "d", {3, 4}, {1, 2, 2}, 0);
    struct Case {
        Matrix second;
        QString key;
        QStringList words;
    };
    const Case cases[] = {
        {b, "", {"a", "has 3 spectra", "b", "has 2"}},
        {c, "stamp", {"c", "no row with \"stamp\" = \"3\"", "row 3 of"}},
        {d, "stamp", {"d", "\"2\" is in rows 2 and 3"}},
        {c, "shot", {"no metadata column \"shot\""}},
    };
    for (const Case& k : cases) {
        JoinSpectrometersNode node;
        host.attach(node);
        // An empty key pairs rows by position, so the mismatch shows up as differing spectrum
        // counts.
        node.valueChanged("key", k.key);
        const testsupport::NodeRun result = testsupport::runNode(node, [&] {
            node.inputFirst(a);
            node.inputSecond(k.second);
        });
        // Reported row numbers count from 1: a's third row is "row 3", and d's repeated key sits
        // in its rows 2 and 3.
        ASSERT_EQ(result.errors.size(), 1) << k.words.join(" ").toStdString();
        for (const QString& word : k.words)
            EXPECT_TRUE(result.errors[0].contains(word)) << result.errors[0].toStdString();
    }
}
