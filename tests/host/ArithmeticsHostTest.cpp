// End-to-end: reduction, binary operation and signal-to-noise nodes through the sgraph
// binary, as a user runs them.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

using Result = testsupport::ProgramRun;

// Each test gets a fresh temporary folder with a "project" subfolder for the inputs, graph and
// results. The cache folder lives beside it, so it is shared between runs within one test only.
class ArithmeticsHost : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString project() const { return dir.path() + "/project"; }
    void SetUp() override { QDir().mkpath(project()); }

    Result sgraph(const QStringList& args) {
        return testsupport::runProgram("sgraph", args, dir.path());
    }
};

// Finds the metadata column by name; a name that is not present gives index -1.
QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

}  // namespace

// Group means of four spectra, each spectrum less its group's mean (the two mean rows
// reused cyclically), and the SNR of every spectrum exported with the metadata.
TEST_F(ArithmeticsHost, MeansResidualsAndSignalToNoise) {
    // Background 10, 12, 8, 11 (9 takes no part), peak 50, 70; spectrum r is offset by r.
    const std::vector<float> spectrum = {10, 12, 8, 11, 9, 50, 70, 100};
    // Eight wavelengths from 500 to 507 and four spectra; row r adds r to each value, so the cells
    // read spectrum[c] + r.
    Matrix input = testsupport::makeDataset(project() + "/spectra.qvi",
                                            {500, 501, 502, 503, 504, 505, 506, 507}, 4,
                                            [&](int r, int c) { return spectrum[c] + float(r); });
    for (int r = 0; r < 4; ++r) {
        input->cell(r, "group") = r % 2 ? "y" : "x";
        input->cell(r, "shot") = r;
    }
    // The dataset is flushed and released before sgraph runs, so the file is complete on disk when
    // sgraph reads it.
    input->flush(true);
    input.reset();

    testsupport::writeFile(project() + "/graph.json", R"JSON({"version": 1, "nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
        {"id": "mean", "class": "SpectraOperationNode", "config": {"op": "Mean", "column": "group"}},
        {"id": "minus", "class": "MathBinaryNode", "config": {"op": "Subtraction"}},
        {"id": "snr", "class": "SNRNode",
         "config": {"op": "SNR", "range": "504.50:507.00:peak;499.50:504.00:background;"}},
        {"id": "saveMean", "class": "OutputDatasetNode", "config": {"data": "results/mean"}},
        {"id": "saveResiduals", "class": "OutputDatasetNode", "config": {"data": "results/residuals"}},
        {"id": "export", "class": "OutputNode",
         "config": {"data": "results/snr.asc", "meta": "results/snr.csv"}}],
      "connections": [
        {"source": "in", "signal": "2output(Matrix)", "sink": "mean", "slot": "1input(Matrix)"},
        {"source": "in", "signal": "2output(Matrix)", "sink": "minus", "slot": "1inputLeft(Matrix)"},
        {"source": "mean", "signal": "2output(Matrix)", "sink": "minus", "slot": "1inputRight(Matrix)"},
        {"source": "in", "signal": "2output(Matrix)", "sink": "snr", "slot": "1input(Matrix)"},
        {"source": "mean", "signal": "2output(Matrix)", "sink": "saveMean", "slot": "1input(Matrix)"},
        {"source": "minus", "signal": "2output(Matrix)", "sink": "saveResiduals", "slot": "1input(Matrix)"},
        {"source": "snr", "signal": "2output(Matrix)", "sink": "export", "slot": "1input(Matrix)"}]})JSON");
    const QStringList args = {"run", project() + "/graph.json", "--cache", dir.path() + "/cache"};
    const Result first = sgraph(args);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();

    // Group x holds rows 0 and 2, whose mean offset is (0 + 2) / 2 = 1. Group y holds rows 1 and
    // 3, with a mean offset of 2. That gives two mean rows, and the shot mean of y is 2.
    const Matrix mean = DataFile::open(project() + "/results/mean.qvi", DataFile::Read);
    ASSERT_EQ(mean->samples(), 2u);
    std::vector<float> x(8), y(8);
    for (int c = 0; c < 8; ++c) {
        x[c] = spectrum[c] + 1;  // rows 0 and 2
        y[c] = spectrum[c] + 2;  // rows 1 and 3
    }
    EXPECT_EQ(testsupport::readRow(mean, 0), x);
    EXPECT_EQ(testsupport::readRow(mean, 1), y);
    EXPECT_EQ(cell(mean, 0, "group"), "x");
    EXPECT_EQ(cell(mean, 1, "group"), "y");
    EXPECT_EQ(cell(mean, 1, "shot_MEAN").toDouble(), 2.0);
    EXPECT_EQ(cell(mean, 1, "shot_COUNT").toInt(), 2);

    const Matrix residuals = DataFile::open(project() + "/results/residuals.qvi", DataFile::Read);
    ASSERT_EQ(residuals->samples(), 4u);
    // The residuals pair rows with the mean rows by position, not by group. Row 0 takes mean row 0
    // and gets 0 - 1 = -1. Row 1 takes mean row 1 and gets 1 - 2 = -1. Row 2 wraps to mean row 0
    // and gets 2 - 1 = +1. Row 3 takes mean row 1 and gets 3 - 2 = +1.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(testsupport::readRow(residuals, r), std::vector<float>(8, r < 2 ? -1.f : 1.f))
            << r;
    EXPECT_EQ(cell(residuals, 3, "group"), "y");  // the left operand's metadata

    // The SNR column of the exported metadata, one line per spectrum.
    const QStringList lines =
        QString::fromUtf8(testsupport::readFile(project() + "/results/snr.csv"))
            .split('\n', Qt::SkipEmptyParts);
    // One header line plus one line per spectrum; fields are separated by ';'.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    const int column = lines[0].split(';').indexOf("\"SNR\"");  // quoted names
    ASSERT_GE(column, 0) << lines[0].toStdString();
    // The row offset cancels, so every spectrum has the same SNR: peak 70 minus the mean of 10,
    // 12, 8 and 11 (which is 10.25), divided by their sample standard deviation, the square root
    // of 8.75 / 3.
    const double snr = (70 - 10.25) / std::sqrt(8.75 / 3);
    for (int r = 1; r <= 4; ++r)
        EXPECT_NEAR(lines[r].split(';').value(column).toDouble(), snr, 1e-6 * snr) << r;

    // The second run uses the same arguments and cache, so each processing node must report a
    // cached result on stderr.
    const Result second = sgraph(args);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    for (const char* id : {"mean", "minus", "snr"})
        EXPECT_TRUE(second.err.contains(QRegExp(QString(id) + "\\s+done\\s+[0-9.]+ s\\s+cached")))
            << id << "\n"
            << second.err.toStdString();
}

