// Ranges of a dataset's spectra as datasets of their own (the inputs of shard runs), the
// ranged data links that name them, and copies of spectra to other rows (the gather).
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "data/DataFile.h"
#include "data/Datalink.h"
#include "support/TestSupport.h"

namespace {

// 5 spectra over 3 wavelengths, value 10 * row + column; metadata "shot" = row and a
// column "late" only on the last spectrum.
Matrix fiveSpectra(const QString& path) {
    Matrix m = testsupport::makeDataset(path, {400, 401, 402}, 5,
                                        [](int r, int c) { return float(10 * r + c); });
    for (int r = 0; r < 5; ++r)
        m->cell(r, "shot") = r;
    m->cell(4, "late") = "yes";
    m->metadata()["instrument"] = "UV";
    m->flush(true);
    return m;
}

QVariant cell(const Matrix& m, int row, const QString& column) {
    return m->table()->value(row, m->table()->columns().indexOf(column));
}

}  // namespace

TEST(RowRange, RowsMetadataAndCalibrationOfTheRange) {
    QTemporaryDir dir;
    fiveSpectra(dir.path() + "/all.qvi").reset();
    Matrix view = DataFile::openRows(dir.path() + "/all.qvi", 1, 3, dir.path() + "/part.qvl");
    EXPECT_EQ(view->samples(), 3u);
    EXPECT_EQ(view->wavelengths(), 3u);
    EXPECT_EQ(view->metaFileName(), dir.path() + "/part.qvl");
    EXPECT_EQ(view->dataFileName(), dir.path() + "/all.qvd");
    EXPECT_EQ(view->mode(), DataFile::Read);
    EXPECT_EQ(view->metadata().value("instrument").toString(), "UV");
    EXPECT_EQ(view->metadata().value("samples").toInt(), 3);
    EXPECT_EQ(view->calibration()[2], 402.f);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(testsupport::readRow(view, r),
                  (std::vector<float>{float(10 * (r + 1)), float(10 * (r + 1) + 1),
                                      float(10 * (r + 1) + 2)}));
        EXPECT_EQ(cell(view, r, "shot").toInt(), r + 1);
    }
    // Every column of the whole table, also one that none of the range's rows has.
    EXPECT_TRUE(view->table()->columns().contains("late"));
    EXPECT_FALSE(cell(view, 2, "late").isValid());
    // Beyond the range there is nothing to map.
    EXPECT_THROW(view->mapRow(0, 3), std::runtime_error);
    // Never written, not even when asked to: the metadata file is the whole dataset's.
    const QByteArray before = testsupport::readFile(dir.path() + "/all.qvi");
    view->cell(0, "shot") = 99;
    view->flush(true);
    view.reset();
    EXPECT_EQ(testsupport::readFile(dir.path() + "/all.qvi"), before);
    EXPECT_FALSE(QFile::exists(dir.path() + "/part.qvl"));
}

TEST(RowRange, RangesBeyondTheDatasetAreRefused) {
    QTemporaryDir dir;
    fiveSpectra(dir.path() + "/all.qvi").reset();
    const QString all = dir.path() + "/all.qvi", name = dir.path() + "/x.qvl";
    EXPECT_NO_THROW(DataFile::openRows(all, 0, 5, name));
    EXPECT_NO_THROW(DataFile::openRows(all, 5, 0, name));
    for (auto [first, count] :
         {std::pair<quint64, quint64>{0, 6}, {4, 2}, {6, 0}, {1, ~0ull - 1}}) {
        try {
            DataFile::openRows(all, first, count, name);
            ADD_FAILURE() << first << " + " << count << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("beyond the 5 spectra"), std::string::npos)
                << e.what();
        }
    }
}

TEST(RowRange, CopiesFromARangeToOtherRows) {
    QTemporaryDir dir;
    fiveSpectra(dir.path() + "/all.qvi").reset();
    Matrix view = DataFile::openRows(dir.path() + "/all.qvi", 3, 2, dir.path() + "/part.qvl");
    Matrix out = DataFile::open(dir.path() + "/out.qvi", DataFile::Update);
    out->setWavelengths(3);
    out->setSamples(4);
    // Spectra 3 and 4 of the whole (rows 0 and 1 of the range) into rows 1 and 2.
    out->copySpectra(*view, 0, 2, 1);
    EXPECT_EQ(testsupport::readRow(out, 0), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(testsupport::readRow(out, 1), (std::vector<float>{30, 31, 32}));
    EXPECT_EQ(testsupport::readRow(out, 2), (std::vector<float>{40, 41, 42}));
    EXPECT_EQ(testsupport::readRow(out, 3), (std::vector<float>{0, 0, 0}));
    EXPECT_THROW(out->copySpectra(*view, 0, 2, 3), std::runtime_error);  // past row 4
    EXPECT_THROW(out->copySpectra(*view, 1, 2, 0), std::runtime_error);  // past the range
}

TEST(RowRange, RangedLinksRoundTripAndRefuseBadNumbers) {
    QTemporaryDir dir;
    fiveSpectra(dir.path() + "/all.qvi").reset();
    Datalink link;
    link.location = dir.path() + "/all.qvi";
    link.hasRange = true;
    link.first = 2;
    link.count = 2;
    link.save(dir.path() + "/part.qvl");
    const Datalink loaded = Datalink::load(dir.path() + "/part.qvl");
    EXPECT_TRUE(loaded.hasRange);
    EXPECT_EQ(loaded.first, 2u);
    EXPECT_EQ(loaded.count, 2u);
    Matrix view = loaded.open(dir.path() + "/part.qvl");
    EXPECT_EQ(view->samples(), 2u);
    EXPECT_EQ(cell(view, 1, "shot").toInt(), 3);
    // A plain link stays {"location": ...} and opens the whole dataset.
    Datalink plain;
    plain.location = link.location;
    EXPECT_EQ(plain.toMap().keys(), QStringList{"location"});
    EXPECT_EQ(plain.open(dir.path() + "/plain.qvl")->samples(), 5u);

    for (const char* text :
         {R"({"location": "%1", "first": -1, "count": 2})",
          R"({"location": "%1", "first": 1.5, "count": 2})",
          R"({"location": "%1", "first": "1", "count": 2})", R"({"location": "%1", "count": 2})"}) {
        testsupport::writeFile(dir.path() + "/bad.qvl",
                               QString::fromLatin1(text).arg(link.location).toUtf8());
        const Datalink bad = Datalink::load(dir.path() + "/bad.qvl");
        EXPECT_FALSE(bad.rangeError.isEmpty()) << text;
        try {
            bad.open(dir.path() + "/bad.qvl");
            ADD_FAILURE() << text << " was opened";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("must be a whole number"), std::string::npos)
                << e.what();
        }
    }
}
