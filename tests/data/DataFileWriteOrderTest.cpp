#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "data/DataFile.h"
#include "support/TestSupport.h"

// Writers are helped by faulting pages in ahead of the rows they map; rows written in
// any order must still land where they belong, in every mapping window.
TEST(DataFile, RowsWrittenInAnyOrderReadBack) {
    QTemporaryDir dir;
    const quint64 width = 100000;  // 400 kB rows: 120 rows span two windows
    const quint64 rows = 120;
    auto value = [](quint64 r, quint64 c) { return float(r * 1000 + c % 97); };
    {
        Matrix m = DataFile::open(dir.path() + "/order", DataFile::Update);
        m->setWavelengths(width);
        m->setSamples(rows);
        std::vector<quint64> order;
        for (quint64 r = rows - 1; r < rows; r -= 2)  // odd rows, last first
            order.push_back(r);
        for (quint64 r = 0; r < rows; r += 6)  // even rows in forward jumps
            order.push_back(r);
        for (quint64 r = 2; r < rows; r += 2)
            if (r % 6 != 0)
                order.push_back(r);
        ASSERT_EQ(order.size(), rows);
        for (quint64 r : order) {
            float* row = m->mapRow(0, r);
            for (quint64 c = 0; c < width; ++c)
                row[c] = value(r, c);
            m->unmap(row);
        }
        m->flush(true);
    }
    Matrix m = DataFile::open(dir.path() + "/order", DataFile::Read);
    for (quint64 r = 0; r < rows; ++r) {
        const std::vector<float> row = testsupport::readRow(m, r);
        for (quint64 c : {quint64(0), width / 2, width - 1})
            ASSERT_EQ(row[c], value(r, c)) << "row " << r << " sample " << c;
    }
}

namespace {

std::vector<float> fileRow(const QString& dataFile, quint64 width, quint64 row) {
    const QByteArray bytes = testsupport::readFile(dataFile);
    std::vector<float> values(width);
    const qint64 offset = qint64((row + 1) * width * 4);
    if (bytes.size() >= offset + qint64(width * 4))
        std::memcpy(values.data(), bytes.constData() + offset, width * 4);
    return values;
}

}  // namespace

// New rows are kept in memory and written in blocks; whatever view a caller takes next,
// and whoever reads the file after a flush, sees what was written so far.
TEST(DataFile, StagedRowsAreSeenByEveryLaterView) {
    QTemporaryDir dir;
    const quint64 width = 50000;  // 200 kB rows: 20 rows to a staged block
    const quint64 rows = 80;
    Matrix m = DataFile::open(dir.path() + "/staged", DataFile::Update);
    m->setWavelengths(width);
    m->setSamples(rows);

    float* first = m->mapRow(0, 3);
    EXPECT_EQ(first[0], 0.0f);  // an unwritten row reads as the file: zeros
    EXPECT_EQ(first[width - 1], 0.0f);
    for (quint64 c = 0; c < width; ++c)
        first[c] = float(c);
    m->unmap(first);
    // The same row again: accumulating into an output row works.
    float* again = m->mapRow(0, 3);
    EXPECT_EQ(again[width - 1], float(width - 1));
    again[0] = 42.0f;
    m->unmap(again);
    // A partial view of a staged row writes its block out first and maps the file.
    float* part = m->mapRow(10, 3, 5);
    EXPECT_EQ(part[0], 10.0f);
    part[1] = -1.0f;
    m->unmap(part);
    float* whole = m->mapRow(0, 3);  // from the file now, with both changes
    EXPECT_EQ(whole[0], 42.0f);
    EXPECT_EQ(whole[11], -1.0f);
    m->unmap(whole);

    // A view still out at a flush: what it writes later reaches the file at its release.
    float* open = m->mapRow(0, 30);
    open[0] = 1.0f;
    m->flush(true);
    EXPECT_EQ(fileRow(m->dataFileName(), width, 30)[0], 1.0f);
    open[1] = 2.0f;
    m->unmap(open);
    m->flush(true);
    EXPECT_EQ(fileRow(m->dataFileName(), width, 30)[1], 2.0f);

    // A multi-row view over staged rows.
    for (quint64 r = 40; r < 43; ++r) {
        float* row = m->mapRow(0, r);
        row[7] = float(r);
        m->unmap(row);
    }
    float* block = m->mapRow(0, 40, 3 * width);
    EXPECT_EQ(block[7], 40.0f);
    EXPECT_EQ(block[2 * width + 7], 42.0f);
    m->unmap(block);
    EXPECT_EQ(m->liveViewCount(), 0);

    // Copies read the source's staged rows too.
    Matrix copy = DataFile::open(dir.path() + "/copy", DataFile::Update);
    copy->setWavelengths(width);
    copy->setSamples(rows);
    float* late = m->mapRow(0, 65);  // a block of its own, still staged
    late[5] = 5.0f;
    m->unmap(late);
    copy->copySpectra(*m, 64, 2);
    EXPECT_EQ(testsupport::readRow(copy, 65)[5], 5.0f);
    // ... and staged rows of the target do not overwrite copied ones later.
    float* staged = copy->mapRow(0, 66);
    staged[0] = 9.0f;
    copy->unmap(staged);
    copy->copySpectra(*m, 66, 1);
    copy->flush(true);
    EXPECT_EQ(fileRow(copy->dataFileName(), width, 66)[0], 0.0f);
    EXPECT_EQ(fileRow(copy->dataFileName(), width, 65)[5], 5.0f);
}

