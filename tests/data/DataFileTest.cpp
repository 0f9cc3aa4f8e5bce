#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/DataFile.h"
#include "support/TestSupport.h"

using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string openError(const QString& path, DataFile::Mode mode) {
    try {
        DataFile::open(path, mode);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(DataFile, BackslashPathWithoutExtension) {
    QTemporaryDir dir;
    const QString raw = QDir::toNativeSeparators(dir.path()).replace('/', '\\') + "\\data\\set";
    Matrix m = DataFile::open(raw, DataFile::Update);
    EXPECT_EQ(m->metaFileName(), dir.path() + "/data/set.qvi");
    EXPECT_EQ(m->dataFileName(), dir.path() + "/data/set.qvd");
    EXPECT_TRUE(QFileInfo(dir.path() + "/data").isDir());
}

TEST(DataFile, EmptyUpdateDatasetAndGrowth) {
    QTemporaryDir dir;
    Matrix m = DataFile::open(dir.path() + "/new", DataFile::Update);
    EXPECT_EQ(m->samples(), 0u);
    EXPECT_EQ(m->wavelengths(), 0u);
    EXPECT_TRUE(QFile::exists(dir.path() + "/new.qvi"));
    EXPECT_EQ(QFileInfo(dir.path() + "/new.qvd").size(), 0);
    m->setSamples(3);
    m->setWavelengths(4);
    EXPECT_EQ(QFileInfo(dir.path() + "/new.qvd").size(), 64);
    m->setSamples(1);  // never shrinks
    EXPECT_EQ(QFileInfo(dir.path() + "/new.qvd").size(), 64);
}

TEST(DataFile, DotsInFolderNames) {
    QTemporaryDir dir;
    Matrix m = DataFile::open(dir.path() + "/v1.2/run.3/spectra.qvi", DataFile::Update);
    EXPECT_EQ(m->dataFileName(), dir.path() + "/v1.2/run.3/spectra.qvd");
}

TEST(DataFile, MapRowOffsetsAndOutsideMessage) {
    QTemporaryDir dir;
    Matrix m = testsupport::makeDataset(dir.path() + "/m", {1, 2, 3, 4}, 3,
                                        [](int r, int c) { return float(r * 10 + c); });
    float* row2 = m->mapRow(0, 2);
    // Row 2 of the dataset is bytes 48..63 of the data file.
    const QByteArray bytes = readFile(m->dataFileName());
    EXPECT_EQ(std::memcmp(row2, bytes.constData() + 48, 16), 0);
    EXPECT_EQ(row2[3], 23.0f);
    m->unmap(row2);
    EXPECT_EQ(m->liveViewCount(), 0);
    try {
        m->mapRow(0, 3, 4);
        FAIL() << "mapping beyond the file must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Trying to map outside the matrix. There are only 16 numbers, but requested "
                     "for up to 20 numbers.");
    }
    // Partial views and unknown pointers.
    float* part = m->mapRow(2, 1, 2);
    EXPECT_EQ(part[0], 12.0f);
    EXPECT_EQ(part[1], 13.0f);
    float unrelated = 0;
    m->unmap(&unrelated);
    EXPECT_EQ(m->liveViewCount(), 1);
    m->unmap(part);
    EXPECT_THROW(m->mapRow(~0ull - 2, ~0ull - 5, 4), std::runtime_error);  // no wrap-around
}

TEST(DataFile, ViewsStayValidAcrossWindowsAndGrowth) {
    QTemporaryDir dir;
    // Rows of 3 MB so that views span several mapping windows.
    const int width = 3 << 18;
    std::vector<float> axis(width);
    for (int i = 0; i < width; ++i)
        axis[i] = float(i);
    Matrix m = testsupport::makeDataset(dir.path() + "/big", axis, 24,
                                        [](int r, int c) { return float(r + (c % 7)); });
    std::vector<float*> held;
    for (int r = 0; r < 24; ++r)
        held.push_back(m->mapRow(0, r));
    m->setSamples(40);  // grow while views are live
    for (int r = 24; r < 40; ++r) {
        float* row = m->mapRow(0, r);
        row[width - 1] = float(r);
        m->unmap(row);
    }
    for (int r = 0; r < 24; ++r) {
        EXPECT_EQ(held[r][0], float(r));
        EXPECT_EQ(held[r][width - 1], float(r + (width - 1) % 7));
        m->unmap(held[r]);
    }
    EXPECT_EQ(testsupport::readRow(m, 39)[width - 1], 39.0f);
    EXPECT_EQ(m->liveViewCount(), 0);
}

TEST(DataFile, FlushWritesOnlyOnChange) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/f.qvi";
    {
        Matrix m = testsupport::makeDataset(path, {500, 501}, 2, [](int, int) { return 1.0f; });
        m->cell(0, "name") = "a";
        m->metadata()["global"] = 5;
    }
    Matrix m = DataFile::open(path, DataFile::Update);
    // A sentinel shows whether a flush wrote the file.
    writeFile(path, "sentinel");
    m->flush();
    EXPECT_EQ(readFile(path), QByteArray("sentinel"));  // as opened: nothing written
    m->flush();
    EXPECT_EQ(readFile(path), QByteArray("sentinel"));
    m->cell(1, "name") = "b";
    m->flush();
    const QJsonObject object = QJsonDocument::fromJson(readFile(path)).object();
    EXPECT_EQ(object["data"].toArray()[1].toObject()["name"].toString(), "b");
    EXPECT_EQ(object["global"].toInt(), 5);
    writeFile(path, "sentinel");
    m->flush();
    EXPECT_EQ(readFile(path), QByteArray("sentinel"));
    m->flush(true);
    EXPECT_NE(readFile(path), QByteArray("sentinel"));
}

