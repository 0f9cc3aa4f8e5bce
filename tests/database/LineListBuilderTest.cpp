/*
 * Checks the line-list tools. readNistCsv turns a CSV export into NistLine records, and
 * emissionScore and rankStrongLines pick the strongest lines of each species. writeDatabase then
 * stores either every line or only the ranked ones in an SQLite file. The first three tests work
 * on a small fixture written to a temporary folder, and each stage is fed what the previous one
 * returned. Every database check goes through scalar, which opens a connection of its own for each
 * query, and the last test reads copies of the databases the build produced.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <cmath>
#include <stdexcept>

#include "LineDatabaseFolder.h"
#include "database/LineTable.h"
#include "database/tools/LineListBuilder.h"
#include "support/TestSupport.h"

namespace {

using linedbtest::scalar;

// The reader finds fields by these column names, so a header that lacks them fails with "no
// column" (third case of MalformedRowsNameFileAndLine).
const QByteArray header =
    "element,atomic_number,ionization,wavelength_air_nm,rel_int,aki_per_s,fik,log_gf,acc,ei_eV,"
    "ek_eV,ji,jk,gi,gk,configurations,terms,type,tp_refs,line_refs,source_file\n";

// Fe I: four lines out of wavelength order, two with an emission score (250 nm scores
// 9 * 1e8 * e^-5 = 6.06e6, 300 nm scores 5 * 1e7 * e^-3 = 2.49e6), 350 nm has Aki but
// no Ek, 400 nm has an intensity only; a component file line; Fe II with nothing but a
// wavelength; H I listed last.
const QByteArray fixture =
    header +
    "Fe,26,1,300.0,100,1e+07,,,B,0.5,3.0,,,3,5,,,,,,FE_I.txt\n"
    "Fe,26,1,250.0,-,1e+08,,,B,0.0,5.0,,,7,9,,,,,,FE_I.txt\n"
    "Fe,26,1,400.0,1000,,,,,,,,,,,,,,,,FE_I.txt\n"
    "Fe,26,1,350.0,50,2e+07,,,C,,,,,5,7,,,,,,FE_I.txt\n"
    "Fe,26,1,200.5,9000,3e+09,,,,0.0,6.0,,,1,9,,,,,,FE_I_comp.txt\n"
    "Fe,26,2,260.0,-,,,,,,,,,,,,,,,,FE_II.txt\n"
    "H,1,1,656.27247,300,3.308e+07,,,AA',10.198810,12.087510,,,,24,2s-3p,2S-2P*,,1,214,H_I.txt\n";

// Always writes to the same name, lines.csv, so a later call overwrites the previous fixture in
// the folder; the error messages are expected to start with this file name.
QString writeFixture(const QTemporaryDir& dir, const QByteArray& content) {
    const QString path = dir.filePath("lines.csv");
    testsupport::writeFile(path, content);
    return path;
}

// Seven rows go in and six come out, because the row from FE_I_comp.txt is dropped.
TEST(LineListBuilder, ReadsTheExportSortedWithoutComponentFiles) {
    QTemporaryDir dir;
    const QVector<linedb::NistLine> lines = linedb::readNistCsv(writeFixture(dir, fixture));
    ASSERT_EQ(lines.size(), 6);
    const double order[] = {656.27247, 250.0, 300.0, 350.0, 400.0, 260.0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(lines[i].wavelength, order[i]) << i;
    // Index 0 is H I, with an empty gi and gk 24. Index 2 is Fe I 300, index 1 is Fe I 250 whose
    // "-" intensity reads as no value, index 3 is Fe I 350 without Ek, and index 5 is Fe II.
    EXPECT_EQ(lines[0].atomicNumber, 1);
    EXPECT_FALSE(lines[0].gi.has_value());
    EXPECT_EQ(lines[0].gk, 24);
    EXPECT_EQ(lines[0].aki, 3.308e7);
    EXPECT_EQ(lines[2].relativeIntensity, 100.0);
    EXPECT_FALSE(lines[1].relativeIntensity.has_value());
    EXPECT_FALSE(lines[3].ek.has_value());
    EXPECT_EQ(lines[5].ionization, 2);
}

TEST(LineListBuilder, MalformedRowsNameFileAndLine) {
    QTemporaryDir dir;
    const QByteArray cases[] = {
        header + "Fe,26,1,300.0,100\n",
        header + "Fe,26,1,300.0,100,,,,,,,,,,,,,,,,FE_I.txt\n" +
            "Fe,xx,1,300.0,100,,,,,,,,,,,,,,,,FE_I.txt\n",
        QByteArray("element,atomic_number\nFe,26\n"),
    };
    const char* expected[] = {"lines.csv:2:", "lines.csv:3:", "no column"};
    // The same lines.csv is rewritten for each case, so every message names that file.
    for (int i = 0; i < 3; ++i) {
        const QString path = writeFixture(dir, cases[i]);
        try {
            linedb::readNistCsv(path);
            ADD_FAILURE() << "no error for case " << i;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(expected[i]), std::string::npos)
                << error.what();
        }
    }
    // A file that does not exist also throws, rather than giving an empty list.
    EXPECT_THROW(linedb::readNistCsv(dir.filePath("missing.csv")), std::runtime_error);
}

// Ranks are 1-based within each species, and 0 means the line is left out.
TEST(LineListBuilder, RanksScoredLinesFirstThenByIntensity) {
    QTemporaryDir dir;
    const QVector<linedb::NistLine> lines = linedb::readNistCsv(writeFixture(dir, fixture));
    // The temperature divides Ek: at 2.0 the exponent of the 250 nm line is -5 / 2 = -2.5. A line
    // missing either Ek or Aki has no score at all.
    EXPECT_NEAR(*linedb::emissionScore(lines[1], 1.0), 9 * 1e8 * std::exp(-5.0), 1e-6);
    EXPECT_NEAR(*linedb::emissionScore(lines[1], 2.0), 9 * 1e8 * std::exp(-2.5), 1e-6);
    EXPECT_FALSE(linedb::emissionScore(lines[3], 1.0));  // no Ek
    EXPECT_FALSE(linedb::emissionScore(lines[4], 1.0));  // no Aki

    // H I 656, Fe I 250 300 350 400, Fe II 260
    EXPECT_EQ(linedb::rankStrongLines(lines, 3, 1.0), QVector<int>({1, 1, 2, 0, 3, 1}));
    // With room for ten lines per species, the 350 nm line keeps its rank 4.
    EXPECT_EQ(linedb::rankStrongLines(lines, 10, 1.0), QVector<int>({1, 1, 2, 4, 3, 1}));
    // With one line per species, only the best of each species survives.
    EXPECT_EQ(linedb::rankStrongLines(lines, 1, 1.0), QVector<int>({1, 1, 0, 0, 0, 1}));
    // At a high temperature the Ek penalty fades: gk * Aki decides.
    linedb::NistLine hot = lines[2];
    hot.aki = 2e8;  // 5 * 2e8 > 9 * 1e8
    QVector<linedb::NistLine> changed = lines;
    changed[2] = hot;
    EXPECT_EQ(linedb::rankStrongLines(changed, 1, 100.0), QVector<int>({1, 0, 1, 0, 0, 1}));
}

// The strong file already exists with junk contents, so writeDatabase must replace it. The
// ".partial" check shows that no temporary sibling is left behind after the write.
TEST(LineListBuilder, WritesEveryLineOrTheRankedOnesWithTheIndex) {
    QTemporaryDir dir;
    const QVector<linedb::NistLine> lines = linedb::readNistCsv(writeFixture(dir, fixture));
    const QString all = dir.filePath("nist.sqlite");
    const QString strong = dir.filePath("strong.sqlite");
    testsupport::writeFile(strong, "an older file to replace");
    // Empty ranks write all lines; non-empty ranks write only the lines whose rank is above 0.
    linedb::writeDatabase(all, lines, {});
    linedb::writeDatabase(strong, lines, linedb::rankStrongLines(lines, 3, 1.0));
    EXPECT_FALSE(QFile::exists(strong + ".partial"));

    // The CREATE statement stored in sqlite_master lacks the last character of
    // linetable::createTable, so that character is chopped off before comparing.
    QString createText = QString::fromLatin1(linetable::createTable);
    createText.chop(1);
    for (const QString& file : {all, strong}) {
        EXPECT_EQ(scalar(file, "SELECT sql FROM sqlite_master WHERE name = 'lines';").toString(),
                  createText);
        // Both files get the lines_wavelength index, which LineDatabaseEnvironment drops from its
        // own copy.
        EXPECT_EQ(scalar(file,
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                         "name = 'lines_wavelength';")
                      .toInt(),
                  1);
        // Every row carries the same author text, so the count of matching rows must equal the row
        // count.
        EXPECT_EQ(scalar(file,
                         "SELECT COUNT(*) FROM lines WHERE author = 'NIST ASD (Kramida, "
                         "Ralchenko, Reader and NIST ASD Team, doi:10.18434/T4W30F)';")
                      .toInt(),
                  scalar(file, "SELECT COUNT(*) FROM lines;").toInt());
    }
    // Ids are the 1-based positions in the sorted list, so id 2 is Fe I 250, not the first row of
    // the CSV.
    EXPECT_EQ(scalar(all,
                     "SELECT group_concat(id || ':' || wavelength, ' ') FROM (SELECT * FROM "
                     "lines ORDER BY id);"),
              "1:656.27247 2:250.0 3:300.0 4:350.0 5:400.0 6:260.0");
    // Without ranks, importance stays NULL on all six rows.
    EXPECT_EQ(scalar(all, "SELECT COUNT(*) FROM lines WHERE importance IS NULL;"), 6);
    // Missing values stay NULL; Aki stays in s^-1.
    EXPECT_EQ(scalar(all,
                     "SELECT typeof(ek) || typeof(intensity) || typeof(gk) FROM lines "
                     "WHERE id = 4;"),
              "nullrealinteger");
    // Id 2 is Fe I 250; its "-" intensity was stored as NULL, not as 0.
    EXPECT_EQ(scalar(all, "SELECT aki FROM lines WHERE id = 2;").toDouble(), 1e8);
    EXPECT_EQ(scalar(all, "SELECT typeof(intensity) FROM lines WHERE id = 2;"), "null");

    // Id 4 (Fe I 350, rank 0) is missing, and the other ids keep their positions from the full
    // list, so rows of both files with the same id describe the same line.
    EXPECT_EQ(scalar(strong,
                     "SELECT group_concat(id || ':' || importance, ' ') FROM (SELECT * "
                     "FROM lines ORDER BY id);"),
              "1:1 2:1 3:2 5:3 6:1");
}

// The databases made by the build, read through copies.
TEST(BuiltLineDatabases, NistHoldsEveryLineAndQuorlinTheStrongestOfEachSpecies) {
    // Copies are opened, so that no query can touch the build's own files.
    QTemporaryDir dir;
    const QString nist = dir.filePath("nist.sqlite");
    const QString quorlin = dir.filePath("Quorlin.sqlite");
    ASSERT_TRUE(QFile::copy(linedbtest::builtDatabaseDir() + "/nist.sqlite", nist));
    ASSERT_TRUE(QFile::copy(linedbtest::builtDatabaseDir() + "/Quorlin.sqlite", quorlin));

    // These counts are fixed by the data the build was given; a change in that data changes them.
    EXPECT_EQ(scalar(nist, "SELECT COUNT(*) FROM lines;").toInt(), 32358);
    EXPECT_EQ(scalar(nist, "SELECT COUNT(DISTINCT element) FROM lines;").toInt(), 75);
    EXPECT_EQ(scalar(nist, "SELECT COUNT(*) FROM lines WHERE aki IS NOT NULL;").toInt(), 13065);
    // Every stored wavelength lies strictly between 200 and 1000 nm.
    EXPECT_EQ(
        scalar(nist, "SELECT MIN(wavelength) > 200 AND MAX(wavelength) < 1000 FROM lines;").toInt(),
        1);
    // Cu I 324.754 nm: Aki 1.39e8 s^-1.
    EXPECT_EQ(scalar(nist,
                     "SELECT aki FROM lines WHERE element = 29 AND ionization = 1 AND "
                     "wavelength = 324.754;")
                  .toDouble(),
              1.39e8);

    // The largest number of rows in any (element, ionization) group; the Quorlin file is expected
    // to keep at most 30 lines per species.
    const QString perSpecies =
        "SELECT MAX(n) FROM (SELECT COUNT(*) AS n FROM lines GROUP BY element, ionization);";
    EXPECT_EQ(scalar(quorlin, perSpecies).toInt(), 30);
    EXPECT_EQ(scalar(quorlin, "SELECT COUNT(*) FROM lines;").toInt(), 4184);
    // Well-known LIBS lines are among the strongest of their species.
    const char* known[] = {"element = 26 AND ionization = 1 AND wavelength = 371.9935",
                           "element = 26 AND ionization = 1 AND wavelength = 404.5813",
                           "element = 12 AND ionization = 1 AND wavelength = 285.21261",
                           "element = 20 AND ionization = 2 AND wavelength = 393.3663",
                           "element = 29 AND ionization = 1 AND wavelength = 324.754",
                           "element = 1 AND ionization = 1 AND wavelength = 656.27247"};
    // Each listed line must be present exactly once in the Quorlin file.
    for (const char* line : known)
        EXPECT_EQ(
            scalar(quorlin, QString("SELECT COUNT(*) FROM lines WHERE %1;").arg(line)).toInt(), 1)
            << line;

    // Every Quorlin row is the NIST row of the same id.
    const QString name = "compare-" + QUuid::createUuid().toString();
    {
        // A named connection of its own, so that ATTACH affects only this comparison; it is
        // removed after the block, once db is out of scope.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(quorlin);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QString("ATTACH DATABASE '%1' AS nist;").arg(nist)));
        // IS compares NULL with NULL as equal, so missing values must also match. The count must
        // equal all 4184 rows, which means every Quorlin id exists in the NIST file with the same
        // values.
        ASSERT_TRUE(query.exec(
            "SELECT COUNT(*) FROM lines q JOIN nist.lines n ON q.id = n.id WHERE "
            "q.wavelength IS n.wavelength AND q.element IS n.element AND q.ionization IS "
            "n.ionization AND q.aki IS n.aki AND q.ei IS n.ei AND q.ek IS n.ek AND q.gi IS n.gi "
            "AND q.gk IS n.gk AND q.intensity IS n.intensity;"));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), 4184);
        // The query is finished before close so the connection holds no active statement when it
        // is removed.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

}  // namespace