// A failed producer's staged rows never reach the file.
TEST(DataFile, DiscardedRowsAreNotWritten) {
    QTemporaryDir dir;
    const quint64 width = 1000;
    QString data;
    {
        Matrix m = DataFile::open(dir.path() + "/failed", DataFile::Update);
        m->setWavelengths(width);
        m->setSamples(10);
        data = m->dataFileName();
        float* row = m->mapRow(0, 2);
        row[0] = 7.0f;
        m->unmap(row);
        float* held = m->mapRow(0, 4);
        held[0] = 8.0f;
        m->discard();
        m->unmap(held);
    }
    EXPECT_EQ(fileRow(data, width, 2)[0], 0.0f);
    EXPECT_EQ(fileRow(data, width, 4)[0], 0.0f);
}

// A block is written by the thread that released its last row, without the dataset's
// lock; a reader of one of its rows meanwhile waits for that write instead of reading
// the file before it. Two writers fill rows in turn while a reader reads back every row
// as soon as it was released.
TEST(DataFile, RowsOfABlockBeingWrittenAreReadAfterTheWrite) {
    QTemporaryDir dir;
    const quint64 width = 16384;  // 64 kB rows, 64 rows per written block
    const quint64 rows = 1024;
    Matrix m = DataFile::open(dir.path() + "/concurrent", DataFile::Update);
    m->setWavelengths(width);
    m->setSamples(rows);
    std::atomic<quint64> next{0};
    std::vector<std::atomic<bool>> released(rows);
    const auto writer = [&] {
        for (quint64 r; (r = next.fetch_add(1)) < rows;) {
            float* row = m->mapRow(0, r);
            std::fill(row, row + width, float(r + 1));
            m->unmap(row);
            released[r] = true;
        }
    };
    quint64 wrong = 0;
    std::thread first(writer), second(writer);
    for (quint64 r = 0; r < rows; ++r) {
        while (!released[r])
            std::this_thread::yield();
        const float* row = m->mapRow(0, r);
        if (row[0] != float(r + 1) || row[width - 1] != float(r + 1))
            ++wrong;
        m->unmap(const_cast<float*>(row));
    }
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0u);
    m->flush(true);
    for (quint64 r : {quint64(0), quint64(63), quint64(64), rows - 1})
        EXPECT_EQ(testsupport::readRow(m, r)[width / 2], float(r + 1)) << "row " << r;
}