TEST(DataFile, ShortAndLongDataArrays) {
    QTemporaryDir dir;
    struct Case {
        int elements;
        int samples;
    } cases[] = {{1, 3}, {5, 2}};
    for (const Case& c : cases) {
        const QString path = dir.path() + QString("/d%1.qvi").arg(c.elements);
        QJsonArray data;
        for (int i = 0; i < c.elements; ++i)
            data.append(QJsonObject{{"i", i}});
        writeFile(path, QJsonDocument(
                            QJsonObject{{"samples", c.samples}, {"wavelengths", 1}, {"data", data}})
                            .toJson());
        writeFile(dir.path() + QString("/d%1.qvd").arg(c.elements),
                  QByteArray(4 * (c.samples + 1), '\0'));
        {
            Matrix m = DataFile::open(path, DataFile::Update);
            EXPECT_EQ(m->table()->rowCount(), c.elements);
            EXPECT_FALSE(m->metadata().contains("data"));
            EXPECT_EQ(m->metadata()["samples"].toInt(), c.samples);
        }
        const QJsonArray written =
            QJsonDocument::fromJson(readFile(path)).object()["data"].toArray();
        ASSERT_EQ(written.size(), c.samples);
        for (int i = 0; i < c.samples; ++i) {
            const QJsonValue v = written[i].toObject()["i"];
            if (i < c.elements) {
                EXPECT_EQ(v.toInt(), i);
            } else {
                EXPECT_TRUE(v.isNull());
            }
        }
    }
}

