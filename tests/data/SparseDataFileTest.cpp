/*
 * Tests a disk-backed matrix opened with DataFile::open in Update mode. It checks that growSparse
 * raises the sample count without allocating disk blocks, and that writeValues stores a single
 * value or a short run at a row and column. It also checks that writes outside the dataset, or
 * into a matrix opened for reading, throw std::runtime_error. Each test works inside a
 * QTemporaryDir, so its files are removed afterwards. Values are read back through
 * testsupport::readRow. The last test flushes, drops the writer and reopens the meta file
 * read-only to see what reached disk.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {
// Returns the bytes really allocated for path, or -1 when stat fails. st_blocks counts 512-byte
// units, so a sparse file reports far less than its logical size.
qint64 allocatedBytes(const QString& path) {
    struct stat info {};
    if (stat(path.toLocal8Bit().constData(), &info) != 0)
        return -1;
    return qint64(info.st_blocks) * 512;
}
}  // namespace

TEST(SparseDataFile, GrowsWithoutBlocksAndWritesSingleValues) {
    QTemporaryDir dir;
    Matrix m = DataFile::open(dir.filePath("sparse.qvi"), DataFile::Update);
    constexpr quint64 width = 50000;  // 200 kB per spectrum
    m->setWavelengths(width);
    m->growSparse(100);
    EXPECT_EQ(m->samples(), 100u);
    // The expected logical size counts 101 rows rather than 100: 101 × 50000 × 4 = 20,200,000
    // bytes.
    EXPECT_EQ(m->dataFileSize(), 101u * width * 4);
    for (quint64 r = 0; r < 100; ++r) {
        const float value = float(r) + 0.5f;
        m->writeValues(r, (r * 37) % width, &value, 1);
    }
    // 100 values on their own pages, not 20 MB.
    EXPECT_LT(allocatedBytes(m->dataFileName()), qint64(2) << 20);
    const std::vector<float> row = testsupport::readRow(m, 42);
    EXPECT_EQ(row[(42 * 37) % width], 42.5f);
    float sum = 0;
    for (float v : row)
        sum += v;
    // The sum equals that single value, so every other entry of row 42 must read as zero.
    EXPECT_EQ(sum, 42.5f);
    const float pair[2] = {1.0f, 2.0f};
    // Writes two floats into columns width − 2 and width − 1, the longest run ending exactly at
    // the last column.
    m->writeValues(99, width - 2, pair, 2);
    EXPECT_EQ(testsupport::readRow(m, 99)[width - 1], 2.0f);
}

TEST(SparseDataFile, RowsBeyondTheSampleCountReadAsZeros) {
    QTemporaryDir dir;
    Matrix m = DataFile::open(dir.filePath("stale.qvi"), DataFile::Update);
    m->setWavelengths(4);
    m->setSamples(3);
    for (quint64 r = 0; r < 3; ++r) {
        const float values[4] = {7, 7, 7, 7};
        m->writeValues(r, 0, values, 4);
    }
    m->setSamples(1);  // the file keeps the old rows
    // Rows 1 and 2 still hold 7s in the file from before setSamples(1). The reads below require
    // growSparse to expose them as zeros.
    m->growSparse(3);
    EXPECT_EQ(testsupport::readRow(m, 0), (std::vector<float>{7, 7, 7, 7}));
    EXPECT_EQ(testsupport::readRow(m, 1), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(testsupport::readRow(m, 2), (std::vector<float>{0, 0, 0, 0}));
    m->growSparse(2);  // never shrinks
    EXPECT_EQ(m->samples(), 3u);
}

TEST(SparseDataFile, WritesOutsideTheDatasetOrIntoAReadOnlyOneAreErrors) {
    QTemporaryDir dir;
    Matrix m = DataFile::open(dir.filePath("bounds.qvi"), DataFile::Update);
    m->setWavelengths(3);
    m->growSparse(2);
    const float value = 1.0f;
    // Row 2 equals the sample count of 2, so it lies one past the last row.
    EXPECT_THROW(m->writeValues(2, 0, &value, 1), std::runtime_error);
    // Column 3 equals the width, so it is out of range.
    EXPECT_THROW(m->writeValues(0, 3, &value, 1), std::runtime_error);
    // A run starting at column 2 with count 2 ends one column past the end.
    EXPECT_THROW(m->writeValues(0, 2, &value, 2), std::runtime_error);
    m->writeValues(1, 2, &value, 1);
    // Flushes before the writer is released, so the reopened reader sees row 1 holding 0, 0, 1.
    m->flush(true);
    const QString path = m->metaFileName();
    m.reset();
    Matrix reader = DataFile::open(path, DataFile::Read);
    EXPECT_EQ(testsupport::readRow(reader, 1), (std::vector<float>{0, 0, 1}));
    EXPECT_THROW(reader->writeValues(0, 0, &value, 1), std::runtime_error);
    // Growing is refused in Read mode, just as writing is.
    EXPECT_THROW(reader->growSparse(5), std::runtime_error);
}
