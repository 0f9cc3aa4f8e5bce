#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <random>

#include "analysis/ExportTableNode.h"
#include "analysis/PeakTableNode.h"
#include "data/DataFile.h"
#include "support/LineFixture.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new linefixture::LineFixtureEnvironment);

constexpr int channels = 400;

// 400 channels from 399.0 nm, 0.01 nm apart, on a level of 100 with noise of 1.
// Spectrum 0: lines at channels 100.3 (height 200) and 250 (height 80); spectrum 1: noise
// only; spectrum 2: a line at 300 clipped at 1000 by the detector.
Matrix threeSpectra(testsupport::NodeHost& host) {
    std::vector<float> calibration(channels);
    for (int c = 0; c < channels; ++c)
        calibration[std::size_t(c)] = 399.0f + 0.01f * float(c);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<std::vector<float>> rows(3, std::vector<float>(channels));
    auto gauss = [](double c, double centre, double height) {
        const double u = (c - centre) / 1.5;
        return height * std::exp(-0.5 * u * u);
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < channels; ++c) {
            double v = 100.0 + noise(random);
            if (r == 0)
                v += gauss(c, 100.3, 200.0) + gauss(c, 250.0, 80.0);
            if (r == 2)
                v = std::min(1000.0, v + gauss(c, 300.0, 3000.0));
            rows[std::size_t(r)][std::size_t(c)] = float(v);
        }
    Matrix in = host.dataset("in", calibration, 3,
                             [&](int r, int c) { return rows[std::size_t(r)][std::size_t(c)]; });
    for (int r = 0; r < 3; ++r) {
        in->cell(r, "file") = QString("shot%1.txt").arg(r);
        in->cell(r, "shot") = r + 10;
    }
    in->flush(true);
    return in;
}

QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

template <class NodeClass>
testsupport::NodeRun run(NodeClass& node, const Matrix& dataset) {
    return testsupport::runNode(node, [&] { node.input(dataset); });
}

}  // namespace

TEST(PeakTableNode, OneRowPerLineWithItsMeasuresAndSamples) {
    testsupport::NodeHost host;
    const Matrix in = threeSpectra(host);
    PeakTableNode node;
    host.attach(node);
    node.valueChanged("saturation", 0.0);  // the flat top alone flags the clipped line
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().value(0);
    ASSERT_FALSE(out.isNull());
    ASSERT_EQ(out->samples(), 3u);
    ASSERT_EQ(out->wavelengths(), quint64(channels));
    EXPECT_EQ(
        out->table()->columns(),
        (QStringList{"spectrum", "file", "shot", "centre", "centre_channel", "height", "fwhm",
                     "fwhm_channels", "area", "baseline", "noise", "snr", "saturated", "overlap"}));
    struct Expected {
        qint64 spectrum;
        QString file;
        double centreChannel, height;
        bool saturated;
    } const expected[] = {{1, "shot0.txt", 100.3, 200.0, false},
                          {1, "shot0.txt", 250.0, 80.0, false},
                          {3, "shot2.txt", 300.0, 900.0, true}};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const Expected& e = expected[row];
        EXPECT_EQ(cell(out, row, "spectrum").toLongLong(), e.spectrum);
        EXPECT_EQ(cell(out, row, "file").toString(), e.file);
        EXPECT_NEAR(cell(out, row, "centre_channel").toDouble(), e.centreChannel, 0.1);
        EXPECT_NEAR(cell(out, row, "centre").toDouble(), 399.0 + 0.01 * e.centreChannel, 0.001);
        EXPECT_NEAR(cell(out, row, "height").toDouble(), e.height, 0.05 * e.height);
        EXPECT_NEAR(cell(out, row, "baseline").toDouble(), 100.0, 1.0);
        EXPECT_NEAR(cell(out, row, "noise").toDouble(), 1.0, 0.2);
        EXPECT_EQ(cell(out, row, "saturated").toBool(), e.saturated);
        EXPECT_FALSE(cell(out, row, "overlap").toBool());
        if (!e.saturated) {
            const double fwhm = 2.0 * std::sqrt(2.0 * std::log(2.0)) * 1.5;
            EXPECT_NEAR(cell(out, row, "fwhm_channels").toDouble(), fwhm, 0.1 * fwhm);
            EXPECT_NEAR(cell(out, row, "fwhm").toDouble(), 0.01 * fwhm, 0.001 * fwhm);
            const double area = e.height * 1.5 * 0.01 * std::sqrt(2.0 * M_PI);
            EXPECT_NEAR(cell(out, row, "area").toDouble(), area, 0.05 * area);
        }
    }
    // Each row keeps its line's samples, from the input, and zeros elsewhere.
    const std::vector<float> first = testsupport::readRow(in, 0);
    const std::vector<float> line = testsupport::readRow(out, 0);
    int kept = 0;
    for (int c = 0; c < channels; ++c) {
        if (line[std::size_t(c)] == 0.0f)
            continue;
        ++kept;
        EXPECT_EQ(line[std::size_t(c)], first[std::size_t(c)]) << c;
        EXPECT_LT(std::abs(c - 100), 30) << c;
    }
    EXPECT_GE(kept, 7);
    EXPECT_EQ(out->calibration()[10], in->calibration()[10]);
    EXPECT_EQ(out->metadata().value("lastOperation").toMap().value("node").toString(),
              "PeakTableNode");
    // The measured range, for a table read without its axis (the element identification).
    const QVariantList range = out->metadata().value("wavelengthRange").toList();
    ASSERT_EQ(range.size(), 2);
    EXPECT_EQ(range[0].toDouble(), double(in->calibration()[0]));
    EXPECT_EQ(range[1].toDouble(), double(in->calibration()[channels - 1]));
    // One spectrometer: no jumps recorded.
    EXPECT_FALSE(out->metadata().contains("wavelengthBreaks"));

    // The same run again comes from the cache.
    const int cached = host.cachedDatasets();
    const testsupport::NodeRun again = run(node, in);
    ASSERT_TRUE(again.errors.isEmpty());
    EXPECT_EQ(host.cachedDatasets(), cached);
    EXPECT_EQ(again.matrices().value(0)->samples(), 3u);
}

