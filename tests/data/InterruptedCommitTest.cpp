#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "data/DataFile.h"
#include "data/FileSafety.h"
#include "data/PendingDataset.h"
#include "data/RowView.h"
#include "support/TestSupport.h"

// A save moves its data file into place before its metadata file. A kill between the
// two renames leaves the new data file under the target's name and the new metadata
// under its temporary name; readers must see the new dataset, never the old metadata
// over the new data, and the next writer into the folder completes the move.
namespace {

struct Saved {
    QByteArray meta;
    QByteArray data;
};

Saved save(const QString& path, int rows, int width, float base) {
    std::vector<float> calibration(static_cast<size_t>(width));
    for (int c = 0; c < width; ++c)
        calibration[size_t(c)] = 200.0f + float(c);
    testsupport::makeDataset(path, calibration, rows,
                             [base](int r, int c) { return base + float(r * 10 + c); });
    QString stem = path.left(path.size() - 4);
    return {testsupport::readFile(path), testsupport::readFile(stem + ".qvd")};
}

QStringList hiddenFiles(const QString& folder) {
    return QDir(folder).entryList(QStringList{".*"}, QDir::Files | QDir::Hidden);
}

}  // namespace

TEST(InterruptedCommit, ReadersSeeTheNewDatasetAndTheNextWriterCompletesIt) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/target.qvi";
    save(target, 3, 4, 0.0f);
    const Saved fresh = save(dir.path() + "/fresh.qvi", 5, 6, 1000.0f);

    // The state a kill between the two renames leaves.
    const QString temporaryMeta = dir.path() + "/.target.qwerty.part.qvi";
    filesafety::replaceFile(dir.path() + "/fresh.qvd", dir.path() + "/target.qvd");
    filesafety::replaceFile(dir.path() + "/fresh.qvi", temporaryMeta);

    {
        Matrix read = DataFile::open(target, DataFile::Read);
        EXPECT_EQ(read->samples(), 5u);
        EXPECT_EQ(read->wavelengths(), 6u);
        EXPECT_EQ(testsupport::readRow(read, 4)[5], 1045.0f);
        EXPECT_EQ(read->metaFileName(), QFileInfo(target).absoluteFilePath());
    }
    // Reading changed nothing.
    EXPECT_EQ(testsupport::readFile(temporaryMeta), fresh.meta);
    EXPECT_TRUE(QFile::exists(temporaryMeta));

    // The next writer into the folder moves the metadata into place.
    { PendingDataset other(dir.path() + "/other.qvi"); }
    EXPECT_EQ(testsupport::readFile(target), fresh.meta);
    EXPECT_EQ(testsupport::readFile(dir.path() + "/target.qvd"), fresh.data);
    EXPECT_TRUE(hiddenFiles(dir.path()).isEmpty())
        << hiddenFiles(dir.path()).join(' ').toStdString();
}

TEST(InterruptedCommit, OnlyALoneTemporaryOfTheSameDatasetCounts) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/a[1].qvi";
    const Saved old = save(target, 3, 4, 0.0f);
    const Saved other = save(dir.path() + "/other.qvi", 5, 6, 1000.0f);
    // A pair still being written (its data file beside it), a temporary of a dataset
    // whose name starts alike, and a name that is not a temporary one.
    testsupport::writeFile(dir.path() + "/.a[1].abcdef.part.qvi", other.meta);
    testsupport::writeFile(dir.path() + "/.a[1].abcdef.part.qvd", other.data);
    testsupport::writeFile(dir.path() + "/.a[1].x.ghijkl.part.qvi", other.meta);
    testsupport::writeFile(dir.path() + "/.a[1].part.qvi", other.meta);

    EXPECT_EQ(filesafety::committedMetadata(target), target);
    Matrix read = DataFile::open(target, DataFile::Read);
    EXPECT_EQ(read->samples(), 3u);
    EXPECT_EQ(read->wavelengths(), 4u);

    // Once the data file moved, the lone temporary is the one to read.
    ASSERT_TRUE(QFile::remove(dir.path() + "/.a[1].abcdef.part.qvd"));
    EXPECT_EQ(filesafety::committedMetadata(target), dir.path() + "/.a[1].abcdef.part.qvi");
    EXPECT_EQ(testsupport::readFile(target), old.meta);
}

