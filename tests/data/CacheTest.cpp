#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <cmath>
#include <atomic>
#include <csignal>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/DIContainer.h"
#include "common/Services.h"
#include "data/DataFile.h"
#include "data/DatasetCopy.h"
#include "data/Datalink.h"
#include "data/MatrixCache.h"
#include "core/Exceptions.h"
#include "support/TestSupport.h"

namespace {

struct CacheFixture {
    QTemporaryDir dir;
    QString cacheDir() const { return dir.path() + "/cache"; }
    Matrix input(const QString& name, float value = 1.f) {
        return testsupport::makeDataset(dir.path() + "/" + name, {1, 2, 3}, 2,
                                        [value](int, int) { return value; });
    }
    // A producer that writes 2x3 values of `value` and counts its calls.
    MatrixCache::Producer producer(int& calls, float value = 5.f) {
        return [&calls, value](Matrix out) {
            ++calls;
            out->setWavelengths(3);
            out->setSamples(2);
            for (int r = 0; r < 2; ++r) {
                float* row = out->mapRow(0, r);
                std::fill(row, row + 3, value);
                out->unmap(row);
            }
        };
    }
};

void touchLater(const QString& path, int seconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(seconds),
                                 QFileDevice::FileModificationTime));
}

int cachedFiles(const QString& dir) {
    return QDir(dir).entryList({"*.qvi"}, QDir::Files).size();
}

}  // namespace

TEST(MatrixCache, HitStaleAndHitAgain) {
    CacheFixture f;
    MatrixCache cache;
    cache.setDirectory(f.cacheDir());
    Matrix in = f.input("in");
    int calls = 0;
    Matrix first = cache.get(in, "Op:1", f.producer(calls));
    EXPECT_FALSE(MatrixCache::lastWasHit());
    Matrix second = cache.get(in, "Op:1", f.producer(calls));
    EXPECT_TRUE(MatrixCache::lastWasHit());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(second->metaFileName(), first->metaFileName());
    EXPECT_EQ(second->mode(), DataFile::Read);
    EXPECT_EQ(testsupport::readRow(second, 1), std::vector<float>({5, 5, 5}));
    cache.get(in, "Op:2", f.producer(calls));  // another key
    EXPECT_EQ(calls, 2);

    // A newer input makes the entry stale; the request after the recomputation hits.
    touchLater(in->dataFileName(), 5);
    first.reset();
    second.reset();
    cache.get(in, "Op:1", f.producer(calls));
    EXPECT_EQ(calls, 3);
    cache.get(in, "Op:1", f.producer(calls));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(MatrixCache::lastWasHit());
    EXPECT_EQ(cache.entryCount(), 2);
    EXPECT_EQ(cachedFiles(f.cacheDir()), 2);  // the stale dataset was removed
}

// A fresh result holds its metadata as a later run reads it from the cache: whole numbers
// as integers (the file cannot tell 3.0 from 3), other numbers as doubles, -0 as it was.
// Otherwise an export of the fresh result ("3.000000") and of the served one ("3") differ.
TEST(MatrixCache, FreshResultHoldsWholeNumbersAsServedFromTheCache) {
    CacheFixture f;
    MatrixCache cache;
    cache.setDirectory(f.cacheDir());
    Matrix in = f.input("in");
    int calls = 0;
    const auto base = f.producer(calls);
    const auto producer = [&base](Matrix out) {
        base(out);
        out->cell(0, "whole") = 3.0;
        out->cell(0, "half") = 2.5;
        out->cell(0, "huge") = 1e300;
        out->cell(0, "negativeZero") = -0.0;
    };
    const Matrix fresh = cache.get(in, "Whole", producer);
    const Matrix served = cache.get(in, "Whole", producer);
    ASSERT_TRUE(MatrixCache::lastWasHit());
    for (const char* column : {"whole", "half", "huge"}) {
        SCOPED_TRACE(column);
        EXPECT_EQ(fresh->cell(0, column).userType(), served->cell(0, column).userType());
        EXPECT_EQ(fresh->cell(0, column).toDouble(), served->cell(0, column).toDouble());
    }
    EXPECT_EQ(fresh->cell(0, "whole").userType(), QMetaType::LongLong);
    EXPECT_EQ(fresh->cell(0, "half").userType(), QMetaType::Double);
    EXPECT_TRUE(std::signbit(fresh->cell(0, "negativeZero").toDouble()));
}

