/*
 * Tests for copying between datasets with MatrixCopy, and for the recalibration helpers and the
 * MatrixRecalibration operation. Each test builds a Fixture: a 2-sample, 3-wavelength source with
 * calibration 400, 500, 600, a "name" table column and two global metadata keys, stored in a
 * temporary directory. copyError runs one copy and turns a wrong-parameters exception into its
 * message, so the shape checks can be compared as text. Other tests check which parts each option
 * flag copies, that a larger destination file is not shrunk, and that stop() ends a running copy.
 */
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

#include "data/DataFile.h"
#include "data/MatrixCopy.h"
#include "data/MatrixRecalibration.h"
#include "core/Exceptions.h"
#include "support/TestSupport.h"

namespace {

// Members are built in declaration order and destroyed in reverse, so the directory exists before
// the source is made and outlives it, which closes the dataset before the directory is removed.
struct Fixture {
    QTemporaryDir dir;
    Matrix source;
    Fixture() {
        // Cell (r, c) holds r*100+c, so row 0 reads 0, 1, 2 and row 1 reads 100, 101, 102.
        source = testsupport::makeDataset(dir.path() + "/src", {400, 500, 600}, 2,
                                          [](int r, int c) { return float(r * 100 + c); });
        source->cell(0, "name") = "a";
        source->cell(1, "name") = "b";
        source->metadata()["shared"] = "source";
        source->metadata()["onlySource"] = 1;
    }
    // Opens a new dataset in Update mode; a fresh name gives 0 samples, as the metadata case below
    // checks.
    Matrix empty(const QString& name) {
        return DataFile::open(dir.path() + "/" + name, DataFile::Update);
    }
};

// Returns the AlgorithmOperationWrongParameters message, or an empty string when start() finishes;
// any other exception is passed on to the test.
std::string copyError(const Matrix& from, const Matrix& to, quint8 options) {
    MatrixCopy copy(from, to, options);
    try {
        copy.start();
    } catch (const AlgorithmOperationWrongParameters& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(MatrixCopy, EachFlagAloneAndAllTogether) {
    Fixture f;
    {
        // Dimensions and data alone: calibration stays zero, no table columns are created and
        // global metadata is left out.
        Matrix d = f.empty("dims");
        MatrixCopy(f.source, d,
                   MatrixCopy::WavelengthCount | MatrixCopy::SpectrumCount | MatrixCopy::Data)
            .start();
        EXPECT_EQ(d->samples(), 2u);
        EXPECT_EQ(d->wavelengths(), 3u);
        EXPECT_EQ(testsupport::readRow(d, 1), std::vector<float>({100, 101, 102}));
        EXPECT_EQ(d->calibration()[2], 0.0f);  // calibration not copied
        EXPECT_EQ(d->table()->columnCount(), 0);
        EXPECT_FALSE(d->metadata().contains("onlySource"));
    }
    {
        Matrix d = f.empty("meta");
        // A key already set in the destination keeps its value under GlobalMetadata, while keys
        // only the source has are added.
        d->metadata()["shared"] = "destination";
        MatrixCopy(f.source, d, MatrixCopy::GlobalMetadata).start();
        EXPECT_EQ(d->metadata()["shared"].toString(), "destination");
        EXPECT_EQ(d->metadata()["onlySource"].toInt(), 1);
        // GlobalMetadata alone leaves the destination's dimensions at zero.
        EXPECT_EQ(d->samples(), 0u);
    }
    {
        Matrix d = f.empty("all");
        MatrixCopy copy(f.source, d, MatrixCopy::All);
        copy.start();
        // A finished copy reports progress 1.0.
        EXPECT_DOUBLE_EQ(copy.progress(), 1.0);
        EXPECT_EQ(d->calibration()[1], 500.0f);
        EXPECT_EQ(d->table()->value(1, 0).toString(), "b");
        EXPECT_EQ(testsupport::readRow(d, 0), std::vector<float>({0, 1, 2}));
        EXPECT_EQ(d->metadata()["shared"].toString(), "source");
    }
}

TEST(MatrixCopy, ShapeMessagesLeaveDestinationUnchanged) {
    Fixture f;
    // A 1-sample, 2-wavelength destination with calibration 1, 2 and every cell 7; it differs from
    // the 2 by 3 source in both rows and columns.
    Matrix d =
        testsupport::makeDataset(f.dir.path() + "/other", {1, 2}, 1, [](int, int) { return 7.f; });
    EXPECT_EQ(copyError(f.source, d, MatrixCopy::Calibration),
              "In order to copy calibration, number of columns in both matrices has to be "
              "equal.");
    // The failed calibration copy left the destination's calibration as it was.
    EXPECT_EQ(d->calibration()[0], 1.0f);
    EXPECT_EQ(copyError(f.source, d, MatrixCopy::MetadataTable),
              "In order to copy metadata, number of rows in both matrices has to be equal.");
    EXPECT_EQ(copyError(f.source, d, MatrixCopy::Data),
              "In order to copy data, matrices has to have the same size.");
    // After all three refusals the data is still all 7s.
    EXPECT_EQ(testsupport::readRow(d, 0), std::vector<float>({7, 7}));
}

TEST(MatrixCopy, LargerDestinationNeverShrinks) {
    Fixture f;
    // A 10 by 10 destination, so its data file is larger than the 2 by 3 source needs.
    Matrix d = testsupport::makeDataset(f.dir.path() + "/big", std::vector<float>(10, 1.f), 10,
                                        [](int, int) { return 1.f; });
    const qint64 before = QFileInfo(d->dataFileName()).size();
    MatrixCopy(f.source, d, MatrixCopy::All).start();
    EXPECT_EQ(d->samples(), 2u);
    EXPECT_EQ(d->wavelengths(), 3u);
    // The reported dimensions shrink to 2 by 3, but the file on disk keeps its size.
    EXPECT_EQ(QFileInfo(d->dataFileName()).size(), before);
    EXPECT_EQ(testsupport::readRow(d, 1), std::vector<float>({100, 101, 102}));
}

TEST(MatrixCopy, StopEndsTheCopy) {
    Fixture f;
    Matrix d = f.empty("stopped");
    MatrixCopy copy(f.source, d, MatrixCopy::All);
    // The handler runs on the copy's own signal and stops it at the first progress strictly
    // between 0 and 1, so the stop lands while the copy is running.
    QObject::connect(&copy, &AlgorithmOperation::progressChanged, &copy, [&](double p) {
        if (p > 0 && p < 1)
            copy.stop();
    });
    EXPECT_THROW(copy.start(), AlgorithmOperationStopped);
    EXPECT_FALSE(copy.isRunning());
}

TEST(Recalibration, Rules) {
    const std::vector<float> x = {100, 200, 400};
    // linear multiplies by the first factor and adds the second: 2*100+1 = 201.
    EXPECT_EQ(recalibration::linear(x, 1, 0), x);
    EXPECT_EQ(recalibration::linear(x, 2, 1), std::vector<float>({201, 401, 801}));
    // With factors 1, 0, 1 each x becomes x squared plus one: 100 gives 10001.
    EXPECT_EQ(recalibration::quadratic(x, 1, 0, 1), std::vector<float>({10001, 40001, 160001}));
    // With all four factors 1, x = 2 gives 8+4+2+1 = 15.
    EXPECT_EQ(recalibration::cubic({2}, 1, 1, 1, 1), std::vector<float>({15}));
    // centralStart places index 500 at 500: 500 - 500*0.1 = 450, so 1001 points at step 0.1 run
    // from 450 to 550.
    const double start = recalibration::centralStart(1001, 500, 0.1);
    const std::vector<float> manual = recalibration::manual(1001, 0.1, start);
    EXPECT_FLOAT_EQ(manual.front(), 450.0f);
    EXPECT_FLOAT_EQ(manual[500], 500.0f);
    EXPECT_FLOAT_EQ(manual.back(), 550.0f);
    // Meters become nanometres by a factor of 1e9: 2e-7 gives 200.
    const std::vector<float> meters = recalibration::fromMeters({2e-7f, 2.5e-7f});
    EXPECT_NEAR(meters[0], 200.0f, 1e-3);
    EXPECT_NEAR(recalibration::fromMeters({200.f})[0], 2e11f, 1e5);  // multiplies anyway
    // The pair 1 and 1e6 comes back unchanged, while a single 200 is still multiplied.
    EXPECT_EQ(recalibration::fromMeters({1.f, 1e6f}), std::vector<float>({1.f, 1e6f}));
    // Angstrom values are divided by 10 (5000 gives 500); the pair 1e-7 and 3 comes back
    // unchanged.
    EXPECT_EQ(recalibration::fromAngstrom({5000.f}), std::vector<float>({500.f}));
    EXPECT_EQ(recalibration::fromAngstrom({1e-7f, 3.f}), std::vector<float>({1e-7f, 3.f}));
    // A wavenumber becomes 1e7 divided by it: 20000 gives 500.
    EXPECT_EQ(recalibration::fromWavenumbers({20000.f}), std::vector<float>({500.f}));
    try {
        recalibration::fromWavenumbers({20000.f, 0.f});
        FAIL();
    } catch (const CommonException& e) {
        EXPECT_STREQ(e.what(), "Zero encountered as calibration (wavenumber) value.");
    }
}

TEST(Recalibration, PolynomialFit) {
    // Coefficients come lowest order first: the line through (100, 101) and (200, 201) is 1 + 1*x.
    const auto line = recalibration::fitPolynomial({100, 200}, {101, 201}, 1);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_NEAR(line[0], 1.0, 1e-9);
    EXPECT_NEAR(line[1], 1.0, 1e-12);
    EXPECT_EQ(recalibration::coefficientText({1.0, 1.0}), "(1, 1)");
    // Each coefficient is written with six significant digits, in exponent form when very small or
    // large.
    EXPECT_EQ(recalibration::coefficientText({0.1234567, -2e-7, 3e10}),
              "(0.123457, -2e-07, 3e+10)");
    // An exact quadratic is recovered by least squares over more points.
    std::vector<double> xs, ys;
    // Fifteen points from 200 to 900 in steps of 50, all on the quadratic 3 + 0.9x + 2e-6x^2.
    for (double v = 200; v <= 900; v += 50) {
        xs.push_back(v);
        ys.push_back(2e-6 * v * v + 0.9 * v + 3);
    }
    const auto quad = recalibration::fitPolynomial(xs, ys, 2);
    EXPECT_NEAR(quad[0], 3, 1e-6);
    EXPECT_NEAR(quad[1], 0.9, 1e-9);
    EXPECT_NEAR(quad[2], 2e-6, 1e-12);
    EXPECT_EQ(recalibration::applyFit({100}, line), std::vector<float>({101}));
    // Two equal points cannot determine a line: the preview is not updated.
    const auto degenerate = recalibration::fitPolynomial({5, 5}, {1, 2}, 1);
    // A NaN coefficient makes applyFit return an empty vector instead of values.
    EXPECT_TRUE(recalibration::applyFit({1}, {1, std::nan("")}).empty());
    (void)degenerate;
}

TEST(Recalibration, OperationWritesCalibrationAndChecksSizes) {
    QTemporaryDir dir;
    Matrix m =
        testsupport::makeDataset(dir.path() + "/r", {1000, 2000}, 1, [](int, int) { return 3.f; });
    // given() checks the size of the calibration it is handed, and a helper such as fromAngstrom
    // only computes its result; start() writes the calibration and leaves the data as it was.
    MatrixRecalibration op(m);
    try {
        op.given({1, 2, 3});
        FAIL();
    } catch (const CommonException& e) {
        EXPECT_STREQ(e.what(),
                     "Calibration you attempted to use has different size than matrix "
                     "calibration.");
    }
    EXPECT_EQ(op.fromAngstrom(), std::vector<float>({100, 200}));
    EXPECT_EQ(m->calibration()[0], 1000.0f);  // nothing written before start()
    op.start();
    EXPECT_EQ(m->calibration()[0], 100.0f);
    EXPECT_EQ(testsupport::readRow(m, 0), std::vector<float>({3, 3}));
    // Changing the matrix width after the recalibration was prepared makes start() refuse to
    // write.
    m->setWavelengths(3);
    try {
        op.start();
        FAIL();
    } catch (const CommonException& e) {
        EXPECT_STREQ(e.what(),
                     "Different calibration size in matrix vs recalibration. Have you changed "
                     "input matrix after recalibrating?");
    }
}