TEST(DataFile, CorruptFilesGiveMessagesAndStayUntouched) {
    struct Case {
        const char* label;
        QByteArray meta;
        int dataBytes;  // -1: no data file
        const char* message;
    } cases[] = {
        {"not json", "{samples: 1", 8, "Document is not valid: line 1, column 2: "},
        {"key twice", "{\"samples\": 1, \"wavelengths\": 2, \"samples\": 1}", 8,
         "Document is not valid: line 1, column 34: key \"samples\" given twice in one object"},
        {"not UTF-8", "{\"samples\": 1,\n \"wavelengths\": 2, \"x\": \"\xff\"}", 8,
         "Document is not valid: line 2, column 25: "},
        {"array", "[1, 2]", 8, "Document does not contain valid Object"},
        {"no dimensions", "{\"x\": 1}", 8, "Can not read number of samples and wavelenghts"},
        {"null dimension", "{\"samples\": null, \"wavelengths\": 1}", 8,
         "Can not read number of samples and wavelenghts"},
        {"negative", "{\"samples\": -1, \"wavelengths\": 2}", 8,
         "Invalid number of samples or wavelengths"},
        {"fractional", "{\"samples\": 1.5, \"wavelengths\": 2}", 8,
         "Invalid number of samples or wavelengths"},
        {"string", "{\"samples\": \"2\", \"wavelengths\": 2}", 8,
         "Invalid number of samples or wavelengths"},
        {"huge", "{\"samples\": 4e15, \"wavelengths\": 4e15}", 8,
         "Invalid number of samples or wavelengths"},
        {"overflowing", "{\"samples\": 9007199254740992, \"wavelengths\": 2048}", 8,
         "Invalid number of samples or wavelengths"},
        {"no data file", "{\"samples\": 1, \"wavelengths\": 1}", -1, "Cannot open data file"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.path() + "/bad.qvi";
        writeFile(path, c.meta);
        if (c.dataBytes >= 0)
            writeFile(dir.path() + "/bad.qvd", QByteArray(c.dataBytes, 'x'));
        const std::string message = openError(path, DataFile::Read);
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.label << ": " << message;
        EXPECT_EQ(readFile(path), c.meta) << c.label;
        if (c.dataBytes >= 0) {
            EXPECT_EQ(readFile(dir.path() + "/bad.qvd"), QByteArray(c.dataBytes, 'x'));
        }
    }
    QTemporaryDir dir;
    EXPECT_EQ(openError(dir.path() + "/missing", DataFile::Read), "File does not exists");
    // A truncated data file is refused at once, not when a row beyond its end is read.
    writeFile(dir.path() + "/short.qvi", "{\"samples\": 4, \"wavelengths\": 2}");
    writeFile(dir.path() + "/short.qvd", QByteArray(24, '\0'));
    EXPECT_EQ(openError(dir.path() + "/short.qvi", DataFile::Read),
              QString("Data file %1/short.qvd holds 24 bytes, but %1/short.qvi declares 4 "
                      "spectra of 2 wavelengths (40 bytes)")
                  .arg(dir.path())
                  .toStdString());
    // A longer data file is fine (files never shrink).
    writeFile(dir.path() + "/long.qvi", "{\"samples\": 1, \"wavelengths\": 2}");
    writeFile(dir.path() + "/long.qvd", QByteArray(40, '\0'));
    EXPECT_EQ(openError(dir.path() + "/long.qvi", DataFile::Read), "");
}

// What a hostile metadata file declares is checked before anything is sized after it:
// ten million spectra beside a tiny data file fail at once, in either mode.
TEST(DataFile, DeclaredSizeBeyondTheDataFileFailsAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/huge.qvi";
    const QByteArray meta = "{\"samples\": 10000000, \"wavelengths\": 5}";
    writeFile(path, meta);
    writeFile(dir.path() + "/huge.qvd", QByteArray(1536, '\0'));
    for (DataFile::Mode mode : {DataFile::Read, DataFile::Update}) {
        const std::string message = openError(path, mode);
        EXPECT_NE(message.find("declares 10000000 spectra of 5 wavelengths"), std::string::npos)
            << message;
    }
    EXPECT_EQ(readFile(path), meta);
    EXPECT_EQ(QFileInfo(dir.path() + "/huge.qvd").size(), 1536);
}

// Zero-width spectra need no data bytes: a bare count of them is refused (every later
// metadata write would be as long as it claims), one backed by metadata rows opens.
TEST(DataFile, ZeroWidthSpectraNeedTheirMetadataRows) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/flat.qvi";
    const QByteArray meta = "{\"samples\": 10000000, \"wavelengths\": 0, \"deta\": \"x\"}";
    writeFile(path, meta);
    writeFile(dir.path() + "/flat.qvd", QByteArray(4096, '\1'));
    for (DataFile::Mode mode : {DataFile::Read, DataFile::Update}) {
        const std::string message = openError(path, mode);
        EXPECT_NE(message.find("declares 10000000 spectra of 0 wavelengths but holds metadata "
                               "for 0"),
                  std::string::npos)
            << message;
    }
    EXPECT_EQ(readFile(path), meta);

    writeFile(path, "{\"samples\": 2, \"wavelengths\": 0, \"data\": [{\"a\": 1}, null]}");
    const Matrix backed = DataFile::open(path, DataFile::Read);
    EXPECT_EQ(backed->samples(), 2u);
    EXPECT_EQ(backed->wavelengths(), 0u);
}

// A "data" member that is not an array of objects is an error, not silently no metadata.
TEST(DataFile, WrongTypeOfPerSpectrumMetadataIsAnError) {
    const struct {
        const char* data;
        const char* message;
    } cases[] = {
        {"\"data\": \"x\"", "\"data\" must be an array of objects, not a string"},
        {"\"data\": {\"a\": 1}", "\"data\" must be an array of objects, not an object"},
        {"\"data\": 3", "\"data\" must be an array of objects, not a number"},
        {"\"data\": [{\"a\": 1}, 7]", "element 1 of \"data\" must be an object, not a number"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        writeFile(dir.path() + "/d.qvi",
                  QByteArray("{\"samples\": 2, \"wavelengths\": 1, ") + c.data + "}");
        writeFile(dir.path() + "/d.qvd", QByteArray(12, '\0'));
        const std::string message = openError(dir.path() + "/d.qvi", DataFile::Read);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.data << ": " << message;
    }
    QTemporaryDir dir;
    writeFile(dir.path() + "/d.qvi",
              "{\"samples\": 2, \"wavelengths\": 1, \"data\": [null, {\"a\": 1}]}");
    writeFile(dir.path() + "/d.qvd", QByteArray(12, '\0'));
    EXPECT_EQ(openError(dir.path() + "/d.qvi", DataFile::Read), "");
}

// Reading creates nothing: no folder for a missing dataset, and a FIFO or a folder in
// place of a dataset file is refused instead of blocking the open for ever.
TEST(DataFile, ReadingCreatesNothingAndOpensOnlyRegularFiles) {
    QTemporaryDir dir;
    EXPECT_EQ(openError(dir.path() + "/x/y/z.qvi", DataFile::Read), "File does not exists");
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/x"));

    testsupport::makeDataset(dir.path() + "/pipe.qvi", {1, 2}, 1, [](int, int) { return 0.f; });
    QFile::remove(dir.path() + "/pipe.qvd");
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.path() + "/pipe.qvd").constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.path() + "/fifo.qvi").constData(), 0600), 0);
    for (DataFile::Mode mode : {DataFile::Read, DataFile::Update}) {
        const std::string data = openError(dir.path() + "/pipe.qvi", mode);
        EXPECT_EQ(data, "Cannot open data file " + dir.path().toStdString() +
                            "/pipe.qvd: not a regular file");
        const std::string meta = openError(dir.path() + "/fifo.qvi", mode);
        EXPECT_EQ(meta, "Can not open meta file " + dir.path().toStdString() +
                            "/fifo.qvi: not a regular file");
    }
}