TEST(MatrixCache, SourcesComparedAsSortedListsAndDeletedSourceIsStale) {
    CacheFixture f;
    MatrixCache cache;
    cache.setDirectory(f.cacheDir());
    Matrix a = f.input("a"), b = f.input("b");
    int calls = 0;
    cache.get(QList<Matrix>{a, b}, "Merge", f.producer(calls));
    cache.get(QList<Matrix>{b, a}, "Merge", f.producer(calls));
    EXPECT_EQ(calls, 1);
    cache.get(QList<Matrix>{a}, "Merge", f.producer(calls));
    EXPECT_EQ(calls, 2);
    const QString bPath = b->metaFileName();
    b.reset();
    QFile::remove(bPath);
    Matrix bAgain = f.input("b");
    touchLater(bAgain->metaFileName(), -3600);  // even an older file: it was replaced
    QFile::remove(bAgain->metaFileName());
    cache.get(QList<Matrix>{a, bAgain}, "Merge", f.producer(calls));
    EXPECT_EQ(calls, 3);
}

TEST(MatrixCache, IndexRebuiltAfterRestartAndRecordForm) {
    CacheFixture f;
    Matrix in = f.input("in");
    int calls = 0;
    QString path;
    {
        MatrixCache cache;
        cache.setDirectory(f.cacheDir());
        path =
            cache.get(in, QVariantMap{{"node", "X"}, {"w", 3}}, f.producer(calls))->metaFileName();
    }
    const QJsonObject record =
        QJsonDocument::fromJson(testsupport::readFile(path)).object()["cached"].toObject();
    EXPECT_EQ(record["op"].toObject()["node"].toString(), "X");
    EXPECT_EQ(record["sources"].toArray().size(), 2);
    EXPECT_EQ(record["sources"].toArray()[0].toObject()["filename"].toString(), in->metaFileName());
    EXPECT_TRUE(record["sources"].toArray()[0].toObject()["mtime"].isDouble());
    EXPECT_EQ(QFileInfo(path).fileName().size(), 12);
    EXPECT_TRUE(QFileInfo(path).completeBaseName().contains(QRegExp("^[A-Y]{8}$")));

    MatrixCache restarted;
    restarted.setDirectory(f.cacheDir());
    EXPECT_EQ(restarted.entryCount(), 1);
    Matrix hit = restarted.get(in, QVariantMap{{"node", "X"}, {"w", 3}}, f.producer(calls));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hit->metaFileName(), path);
}

TEST(MatrixCache, FailedProducerLeavesNothing) {
    CacheFixture f;
    MatrixCache cache;
    cache.setDirectory(f.cacheDir());
    Matrix in = f.input("in");
    EXPECT_THROW(cache.get(in, "Op",
                           [](Matrix out) {
                               out->setWavelengths(3);
                               out->setSamples(1);
                               throw libsgraph::ErrorException("producer failed");
                           }),
                 libsgraph::ErrorException);
    EXPECT_EQ(cachedFiles(f.cacheDir()), 0);
    EXPECT_TRUE(QDir(f.cacheDir()).entryList({"*.qvd"}, QDir::Files).isEmpty());
    MatrixCache restarted;
    restarted.setDirectory(f.cacheDir());
    EXPECT_EQ(restarted.entryCount(), 0);
}

TEST(MatrixCache, ProducerKilledMidRunIsNotServed) {
    CacheFixture f;
    Matrix in = f.input("in");
    in->metadata()["cached"] = QVariantMap{{"op", "Upstream"}, {"sources", QVariantList{}}};
    in->flush(true);  // an input that is itself a cached result
    const QString marker = f.dir.path() + "/started";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MatrixCache cache;
        cache.setDirectory(f.cacheDir());
        cache.get(in, "Op", [&](Matrix out) {
            mergeMetadata(out->metadata(), in->metadata());
            out->setWavelengths(3);
            out->setSamples(2);
            out->flush(true);
            QFile(marker).open(QIODevice::WriteOnly);
            for (;;)
                pause();
        });
        _exit(0);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(marker); }, 10000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    MatrixCache restarted;
    restarted.setDirectory(f.cacheDir());
    EXPECT_EQ(restarted.entryCount(), 0);
    int calls = 0;
    restarted.get(in, "Op", f.producer(calls));
    EXPECT_EQ(calls, 1);
}

