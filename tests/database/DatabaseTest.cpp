/*
 * Tests Database: the SQL text built by searchQuery, the fixed tables of names, files and columns,
 * and creation of a missing file with one seed line. It also covers the NIST copy and its
 * wavelength index, the indexed nearest against the full-scan nearestByScan, and use from several
 * threads. Database::instance keeps one object per name, which the tests compare by address.
 * QSqlDatabase::database reaches the same connection under that name. The tests expect
 * ../nist.sqlite to exist relative to the working directory and ../Quorlin.sqlite to be absent
 * when the run starts. key and sameLines compare lines field by field.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <memory>
#include <tuple>

#include "LineDatabaseFolder.h"
#include "database/Database.h"
#include "database/LineTable.h"

namespace {

using linedbtest::scalar;

// Builds a Search for one element with the given clauses; column 3 is wavelength and column 4 is
// aki.
Search makeSearch(int atomicNumber, const QVector<SearchClause>& clauses) {
    Search search;
    search.setAtomicNumber(atomicNumber);
    search.setClauses(clauses);
    return search;
}

// Iron lines with wavelength strictly between 200 and 300 nm. The NIST tests expect 802 matches.
const Search ironUV = makeSearch(26, {SearchClause(3, ">", 200), SearchClause(3, "<", 300)});

// The fields two lines must share to count as equal. properties is not compared.
auto key(const EmissionLine& line) {
    return std::make_tuple(line.wavelength, line.element->atomicNumber, line.ionization, line.aki,
                           line.ei, line.ek, line.gi, line.gk);
}

// The four-iterator std::equal also returns false when the lengths differ.
bool sameLines(const QVector<EmissionLine>& a, const QVector<EmissionLine>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const EmissionLine& x, const EmissionLine& y) { return key(x) == key(y); });
}

// Resolved against the current directory at call time. It is used to query the file directly,
// outside the Database connection.
QString nistFile() {
    return QDir::current().absoluteFilePath(QStringLiteral("../nist.sqlite"));
}

// ---- the query builder -------------------------------------------------------------

TEST(SearchQuery, IronExampleText) {
    // The element and the limit are bound as ? parameters. Only the first clause on a column is
    // followed by its IS NOT NULL and != '' guards.
    EXPECT_EQ(Database::searchQuery(ironUV, "*", true).value(),
              "SELECT * FROM lines WHERE element = ? AND wavelength > 200 AND wavelength IS NOT "
              "NULL AND wavelength != '' AND wavelength < 300 LIMIT ?");
    // With no clauses and no limit, only the element filter remains.
    EXPECT_EQ(Database::searchQuery(makeSearch(26, {}), "COUNT(*)", false).value(),
              "SELECT COUNT(*) FROM lines WHERE element = ?");
}

TEST(SearchQuery, EachColumnIsTestedForNullAndEmptyOnce) {
    const Search search =
        makeSearch(26, {SearchClause(3, ">", 200.123456), SearchClause(4, ">=", 1e7),
                        SearchClause(3, "<", 300), SearchClause(4, "!=", 0.5)});
    // Values are printed with six significant digits: 200.123456 becomes 200.123 and 1e7 becomes
    // 1e+07. The later clauses on wavelength and aki get no second guard.
    EXPECT_EQ(Database::searchQuery(search, "COUNT(*)", false).value(),
              "SELECT COUNT(*) FROM lines WHERE element = ? AND wavelength > 200.123 AND "
              "wavelength IS NOT NULL AND wavelength != '' AND aki >= 1e+07 AND aki IS NOT NULL "
              "AND aki != '' AND wavelength < 300 AND aki != 0.5");
}

TEST(SearchQuery, OnlyWhitelistedColumnsAndComparatorsReachSql) {
    // Every listed comparator must produce a query on column 9, the highest valid column index.
    for (const QString& comparator : Database::comparators())
        EXPECT_TRUE(
            Database::searchQuery(makeSearch(1, {SearchClause(9, comparator, 1)}), "*", false))
            << comparator.toStdString();
    // A foreign token, a comparator with a leading space, an empty comparator and columns −1 and
    // 10, outside 0 to 9, are each rejected.
    const SearchClause rejected[] = {
        SearchClause(3, "; DROP TABLE lines; --", 0),
        SearchClause(3, "LIKE", 0),
        SearchClause(3, " <", 0),
        SearchClause(3, "", 0),
        SearchClause(-1, "<", 0),
        SearchClause(10, "<", 0),
    };
    // One bad clause makes the whole query empty, even beside a valid clause.
    for (const SearchClause& clause : rejected)
        EXPECT_FALSE(
            Database::searchQuery(makeSearch(26, {SearchClause(3, ">", 1), clause}), "*", true))
            << clause.column() << " " << clause.comparator().toStdString();
}

TEST(Database, NamesFilesAndColumns) {
    // The list order is fixed, with "Quorlin optimized" first.
    EXPECT_EQ(Database::databases(), QStringList({"Quorlin optimized", "NIST"}));
    EXPECT_EQ(Database::fileName("Quorlin optimized"), "../Quorlin.sqlite");
    EXPECT_EQ(Database::fileName("NIST"), "../nist.sqlite");
    // Name lookup is case-sensitive, so "nist" maps to no file.
    EXPECT_EQ(Database::fileName("nist"), "");
    const QStringList headers{"ID",  "Element", "Ionization", "Central wavelength [nm]",
                              "Aki", "Ei [eV]", "Ek [eV]",    "gi",
                              "gk",  "Author"};
    const QStringList names{"id", "element", "ionization", "wavelength", "aki",
                            "ei", "ek",      "gi",         "gk",         "author"};
    for (int column = 0; column < 10; ++column) {
        EXPECT_EQ(Database::headerName(column), headers.at(column));
        EXPECT_EQ(Database::columnName(column), names.at(column));
    }
    // Indices outside 0 to 9 yield empty strings rather than an error.
    for (int column : {-1, 10, 15}) {
        EXPECT_EQ(Database::headerName(column), "");
        EXPECT_EQ(Database::columnName(column), "");
    }
}

// ---- a freshly created file ("Quorlin optimized" is missing at start) --------------

TEST(FreshDatabase, HoldsTheSeedLineThatNearestFinds) {
    // The first request creates ../Quorlin.sqlite and seeds it with one iron line. The second
    // request returns the same object.
    Database& database = Database::instance("Quorlin optimized");
    EXPECT_EQ(&Database::instance("Quorlin optimized"), &database);
    EXPECT_TRUE(QFileInfo::exists("../Quorlin.sqlite"));
    EXPECT_EQ(database.countLines(ElementTable::byNumber(26)), 1);

    // The seed line at 150.101378 nm lies inside a 0.01 nm radius around 150.1.
    const QVector<EmissionLine> found = database.nearest(150.1, 0.01);
    ASSERT_EQ(found.size(), 1);
    const EmissionLine& seed = found.front();
    EXPECT_DOUBLE_EQ(seed.wavelength, 150.101378);
    EXPECT_EQ(seed.element, &ElementTable::byNumber(26));
    EXPECT_EQ(seed.ionization, 2);
    EXPECT_DOUBLE_EQ(seed.aki, 4.5);
    EXPECT_DOUBLE_EQ(seed.ei, 3.199);
    EXPECT_DOUBLE_EQ(seed.ek, 11.459);
    EXPECT_EQ(seed.gi, 10);
    EXPECT_EQ(seed.gk, 10);
    EXPECT_TRUE(seed.properties.isEmpty());
    // The full scan must find the same single line as the indexed lookup.
    EXPECT_TRUE(sameLines(database.nearestByScan(150.1, 0.01), found));

    // The seed line lies 0.001378 nm away.
    EXPECT_TRUE(database.nearest(150.1, 0.001).isEmpty());
    EXPECT_TRUE(database.nearestByScan(150.1, 0.001).isEmpty());
}

// ---- the NIST copy -----------------------------------------------------------------

TEST(NistDatabase, OpeningAddsTheWavelengthIndexAndNearestUsesIt) {
    // Opening NIST must create the index lines_wavelength. It is counted in sqlite_master through
    // a separate connection to the file.
    Database::instance("NIST");
    EXPECT_EQ(scalar(nistFile(),
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                     "name = 'lines_wavelength';")
                  .toInt(),
              1);
    QSqlQuery plan(QSqlDatabase::database("NIST"));
    // The plan is asked for a query with a range on wavelength plus the exact distance filter,
    // ordered by distance, then wavelength, then id.
    ASSERT_TRUE(plan.exec(
        "EXPLAIN QUERY PLAN SELECT wavelength, element, ionization, aki, ei, ek, gi, gk FROM "
        "lines WHERE wavelength > 399.9 AND wavelength < 400.1 AND ABS(wavelength - 400) < 0.1 "
        "ORDER BY ABS(wavelength - 400) ASC, wavelength ASC, id ASC;"));
    QString details;
    while (plan.next())
        details += plan.value(3).toString() + "\n";
    // A covering index answers the query from the index alone, so it must hold every selected
    // column.
    EXPECT_TRUE(details.contains("USING COVERING INDEX lines_wavelength")) << details.toStdString();
}

TEST(NistDatabase, CountsAndFindsLinesOfSearches) {
    Database& nist = Database::instance("NIST");
    EXPECT_EQ(nist.countLines(ElementTable::byNumber(26)), 3358);
    EXPECT_EQ(nist.countLines(ElementTable::bySymbol("Pm")), 0);  // no promethium lines
    EXPECT_EQ(nist.countLines(ironUV), 802);
    // Aki is stored in s^-1.
    EXPECT_EQ(nist.countLines(makeSearch(26, {SearchClause(4, ">", 1e7)})), 660);

    // A limit of 0 means no limit, so all 802 lines come back.
    const QVector<EmissionLine> all = nist.find(ironUV, 0);
    ASSERT_EQ(all.size(), 802);
    for (const EmissionLine& line : all) {
        EXPECT_EQ(line.element->symbol, "Fe");
        EXPECT_GT(line.wavelength, 200);
        EXPECT_LT(line.wavelength, 300);
    }
    const QVector<EmissionLine> first = nist.find(ironUV, 100);
    ASSERT_EQ(first.size(), 100);
    // The first 100 lines with a limit match the first 100 without one, so both calls return lines
    // in the same order.
    EXPECT_TRUE(sameLines(first, all.mid(0, 100)));
}

TEST(NistDatabase, ClauseOutsideTheWhitelistLeavesTheTableIntactAndFindsNothing) {
    Database& nist = Database::instance("NIST");
    const Search hostile =
        makeSearch(26, {SearchClause(3, "; DROP TABLE lines; --", 0), SearchClause(3, ">", 0)});
    // A rejected clause gives a count of 0 and empty results rather than an exception.
    EXPECT_EQ(nist.countLines(hostile), 0);
    EXPECT_TRUE(nist.find(hostile, 0).isEmpty());
    EXPECT_TRUE(nist.find(hostile, 10).isEmpty());
    // Column 42 is outside the column table and is rejected the same way.
    EXPECT_EQ(nist.countLines(makeSearch(26, {SearchClause(42, "<", 1)})), 0);
    // The table still holds all 32358 rows, so the clause text never reached SQLite.
    EXPECT_EQ(scalar(nistFile(), "SELECT COUNT(*) FROM lines;").toInt(), 32358);
    EXPECT_EQ(nist.countLines(ElementTable::byNumber(26)), 3358);
}

TEST(NistDatabase, NearestFindsTheLinesOfTheFullScanOrderedByDistance) {
    Database& nist = Database::instance("NIST");
    // A fixed seed keeps the random centres the same on every run.
    QRandomGenerator random(20190201);
    int compared = 0;
    const auto check = [&](double wavelength, double radius) {
        const QVector<EmissionLine> indexed = nist.nearest(wavelength, radius);
        QVector<EmissionLine> scanned = nist.nearestByScan(wavelength, radius);
        ASSERT_EQ(indexed.size(), scanned.size()) << wavelength << " " << radius;
        // Each line must be strictly farther than the one before, or equally far with a wavelength
        // no smaller.
        for (int i = 1; i < indexed.size(); ++i) {
            const double before = std::abs(indexed[i - 1].wavelength - wavelength);
            const double after = std::abs(indexed[i].wavelength - wavelength);
            ASSERT_TRUE(before < after ||
                        (before == after && indexed[i - 1].wavelength <= indexed[i].wavelength))
                << wavelength;
        }
        // Every line lies strictly inside the radius, so a line exactly at the radius is excluded.
        for (const EmissionLine& line : indexed)
            ASSERT_LT(std::abs(line.wavelength - wavelength), radius);
        // The scan leaves equal distances unordered; the lines themselves must agree.
        QVector<EmissionLine> sorted = indexed;
        const auto byKey = [](const EmissionLine& a, const EmissionLine& b) {
            return key(a) < key(b);
        };
        std::sort(sorted.begin(), sorted.end(), byKey);
        std::sort(scanned.begin(), scanned.end(), byKey);
        ASSERT_TRUE(sameLines(sorted, scanned)) << wavelength << " " << radius;
        compared += indexed.size();
    };
    // 150 centres drawn from 195 to 1005 nm, each checked with three radii.
    for (int i = 0; i < 150; ++i)
        for (double radius : {0.01, 0.1, 1.0})
            check(195.0 + random.generateDouble() * 810.0, radius);
    // Lines exactly on and just inside the radius.
    for (double wavelength : {202.643, 393.3663, 656.27247}) {
        // Moving 0.1 nm off a known line with radius 0.1 puts the line on the boundary. Index and
        // scan must agree whichever side rounding falls on.
        check(wavelength - 0.1, 0.1);
        check(wavelength + 0.1, 0.1);
        // Shrinks the offset by a factor of 1 − 1e-12, so the line sits just inside the radius.
        check(wavelength - 0.1 * (1 - 1e-12), 0.1);
    }
    EXPECT_GT(compared, 1000);
    // A zero or negative radius finds nothing.
    EXPECT_TRUE(nist.nearest(500, 0).isEmpty());
    EXPECT_TRUE(nist.nearest(500, -1).isEmpty());
}

// ---- a name without a file: each connection gets a private, seeded database -----

TEST(UnnamedDatabase, IsCreatedWithTheSeedLineAndReadsElement113AsUnknown) {
    // "Scratch" has no file name, yet instance still gives a database seeded with the one iron
    // line.
    Database& scratch = Database::instance("Scratch");
    EXPECT_EQ(Database::fileName("Scratch"), "");
    EXPECT_EQ(scratch.countLines(ElementTable::byNumber(26)), 1);
    // Inserts a row with element 113, a non-numeric aki and a NULL gk, to see how nearest converts
    // them.
    QSqlQuery insert(QSqlDatabase::database("Scratch"));
    ASSERT_TRUE(
        insert.exec("INSERT INTO lines (id, wavelength, element, ionization, aki, gk) "
                    "VALUES (2, 777.7, 113, 1, 'n/a', NULL);"));
    const QVector<EmissionLine> found = scratch.nearest(777.7, 0.01);
    ASSERT_EQ(found.size(), 1);
    // Element 113 has no entry in ElementTable, so the line points at the shared unknown element.
    EXPECT_EQ(found[0].element, &ElementTable::unknown());
    EXPECT_EQ(found[0].element->name, "Unknown");
    EXPECT_EQ(found[0].ionization, 1);
    EXPECT_EQ(found[0].aki, 0.0);  // not numeric
    EXPECT_EQ(found[0].gk, 0);     // NULL
}

// ---- threads -----------------------------------------------------------------------

TEST(DatabaseThreads, ConcurrentFirstRequestsGetOneObject) {
    // The semaphore starts at zero, so both threads block until release(2) lets them ask for the
    // new name at the same moment.
    QSemaphore start;
    Database* seen[2] = {nullptr, nullptr};
    std::unique_ptr<QThread> threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t].reset(QThread::create([&, t] {
            start.acquire();
            seen[t] = &Database::instance("Shared scratch");
        }));
        threads[t]->start();
    }
    start.release(2);
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(10000));
    EXPECT_NE(seen[0], nullptr);
    // Both threads must receive the same object, not two objects created for one name.
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(DatabaseThreads, TwoThreadsGetTheSameResultsAtOnce) {
    Database& nist = Database::instance("NIST");
    QVector<double> wavelengths;
    QRandomGenerator random(7);
    // 400 wavelengths from 200 to 1000 nm with seed 7, looked up with a radius of 0.1.
    for (int i = 0; i < 400; ++i)
        wavelengths.append(200.0 + random.generateDouble() * 800.0);
    struct Results {
        QVector<QVector<EmissionLine>> nearest;
        qint64 count = -1;
        QVector<EmissionLine> found;
    };
    const auto collect = [&] {
        Results results;
        for (double wavelength : wavelengths)
            results.nearest.append(nist.nearest(wavelength, 0.1));
        results.count = nist.countLines(ironUV);
        results.found = nist.find(ironUV, 50);
        return results;
    };
    // The reference results come from the main thread before the working directory changes.
    const Results expected = collect();

    // The threads open their own connections; the file stays the one opened first even
    // when the working directory has changed since.
    const QString workingDirectory = QDir::currentPath();
    // With the root as working directory, ../nist.sqlite would resolve elsewhere. The threads find
    // the right file only if the path fixed at first opening is used.
    QDir::setCurrent(QDir::rootPath());
    QSemaphore start;
    Results results[2];
    std::unique_ptr<QThread> threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t].reset(QThread::create([&, t] {
            start.acquire();
            // Each thread writes only its own slot of results.
            results[t] = collect();
        }));
        threads[t]->start();
    }
    start.release(2);
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(60000));
    // The directory is restored before the results are compared.
    QDir::setCurrent(workingDirectory);

    for (const Results& got : results) {
        EXPECT_EQ(got.count, 802);
        EXPECT_TRUE(sameLines(got.found, expected.found));
        ASSERT_EQ(got.nearest.size(), expected.nearest.size());
        for (int i = 0; i < wavelengths.size(); ++i)
            EXPECT_TRUE(sameLines(got.nearest[i], expected.nearest[i])) << wavelengths[i];
    }
    // More than 100 of the 400 lookups must find lines, so the comparison has real content.
    EXPECT_GT(std::count_if(expected.nearest.begin(), expected.nearest.end(),
                            [](const QVector<EmissionLine>& lines) { return !lines.isEmpty(); }),
              100);
}

}  // namespace