TEST(DataFile, UnopenableMetadataFile) {
    QTemporaryDir dir;
    // A folder where the metadata file should be: it can not be opened in either mode,
    // also for root (who reads files regardless of permissions).
    QDir().mkpath(dir.path() + "/folder.qvi");
    for (DataFile::Mode mode : {DataFile::Read, DataFile::Update}) {
        const std::string message = openError(dir.path() + "/folder.qvi", mode);
        EXPECT_EQ(message.rfind(
                      "Can not open meta file " + dir.path().toStdString() + "/folder.qvi: ", 0),
                  0u)
            << message;
    }
    EXPECT_TRUE(QFileInfo(dir.path() + "/folder.qvi").isDir());
}

TEST(DataFile, ReadModeNeverWrites) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/r.qvi";
    testsupport::makeDataset(path, {1, 2}, 2, [](int r, int) { return float(r); });
    const QByteArray before = readFile(path);
    {
        Matrix m = DataFile::open(path, DataFile::Read);
        m->cell(0, "new") = 1;
        m->flush();
    }
    EXPECT_EQ(readFile(path), before);
}

TEST(DataFile, RemoveDeletesBothFiles) {
    QTemporaryDir dir;
    Matrix m = testsupport::makeDataset(dir.path() + "/x", {1}, 1, [](int, int) { return 0.f; });
    Matrix other = m;
    other.reset();
    DataFile::remove(m);
    EXPECT_TRUE(m.isNull());
    EXPECT_FALSE(QFile::exists(dir.path() + "/x.qvi"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/x.qvd"));
    Matrix none;
    DataFile::remove(none);
}

// A process killed while rewriting metadata leaves the old or the new text, never a
// truncated file.
TEST(DataFile, KilledDuringMetadataRewriteLeavesValidFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/crash.qvi";
    testsupport::makeDataset(path, {1, 2, 3}, 200, [](int, int) { return 0.f; });
    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Matrix m = DataFile::open(path, DataFile::Update);
            for (int i = 0;; ++i) {
                for (int r = 0; r < 200; ++r)
                    m->cell(r, "counter") = i;
                m->flush();
            }
        }
        usleep(30000 + round * 15000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        Matrix reopened;
        ASSERT_NO_THROW(reopened = DataFile::open(path, DataFile::Read)) << "round " << round;
        EXPECT_EQ(reopened->samples(), 200u);
        const QVariant first = reopened->table()->value(0, 0);
        const QVariant last = reopened->table()->value(199, 0);
        EXPECT_EQ(first, last);  // one consistent version of the table
    }
}

// Growing reserves the file's blocks: when the space is not available the growth fails
// with an error, instead of a crash when a mapped row is first written.
TEST(DataFile, GrowthBeyondAvailableSpaceIsAnError) {
    QTemporaryDir dir;
    Matrix m = DataFile::open(dir.path() + "/limited", DataFile::Update);
    m->setWavelengths(1024);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &limited);
    std::string message;
    try {
        m->setSamples(1000);  // 4 MB
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    // The file and the system's reason (EFBIG beyond the file size limit).
    EXPECT_EQ(message, "File can not be resized: " + (dir.path() + "/limited.qvd").toStdString() +
                           ": " + std::strerror(EFBIG));
    EXPECT_EQ(m->samples(), 0u);
    m->setSamples(10);
    EXPECT_NO_THROW(m->unmap(m->mapRow(0, 9)));
}