namespace {

// Saves a 2 x 3 dataset whose every value and "writer" cell are `writer`, the way the
// save node does.
void saveAs(const QString& target, int writer) {
    PendingDataset pending(target);
    const Matrix& m = pending.dataset();
    m->setWavelengths(3);
    m->setSamples(2);
    float* axis = m->calibration();
    for (int c = 0; c < 3; ++c)
        axis[c] = 300.0f + float(c);
    for (quint64 r = 0; r < 2; ++r) {
        const RowView row(m, r);
        std::fill(row.values, row.values + 3, float(writer));
        m->cell(int(r), "writer") = writer;
    }
    pending.commit();
}

}  // namespace

// A writer between its two moves holds the target's lock: the sweep of another writer
// leaves its metadata alone (completing it would move it over the target while the
// writer still moves it itself); once nobody holds the lock, it is a dead writer's and
// the sweep completes it.
TEST(InterruptedCommit, TheSweepLeavesALiveWritersMovesAlone) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/target.qvi";
    const Saved old = save(target, 3, 4, 0.0f);
    const Saved fresh = save(dir.path() + "/fresh.qvi", 5, 6, 1000.0f);
    const QString temporaryMeta = dir.path() + "/.target.qwerty.part.qvi";
    filesafety::replaceFile(dir.path() + "/fresh.qvd", dir.path() + "/target.qvd");
    filesafety::replaceFile(dir.path() + "/fresh.qvi", temporaryMeta);

    filesafety::TargetLock writer(target);
    writer.acquire();
    { PendingDataset other(dir.path() + "/other.qvi"); }
    EXPECT_EQ(testsupport::readFile(temporaryMeta), fresh.meta);
    EXPECT_EQ(testsupport::readFile(target), old.meta);

    writer.release();
    { PendingDataset other(dir.path() + "/other.qvi"); }
    EXPECT_EQ(testsupport::readFile(target), fresh.meta);
    EXPECT_TRUE(hiddenFiles(dir.path()).isEmpty())
        << hiddenFiles(dir.path()).join(' ').toStdString();
}

// A writer that died between its moves after the next writer swept the folder: the next
// writer's commit drops that metadata, else readers would take it over the new pair.
TEST(InterruptedCommit, ACommitDropsADeadWritersMetadata) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/target.qvi";
    saveAs(target, 1);
    const QByteArray stale = testsupport::readFile(target);
    PendingDataset pending(target);
    testsupport::writeFile(dir.path() + "/.target.qwerty.part.qvi", stale);
    const Matrix& m = pending.dataset();
    m->setWavelengths(3);
    m->setSamples(1);
    m->cell(0, "writer") = 2;
    pending.commit();
    Matrix read = DataFile::open(target, DataFile::Read);
    EXPECT_EQ(read->samples(), 1u);
    EXPECT_EQ(read->table()->value(0, read->table()->columns().indexOf("writer")), 2);
    EXPECT_TRUE(hiddenFiles(dir.path()).isEmpty())
        << hiddenFiles(dir.path()).join(' ').toStdString();
}

// Concurrent saves of different content to one target: after every round the pair is
// one writer's (its data and its metadata), no save fails, and no lock or temporary file
// remains.
TEST(InterruptedCommit, ConcurrentSavesLeaveOneWritersPair) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/results/target.qvi";
    for (int round = 0; round < 30; ++round) {
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        for (int w = 1; w <= 4; ++w)
            writers.emplace_back([&, w] {
                try {
                    saveAs(target, w);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
            });
        for (std::thread& t : writers)
            t.join();
        ASSERT_EQ(failures, 0);
        Matrix read = DataFile::open(target, DataFile::Read);
        const QVariant writer = read->table()->value(1, read->table()->columns().indexOf("writer"));
        ASSERT_EQ(testsupport::readRow(read, 1), std::vector<float>(3, writer.toFloat()))
            << "round " << round;
        EXPECT_TRUE(hiddenFiles(dir.path() + "/results").isEmpty())
            << hiddenFiles(dir.path() + "/results").join(' ').toStdString();
    }
}