// Files of a producer that died stay while their lock says a producer may still write
// them, and go at the next scan once it is dead. Finished entries, the cache's own
// names with a record and files of other names stay.
TEST(MatrixCache, FilesOfKilledProducersAreRemovedOnceUnlocked) {
    CacheFixture f;
    Matrix in = f.input("in");
    int calls = 0;
    {
        MatrixCache cache;
        cache.setDirectory(f.cacheDir());
        cache.get(in, "Kept", f.producer(calls));
    }
    // Someone else's unfinished-looking dataset in the shared folder is not ours.
    testsupport::makeDataset(f.cacheDir() + "/mine.qvi", {1}, 1, [](int, int) { return 0.f; });
    const QString marker = f.dir.path() + "/started";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MatrixCache cache;
        cache.setDirectory(f.cacheDir());
        cache.get(in, "Op", [&](Matrix out) {
            out->setWavelengths(3);
            out->setSamples(2);
            QFile(marker).open(QIODevice::WriteOnly);
            for (;;)
                pause();
        });
        _exit(0);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(marker); }, 10000));
    const auto files = [&] {
        return QDir(f.cacheDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    };
    ASSERT_EQ(files().size(), 6);
    {
        MatrixCache scan;  // the producer is alive: its files stay
        scan.setDirectory(f.cacheDir());
        EXPECT_EQ(files().size(), 6);
        EXPECT_EQ(scan.entryCount(), 1);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    MatrixCache restarted;
    restarted.setDirectory(f.cacheDir());
    EXPECT_EQ(files().size(), 4) << files().join(" ").toStdString();
    EXPECT_TRUE(files().contains("mine.qvi"));
    EXPECT_EQ(restarted.entryCount(), 1);
    restarted.get(in, "Kept", f.producer(calls));
    EXPECT_EQ(calls, 1);
}

// A failed producer's state is never written, also not by a handle that outlives the
// request: a dataset sized after a corrupt input would write one metadata row per
// declared spectrum.
TEST(MatrixCache, FailedProducerNeverWritesItsState) {
    CacheFixture f;
    MatrixCache cache;
    cache.setDirectory(f.cacheDir());
    Matrix in = f.input("in");
    Matrix kept;
    EXPECT_THROW(cache.get(in, "Op",
                           [&](Matrix out) {
                               kept = out;
                               out->setWavelengths(1);
                               out->setSamples(200000);
                               throw std::runtime_error("input too short");
                           }),
                 std::runtime_error);
    kept->cell(0, "x") = 1;
    kept->flush();
    kept.reset();
    EXPECT_TRUE(QDir(f.cacheDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(MatrixCache, SeveralOutputsMissTogether) {
    CacheFixture f;
    MatrixCache cache;
    cache.setDirectory(f.cacheDir());
    Matrix in = f.input("in");
    int calls = 0;
    auto producer = [&calls](QList<Matrix> outs) {
        ++calls;
        for (Matrix& out : outs) {
            EXPECT_EQ(out->mode(), DataFile::Update);
            out->setWavelengths(1);
        }
    };
    QList<Matrix> first = cache.get(in, QVariantList{"pass", "rest"}, producer);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(calls, 1);
    cache.get(in, QVariantList{"pass", "rest"}, producer);
    EXPECT_EQ(calls, 1);
    // One key hits, the other misses: both are produced anew into writable datasets.
    QList<Matrix> mixed = cache.get(in, QVariantList{"pass", "other"}, producer);
    EXPECT_EQ(calls, 2);
    EXPECT_NE(mixed[0]->metaFileName(), first[0]->metaFileName());
}

namespace {
struct FakeSettings : Settings {
    QVariantMap values;
    std::function<void(const QVariant&)> callback;
    QString registeredKey, registeredName;
    void registerSetting(const QString& name, const QString& key, const QVariant& def,
                         std::function<void(const QVariant&)> onChange) override {
        registeredName = name;
        registeredKey = key;
        if (!values.contains(key))
            values[key] = def;
        callback = onChange;
    }
    QVariant value(const QString& key) const override { return values.value(key); }
};
}  // namespace

TEST(MatrixCache, DirectoryFromSettingsAndChangeCallback) {
    CacheFixture f;
    FakeSettings settings;
    settings.values["Cache/directory"] = f.cacheDir();
    DIContainer container;
    container.registerService<Settings>(&settings);
    MatrixCache cache(&container);
    Matrix in = f.input("in");
    int calls = 0;
    cache.get(in, "Op", f.producer(calls));
    EXPECT_EQ(settings.registeredName, "Cache directory");
    EXPECT_EQ(settings.registeredKey, "Cache/directory");
    EXPECT_EQ(cache.directory(), QDir(f.cacheDir()).absolutePath());
    settings.callback(f.dir.path() + "/elsewhere");
    EXPECT_EQ(cache.entryCount(), 0);
    cache.get(in, "Op", f.producer(calls));
    EXPECT_EQ(calls, 2);
}

// The producers of one run look up on several worker threads at once: none may search
// the index before the first reload has filled it (a miss would recompute and store a
// second copy).
TEST(MatrixCache, ConcurrentFirstLookupsAllHit) {
    CacheFixture f;
    Matrix in = f.input("in");
    const int ops = 120;  // a folder that takes a while to scan
    int calls = 0;
    {
        MatrixCache filling;
        filling.setDirectory(f.cacheDir());
        for (int op = 0; op < ops; ++op)
            filling.get(in, QString("Op %1").arg(op), f.producer(calls));
    }
    ASSERT_EQ(calls, ops);

    FakeSettings settings;
    settings.values["Cache/directory"] = f.cacheDir();
    DIContainer container;
    container.registerService<Settings>(&settings);
    MatrixCache cache(&container);
    std::atomic<bool> go{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> lookups;
    for (int t = 0; t < 6; ++t)
        lookups.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            cache.get(in, QString("Op %1").arg(ops - 1 - t), [&misses](Matrix out) {
                ++misses;
                out->setWavelengths(1);
                out->setSamples(1);
            });
        });
    go = true;
    for (std::thread& lookup : lookups)
        lookup.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(cachedFiles(f.cacheDir()), ops);
}

TEST(Datalink, RoundTripAndErrors) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/link.qvl";
    testsupport::writeFile(path, "{\"location\": \"/data/set.qvi\"}");
    Datalink link = Datalink::load(path);
    EXPECT_EQ(link.location, "/data/set.qvi");
    EXPECT_FALSE(link.exists());
    link.save(path);
    EXPECT_EQ(testsupport::readFile(path),
              QByteArray("{\n    \"location\": \"/data/set.qvi\"\n}\n"));
    testsupport::writeFile(path, "not json");
    EXPECT_TRUE(Datalink::load(path).location.isEmpty());
    try {
        Datalink::load(dir.path() + "/missing.qvl");
        FAIL();
    } catch (const libsgraph::ErrorException& e) {
        EXPECT_EQ(e.what(), "Can't open datalink file " + dir.path() +
                                "/missing.qvl: No such file or directory");
    }
    EXPECT_THROW(link.save(dir.path() + "/no/such/folder/link.qvl"), libsgraph::ErrorException);
    // A FIFO in place of the link is refused, not read for ever.
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.path() + "/pipe.qvl").constData(), 0600), 0);
    EXPECT_THROW(Datalink::load(dir.path() + "/pipe.qvl"), libsgraph::ErrorException);
}