// Threshold, range list and the saturation level change what is reported; an unreadable
// range list is an error naming the parameter.
TEST(PeakTableNode, ParametersSelectLines) {
    testsupport::NodeHost host;
    const Matrix in = threeSpectra(host);
    struct Case {
        const char* label;
        QVariantMap values;
        quint64 rows;
        int saturatedRows;
    } const cases[] = {
        {"defaults", {}, 3, 1},
        {"threshold above the small line", {{"threshold", 120.0}}, 2, 1},
        {"range around the first line", {{"ranges", "399.9:400.1;"}}, 1, 0},
        {"two ranges", {{"ranges", "399.9:400.1;401.9:402.1:clipped"}}, 2, 1},
        {"level flags the 200 line too", {{"saturation", 280.0}}, 3, 2},
        {"table only", {{"spectra", "Table only"}}, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PeakTableNode node;
        host.attach(node);
        for (auto it = c.values.begin(); it != c.values.end(); ++it)
            node.valueChanged(it.key(), it.value());
        const testsupport::NodeRun result = run(node, in);
        ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
        const Matrix out = result.matrices().value(0);
        ASSERT_EQ(out->samples(), c.rows);
        EXPECT_EQ(out->wavelengths(), c.values.contains("spectra") ? 0u : quint64(channels));
        int saturated = 0;
        for (int row = 0; row < int(c.rows); ++row)
            saturated += cell(out, row, "saturated").toBool();
        EXPECT_EQ(saturated, c.saturatedRows);
    }

    PeakTableNode node;
    host.attach(node);
    node.valueChanged("ranges", "400:abc;");
    ASSERT_EQ(node.parameterWarnings().size(), 1);
    EXPECT_TRUE(node.parameterWarnings()[0].contains("\"ranges\""));
    const testsupport::NodeRun result = run(node, in);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].contains("\"ranges\"")) << result.errors[0].toStdString();
    EXPECT_TRUE(result.matrices().isEmpty());
}

// With a database the nearest line of the chosen elements within the search range is
// assigned; the fixture has Cr I 400.15 and H I 400.2.
TEST(PeakTableNode, NearestDatabaseLine) {
    testsupport::NodeHost host;
    std::vector<float> calibration(channels);
    for (int c = 0; c < channels; ++c)
        calibration[std::size_t(c)] = 399.0f + 0.01f * float(c);
    // One line at 400.16 nm (channel 116).
    const Matrix in = host.dataset("lines", calibration, 1, [](int, int c) {
        const double u = (c - 116.0) / 1.5;
        return float(10.0 + 500.0 * std::exp(-0.5 * u * u) + 0.5 * std::sin(c * 1.7));
    });
    struct Case {
        QString elements;
        double range;
        QString element, ion;
        double line;
    } const cases[] = {{"", 0.1, "Cr", "I", 400.15},
                       {";H", 0.1, "H", "I", 400.2},
                       {";Fe", 0.1, "", "", 0.0},
                       {"", 0.005, "", "", 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements.toStdString() + " " + std::to_string(c.range));
        PeakTableNode node;
        host.attach(node);
        node.valueChanged("db", "Quorlin optimized");
        node.valueChanged("elements", c.elements);
        node.valueChanged("searchRange", c.range);
        const testsupport::NodeRun result = run(node, in);
        ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
        const Matrix out = result.matrices().value(0);
        ASSERT_EQ(out->samples(), 1u);
        EXPECT_EQ(out->table()->columns().mid(out->table()->columns().size() - 4),
                  (QStringList{"element", "ion", "line", "offset"}));
        EXPECT_EQ(cell(out, 0, "element").toString(), c.element);
        EXPECT_EQ(cell(out, 0, "ion").toString(), c.ion);
        if (c.element.isEmpty()) {
            EXPECT_FALSE(cell(out, 0, "line").isValid());
            continue;
        }
        EXPECT_DOUBLE_EQ(cell(out, 0, "line").toDouble(), c.line);
        EXPECT_NEAR(cell(out, 0, "offset").toDouble(), 400.16 - c.line, 0.002);
    }
    PeakTableNode node;
    node.valueChanged("db", "Quorlin optimized");
    node.valueChanged("elements", ";Fe;Xq");
    ASSERT_EQ(node.parameterWarnings().size(), 1);
    EXPECT_TRUE(node.parameterWarnings()[0].contains("Xq"));
}