// A wrong interval reaches the user as one error line naming the node; nothing is saved.
TEST_F(ArithmeticsHost, SmallBackgroundIsReported) {
    // Four wavelengths, 500 to 503, so the background interval 499.5 to 501 covers only two of
    // them.
    testsupport::makeDataset(project() + "/spectra.qvi", {500, 501, 502, 503}, 2,
                             [](int r, int c) { return float(r + c); });
    testsupport::writeFile(project() + "/graph.json", R"JSON({"version": 1, "nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
        {"id": "snr", "class": "SNRNode",
         "config": {"range": "501.50:503.00:peak;499.50:501.00:background;"}},
        {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/snr"}}],
      "connections": [
        {"source": "in", "signal": "2output(Matrix)", "sink": "snr", "slot": "1input(Matrix)"},
        {"source": "snr", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"}]})JSON");
    // --quiet is passed, and the error line is expected exactly once in stderr.
    const Result result =
        sgraph({"run", project() + "/graph.json", "--cache", dir.path() + "/cache", "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.count("snr: error: The background interval (499.5 to 501 nm) covers 2 "
                               "sample(s)"),
              1)
        << result.err.toStdString();
    // The failing node stops the run before the save node writes anything.
    EXPECT_FALSE(QFile::exists(project() + "/results/snr.qvi"));
}

// An interval that lies beyond the spectrum is named as such, with the axis range.
TEST_F(ArithmeticsHost, IntervalOutsideTheSpectrumIsNamed) {
    // The spectrum spans 500 to 503 nm, while the background interval asks for 600 to 610.
    testsupport::makeDataset(project() + "/spectra.qvi", {500, 501, 502, 503}, 2,
                             [](int r, int c) { return float(r + c); });
    testsupport::writeFile(project() + "/graph.json", R"JSON({"version": 1, "nodes": [
        {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
        {"id": "snr", "class": "SNRNode",
         "config": {"range": "501.50:503.00:peak;600.00:610.00:background;"}},
        {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/snr"}}],
      "connections": [
        {"source": "in", "signal": "2output(Matrix)", "sink": "snr", "slot": "1input(Matrix)"},
        {"source": "snr", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"}]})JSON");
    const Result result =
        sgraph({"run", project() + "/graph.json", "--cache", dir.path() + "/cache", "--quiet"});
    EXPECT_EQ(result.status, 1);
    // The message must give both the interval and the axis range.
    EXPECT_EQ(result.err.count("snr: error: The background interval (600 to 610 nm) lies outside "
                               "the wavelength range (500 to 503 nm) of "),
              1)
        << result.err.toStdString();
    // The out-of-range message is expected in place of the sample-count message, not in addition
    // to it.
    EXPECT_FALSE(result.err.contains("sample(s)")) << result.err.toStdString();
    EXPECT_FALSE(QFile::exists(project() + "/results/snr.qvi"));
}