namespace {
struct RecordingInteractor : IUserInteractor {
    QStringList messages;
    void showError(const QString& message, const QString& title) override {
        messages << title + ": " + message;
    }
};
}  // namespace

TEST(DatasetCopy, CheckCodesAndCopy) {
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/target");
    testsupport::makeDataset(dir.path() + "/src.v1", {1, 2}, 2,
                             [](int r, int c) { return float(r + c); });
    EXPECT_EQ(checkDatasetCopy("", dir.path()), SourceMissing);
    EXPECT_EQ(checkDatasetCopy(dir.path() + "/none.qvi", dir.path()), SourceMissing);
    // Base names stop at the first dot, so "src.v1.qvi" looks for "src.qvd".
    EXPECT_EQ(checkDatasetCopy(dir.path() + "/src.v1.qvi", dir.path() + "/target"),
              SourceDataMissing);
    testsupport::makeDataset(dir.path() + "/src", {1, 2}, 2,
                             [](int r, int c) { return float(r * 10 + c); });
    EXPECT_EQ(checkDatasetCopy(dir.path() + "/src.qvi", dir.path() + "/target"), CopyAllowed);
    testsupport::writeFile(dir.path() + "/target/src.qvl", "{}");
    EXPECT_EQ(checkDatasetCopy(dir.path() + "/src.qvi", dir.path() + "/target"), TargetExists);

    RecordingInteractor interactor;
    DatasetCopy copy({{dir.path() + "/missing.qvi", dir.path() + "/target/m.qvi"},
                      {dir.path() + "/src.qvi", dir.path() + "/target/copy.qvi"}},
                     &interactor);
    QStringList messages;
    QObject::connect(&copy, &DatasetCopy::message, [&](const QString& m) { messages << m; });
    copy.start();
    EXPECT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1], "Copying 2/2: " + dir.path() + "/src.qvi");
    EXPECT_EQ(interactor.messages,
              QStringList({"Error: File " + dir.path() + "/missing.qvi doesn't exists"}));
    Matrix copied = DataFile::open(dir.path() + "/target/copy.qvi", DataFile::Read);
    EXPECT_EQ(testsupport::readRow(copied, 1), std::vector<float>({10, 11}));
    EXPECT_FALSE(QFile::exists(dir.path() + "/target/m.qvi"));
}

