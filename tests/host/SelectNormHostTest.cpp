// End-to-end: wavelength selection feeding internal standardisation, through the sgraph
// binary, with the intervals given in the graph file.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegExp>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

using Result = testsupport::ProgramRun;

Result sgraph(const QTemporaryDir& home, const QStringList& args) {
    return testsupport::runProgram("sgraph", args, home.path());
}

// 300 .. 349.75 nm in steps of 0.25 (exact in float); 50 counts of background and a line
// at 325 nm whose height grows with the spectrum number.
constexpr int channels = 200;
float wavelength(int c) {
    return 300.0f + 0.25f * float(c);
}
float intensity(int r, int c) {
    const float line = (c >= 98 && c <= 102) ? 1000.0f - 200.0f * float(std::abs(c - 100)) : 0.0f;
    return 50.0f + line * float(1 + r);
}

const char* graphText = R"JSON({"version": 1, "nodes": [
    {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
    {"id": "select", "class": "SelectNode",
     "config": {"lengths": "330:332:background;324:326:peak;"}},
    {"id": "norm", "class": "NormNode", "config": {"op": "Peak intensity"}},
    {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/norm"}}],
  "connections": [
    {"source": "in", "signal": "2output(Matrix)", "sink": "select", "slot": "1input(Matrix)"},
    {"source": "select", "signal": "2output(Matrix)", "sink": "norm", "slot": "1input(Matrix)"},
    {"source": "select", "signal": "2outputRanges(Ranges)", "sink": "norm",
     "slot": "1inputRanges(Ranges)"},
    {"source": "norm", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"}]})JSON";

}  // namespace

TEST(SelectNormHost, SelectedPeakOverBackgroundThenCachedRun) {
    QTemporaryDir dir;
    const QString project = dir.path() + "/project";
    QDir().mkpath(project);
    std::vector<float> axis(channels);
    for (int c = 0; c < channels; ++c)
        axis[c] = wavelength(c);
    testsupport::makeDataset(project + "/spectra.qvi", axis, 3, intensity);
    testsupport::writeFile(project + "/graph.json", graphText);
    const QStringList args = {"run", project + "/graph.json", "--cache", dir.path() + "/cache"};

    const Result first = sgraph(dir, args);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QRegExp("select\\s+done\\s+[0-9.]+ s\\s+computed")))
        << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QRegExp("norm\\s+done\\s+[0-9.]+ s\\s+computed")));

    // Selected: 324.25 .. 326 (channels 97 .. 104) and 330.25 .. 332 (121 .. 128).
    const Matrix out = DataFile::open(project + "/results/norm.qvi", DataFile::Read);
    ASSERT_EQ(out->wavelengths(), 16u);
    ASSERT_EQ(out->samples(), 3u);
    std::vector<int> kept;
    for (int c = 97; c <= 104; ++c)
        kept.push_back(c);
    for (int c = 121; c <= 128; ++c)
        kept.push_back(c);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(out->calibration()[k], wavelength(kept[k])) << k;
    for (int r = 0; r < 3; ++r) {
        // Trapezoids over the first 7 samples of each interval, 0.25 nm apart; both
        // intervals are 1.75 nm wide, so the background is subtracted unscaled.
        const auto area = [&](int first) {
            double sum = 0.0;
            for (int k = first + 1; k < first + 7; ++k)
                sum += (intensity(r, kept[k - 1]) + intensity(r, kept[k])) * 0.5 * 0.25;
            return sum;
        };
        const double reference = area(0) - area(8);
        EXPECT_NEAR(reference, 950.0 * (1 + r), 1e-9);  // the line alone: 3800 x 0.25
        const std::vector<float> y = testsupport::readRow(out, quint64(r));
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(y[k], intensity(r, kept[k]) / reference, 1e-5) << r << ", " << k;
    }

    const Result second = sgraph(dir, args);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QRegExp("select\\s+done\\s+[0-9.]+ s\\s+cached")))
        << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QRegExp("norm\\s+done\\s+[0-9.]+ s\\s+cached")));
}

TEST(SelectNormHost, UnreadableIntervalsAreNamed) {
    QTemporaryDir dir;
    const QString project = dir.path() + "/project";
    QDir().mkpath(project);
    testsupport::makeDataset(project + "/spectra.qvi", {500, 501, 502}, 1,
                             [](int, int c) { return float(c); });
    QByteArray graph = graphText;
    graph.replace("330:332:background;324:326:peak;", "330:332:background;324:x:peak;");
    testsupport::writeFile(project + "/graph.json", graph);
    const Result result = sgraph(dir, {"run", project + "/graph.json", "--quiet"});
    EXPECT_NE(result.status, 0);
    EXPECT_TRUE(result.err.contains("Invalid range \"324:x:peak\": the end \"x\" is not a number"))
        << result.err.toStdString();
}

// "Peak intensity" without intervals stops the node with its information; the save node
// never runs, nothing is written, and the run fails.
TEST(SelectNormHost, PeakIntensityWithoutIntervalsFailsTheRun) {
    QTemporaryDir dir;
    const QString project = dir.path() + "/project";
    QDir().mkpath(project);
    testsupport::makeDataset(project + "/spectra.qvi", {500, 501, 502}, 2,
                             [](int r, int c) { return float(r + c + 1); });
    testsupport::writeFile(project + "/graph.json", R"JSON({"version": 1, "nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
        {"id": "norm", "class": "NormNode", "config": {"op": "Peak intensity"}},
        {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/norm"}}],
      "connections": [
        {"source": "in", "signal": "2output(Matrix)", "sink": "norm", "slot": "1input(Matrix)"},
        {"source": "norm", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"}]})JSON");
    for (const QStringList& extra : {QStringList{"--quiet"}, QStringList{}}) {
        const Result result = sgraph(
            dir,
            QStringList{"run", project + "/graph.json", "--cache", dir.path() + "/cache"} + extra);
        EXPECT_EQ(result.status, 1) << result.err.toStdString();
        EXPECT_EQ(result.err.count("norm: info: There is no range called 'peak'. Can not "
                                   "continue."),
                  1)
            << result.err.toStdString();
        EXPECT_FALSE(QFile::exists(project + "/results/norm.qvi"));
    }
}
