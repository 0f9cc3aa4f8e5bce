/*
 * Checks that the NIST database's in-memory LineCatalogue answers nearest with the same lines, in
 * the same order, as the SQL lookup Database::nearest. It also checks the errors Database::chosen
 * throws for names it does not know. The catalogue's nearest fills a caller-owned vector with
 * indices, and line() turns each index into a record.
 */
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

#include "LineDatabaseFolder.h"
#include "database/Database.h"

// The in-memory copy serves the same lines in the same order as the SQL lookup.
TEST(LineCatalogue, SameLinesInTheSameOrderAsNearest) {
    Database& nist = Database::instance("NIST");
    const kernels::LineCatalogue catalogue = nist.catalogue();
    // The catalogue holds every row of the NIST table: 32358 lines, the same count DatabaseTest
    // reads with SQL.
    ASSERT_EQ(qint64(catalogue.size()), qint64(32358));
    std::vector<std::size_t> found;
    int compared = 0;
    // Centres step by 3.7 nm from 200 to below 1000, about 217 centres, each tried with three
    // radii.
    for (double centre = 200.0; centre < 1000.0; centre += 3.7) {
        for (double radius : {0.01, 0.3, 1.0}) {
            const QVector<EmissionLine> expected = nist.nearest(centre, radius);
            // The same vector is reused for every call, so nearest must replace its contents for
            // the size check to hold.
            catalogue.nearest(centre, radius, found);
            ASSERT_EQ(int(found.size()), expected.size()) << centre << " " << radius;
            for (int i = 0; i < expected.size(); ++i) {
                const kernels::CatalogueLine& line = catalogue.line(found[std::size_t(i)]);
                EXPECT_EQ(line.wavelength, expected[i].wavelength);
                EXPECT_EQ(line.element, int(expected[i].element->atomicNumber));
                EXPECT_EQ(line.ionization, expected[i].ionization);
            }
            compared += expected.size();
        }
    }
    EXPECT_GT(compared, 10000);
}

TEST(Database, ChosenNamesOnlyTheKnownDatabases) {
    // An empty name, the wrong case "nist" and an unknown name must all throw.
    for (const QString& name : {QString(), QStringLiteral("nist"), QStringLiteral("Quorlin")}) {
        try {
            Database::chosen(name);
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const std::runtime_error& e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.contains("\"Quorlin optimized\" or \"NIST\"")) << e.what();
            // Only the empty name gets the "No line database is chosen" opening; the other two
            // still list the valid names.
            EXPECT_EQ(text.startsWith("No line database is chosen"), name.isEmpty()) << e.what();
        }
    }
    // A valid name yields the very object that instance returns for it.
    EXPECT_EQ(&Database::chosen("NIST"), &Database::instance("NIST"));
}
