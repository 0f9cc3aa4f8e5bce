#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

// 4 spectra of 3 values, value 10 r + c, over 500 .. 502 nm.
Matrix source(const QString& folder) {
    return testsupport::makeDataset(folder + "/source", {500, 501, 502}, 4,
                                    [](int r, int c) { return float(10 * r + c); });
}

// A dataset of the same shape whose spectra are all -1.
Matrix target(const QString& folder, quint64 rows = 4) {
    return testsupport::makeDataset(folder + "/target", {600, 601, 602}, int(rows),
                                    [](int, int) { return -1.0f; });
}

void expectCopied(const Matrix& from, const Matrix& to) {
    EXPECT_EQ(testsupport::readRow(to, 0), std::vector<float>(3, -1.0f));
    for (quint64 r = 1; r < 3; ++r)
        EXPECT_EQ(testsupport::readRow(to, r), testsupport::readRow(from, r)) << r;
    EXPECT_EQ(testsupport::readRow(to, 3), std::vector<float>(3, -1.0f));
    EXPECT_EQ(to->calibration()[0], 600.0f);  // the calibration row is not a spectrum
}

}  // namespace

TEST(CopySpectra, CopiesTheRowsAsked) {
    QTemporaryDir dir;
    const Matrix from = source(dir.path());
    const Matrix to = target(dir.path());
    to->copySpectra(*from, 1, 2);
    expectCopied(from, to);
    to->copySpectra(*from, 4, 0);  // nothing, at the end
}

// Between file systems the in-kernel copy may refuse; reading and writing takes over.
TEST(CopySpectra, AcrossFileSystems) {
    QTemporaryDir shared(QStringLiteral("/dev/shm/sgraph-copy-XXXXXX"));
    if (!shared.isValid())
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir dir;
    const Matrix from = source(shared.path());
    const Matrix to = target(dir.path());
    to->copySpectra(*from, 1, 2);
    expectCopied(from, to);
}

TEST(CopySpectra, RefusesWhatDoesNotFit) {
    QTemporaryDir dir;
    const Matrix from = source(dir.path());
    const Matrix to = target(dir.path());
    const Matrix shorter = testsupport::makeDataset(dir.path() + "/short", {1, 2, 3}, 2,
                                                    [](int, int) { return 0.0f; });
    const Matrix narrow =
        testsupport::makeDataset(dir.path() + "/narrow", {1, 2}, 4, [](int, int) { return 0.0f; });
    const Matrix readOnly = DataFile::open(dir.path() + "/target.qvi", DataFile::Read);
    EXPECT_THROW(to->copySpectra(*from, 3, 2), std::runtime_error);
    EXPECT_THROW(shorter->copySpectra(*from, 0, 4), std::runtime_error);
    EXPECT_THROW(narrow->copySpectra(*from, 0, 1), std::runtime_error);
    EXPECT_THROW(readOnly->copySpectra(*from, 0, 1), std::runtime_error);
    EXPECT_EQ(testsupport::readRow(to, 3), std::vector<float>(3, -1.0f));
}