TEST(PeakTableNode, CacheKeyNamesEveryParameter) {
    PeakTableNode::Parameters p;
    const QString base = PeakTableNode::cacheKey(p);
    EXPECT_TRUE(base.startsWith("PeakTableNode:5:1.5:65535:"));
    auto changed = [&](auto change) {
        PeakTableNode::Parameters q = p;
        change(q);
        return PeakTableNode::cacheKey(q);
    };
    EXPECT_NE(changed([](auto& q) { q.threshold = 5.0000001; }), base);
    EXPECT_NE(changed([](auto& q) { q.minimumWidth = 2; }), base);
    EXPECT_NE(changed([](auto& q) { q.saturation = 0; }), base);
    EXPECT_NE(changed([](auto& q) { q.ranges = "400:401;"; }), base);
    EXPECT_NE(changed([](auto& q) { q.db = "NIST"; }), base);
    EXPECT_NE(changed([](auto& q) { q.spectra = "Table only"; }), base);
    // Assignment settings count only with a database.
    EXPECT_EQ(changed([](auto& q) { q.searchRange = 0.3; }), base);
    p.db = "NIST";
    EXPECT_NE(changed([](auto& q) { q.elements = ";Fe"; }), PeakTableNode::cacheKey(p));
    // Equal ranges written differently are one key.
    PeakTableNode::Parameters a = p, b = p;
    a.ranges = "401:400;";
    b.ranges = "400.00:401.00:x;";
    EXPECT_EQ(PeakTableNode::cacheKey(a), PeakTableNode::cacheKey(b));
}

TEST(ExportTableNode, FieldsReadBackExactly) {
    struct Case {
        QVariant value;
        QByteArray text;
    } const cases[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e-7, "1e-07"},
        {123456.5, "123456.5"},
        {QVariant(float(0.1f)), "0.1"},
        {qint64(-42), "-42"},
        {7, "7"},
        {true, "true"},
        {QVariant(), ""},
        {"Fe II", "Fe II"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {QVariantList{1, "x"}, "\"[1,\"\"x\"\"]\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportTableNode::field(c.value, ","), c.text) << c.text.toStdString();
    // Shortest round trip: every double reads back as itself.
    std::mt19937_64 random(3);
    for (int i = 0; i < 1000; ++i) {
        const double value = std::ldexp(double(random() >> 11), int(random() % 80) - 60);
        EXPECT_EQ(ExportTableNode::field(value, ",").toDouble(), value);
    }
}

TEST(ExportTableNode, WritesChosenColumns) {
    testsupport::NodeHost host;
    Matrix in = host.dataset("t", {1.0f}, 3, [](int, int) { return 0.0f; });
    in->cell(0, "spectrum") = 1;
    in->cell(0, "area") = 0.000123456789;
    in->cell(0, "name") = "a;b";
    in->cell(1, "spectrum") = 2;
    in->cell(1, "area") = 2.5;
    in->cell(2, "spectrum") = 3;  // no area: an empty field
    in->flush(true);

    ExportTableNode node;
    host.attach(node);
    node.valueChanged("file", host.path("out/table"));
    const testsupport::NodeRun all = run(node, in);
    ASSERT_TRUE(all.errors.isEmpty()) << all.errors.join("\n").toStdString();
    // Every column in name order, as a stored (cached) table gives them.
    EXPECT_EQ(testsupport::readFile(host.path("out/table.csv")),
              "area,name,spectrum\n0.000123456789,a;b,1\n2.5,,2\n,,3\n");

    node.valueChanged("columns", "area; spectrum");
    node.valueChanged("separator", "\\t");
    ASSERT_TRUE(run(node, in).errors.isEmpty());
    EXPECT_EQ(testsupport::readFile(host.path("out/table.csv")),
              "area\tspectrum\n0.000123456789\t1\n2.5\t2\n\t3\n");

    // An unknown column is an error and leaves the previous file as it was.
    node.valueChanged("columns", "area;height");
    const testsupport::NodeRun wrong = run(node, in);
    ASSERT_EQ(wrong.errors.size(), 1);
    EXPECT_TRUE(wrong.errors[0].contains("no column \"height\"")) << wrong.errors[0].toStdString();
    EXPECT_EQ(testsupport::readFile(host.path("out/table.csv")),
              "area\tspectrum\n0.000123456789\t1\n2.5\t2\n\t3\n");

    ExportTableNode unnamed;
    unnamed.valueChanged("file", "results/");
    EXPECT_EQ(unnamed.parameterErrors().size(), 1);
    unnamed.valueChanged("separator", "\"");
    EXPECT_FALSE(unnamed.parameterWarnings().isEmpty());
}