// A copy stopped half-way leaves nothing under the target's name (and no temporary
// files): the project never holds a half dataset.
TEST(DatasetCopy, StoppedCopyLeavesNoTarget) {
    QTemporaryDir dir;
    testsupport::makeDataset(dir.path() + "/src", std::vector<float>(64, 1.0f), 200,
                             [](int r, int c) { return float(r + c); });
    QDir().mkpath(dir.path() + "/target");
    DatasetCopy copy({{dir.path() + "/src.qvi", dir.path() + "/target/copy.qvi"}}, nullptr);
    QObject::connect(
        &copy, &AlgorithmOperation::progressChanged, &copy,
        [&copy](double p) {
            if (p > 0.2)
                copy.stop();
        },
        Qt::DirectConnection);
    EXPECT_THROW(copy.start(), AlgorithmOperationStopped);
    EXPECT_EQ(QDir(dir.path() + "/target").entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Results appear under their final names only when complete; nothing hidden stays.
TEST(MatrixCache, ResultsArePublishedUnderFinalNames) {
    CacheFixture f;
    MatrixCache cache;
    cache.setDirectory(f.cacheDir());
    Matrix in = f.input("in");
    int calls = 0;
    QString seenWhileProducing;
    Matrix out = cache.get(in, "Op", [&](Matrix dataset) {
        f.producer(calls)(dataset);
        seenWhileProducing = QDir(f.cacheDir()).entryList({"*.qvi"}, QDir::Files).join(" ");
    });
    EXPECT_EQ(seenWhileProducing, "");  // a reader never sees a dataset being written
    const QStringList files = QDir(f.cacheDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(" ").toStdString();
    EXPECT_TRUE(QRegularExpression("^[A-Y]{8}\\.qvi$").match(files[1]).hasMatch());
    EXPECT_EQ(QFileInfo(out->metaFileName()).fileName(), files[1]);
    EXPECT_EQ(QFileInfo(out->dataFileName()).fileName(), files[0]);
    EXPECT_EQ(out->mode(), DataFile::Read);
    EXPECT_EQ(testsupport::readRow(out, 1), (std::vector<float>{5, 5, 5}));
}

// Two caches on one folder stand for two processes (or machines) sharing it: what one
// publishes after the other's scan is found by the other at its next miss.
TEST(MatrixCache, EntriesOfOtherProcessesAreFoundOnAMiss) {
    CacheFixture f;
    MatrixCache first, second;
    first.setDirectory(f.cacheDir());
    second.setDirectory(f.cacheDir());
    Matrix in = f.input("in");
    int calls = 0;
    const Matrix made = first.get(in, "Op", f.producer(calls));
    const Matrix found = second.get(in, "Op", f.producer(calls));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(found->metaFileName(), made->metaFileName());
    EXPECT_TRUE(MatrixCache::lastWasHit());
}

// Pending pairs of other machines: their producers' locks can not be seen here, so they
// stay until untouched for a day. A fresh published data file whose metadata file has
// not followed yet stays too.
TEST(MatrixCache, PendingFilesOfOtherMachinesStayUntilIdle) {
    CacheFixture f;
    QDir().mkpath(f.cacheDir());
    const QString fresh = f.cacheDir() + "/.ABCDEFGH.elsewhere.42.pending";
    const QString idle = f.cacheDir() + "/.BCDEFGHI.elsewhere.43.pending";
    const QString lone = f.cacheDir() + "/CDEFGHIJ.qvd";
    for (const QString& path : {fresh + ".qvi", fresh + ".qvd", idle + ".qvi", idle + ".qvd", lone})
        testsupport::writeFile(path, "x");
    for (const QString& path : {idle + ".qvi", idle + ".qvd"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                     QFileDevice::FileModificationTime));
    }
    MatrixCache cache;
    cache.setDirectory(f.cacheDir());
    const QStringList files = QDir(f.cacheDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(files, (QStringList{".ABCDEFGH.elsewhere.42.pending.qvd",
                                  ".ABCDEFGH.elsewhere.42.pending.qvi", "CDEFGHIJ.qvd"}));
}
