/*
 * Covers the defaults of SearchClause and Search and their conversion to and from a QVariantMap
 * with the keys column/comparator/value and customName/atomicNumber/clauses. fromMap replaces
 * every field rather than merging, so a key missing from the map leaves a null value instead of
 * keeping the old one.
 */
#include <gtest/gtest.h>

#include <QVariantList>

#include "database/Search.h"

namespace {

TEST(SearchClause, NewClauseAndMapRoundTrip) {
    const SearchClause fresh;
    EXPECT_EQ(fresh.column(), 0);
    EXPECT_EQ(fresh.comparator(), "<");
    EXPECT_EQ(fresh.value(), 0.0);

    const QVariantMap map{{"column", 3}, {"comparator", ">"}, {"value", 250.5}};
    SearchClause clause;
    clause.fromMap(map);
    EXPECT_EQ(clause, SearchClause(3, ">", 250.5));
    // The round trip keeps the types as well: the column comes back as an Int and the value as a
    // Double.
    EXPECT_EQ(clause.toMap(), map);
    EXPECT_EQ(clause.toMap().value("column").type(), QVariant::Int);
    EXPECT_EQ(clause.toMap().value("value").type(), QVariant::Double);
}

TEST(SearchClause, MissingKeysReadAsNullValues) {
    SearchClause clause(4, ">=", 1e7);
    // The missing column and comparator reset to 0 and "", and the string "12.5" is converted to
    // the double 12.5.
    clause.fromMap(QVariantMap{{"value", "12.5"}});
    EXPECT_EQ(clause, SearchClause(0, "", 12.5));
}

TEST(Search, NewSearchIsUnnamedHydrogenWithoutClauses) {
    const Search search;
    EXPECT_EQ(search.customName(), "");
    EXPECT_EQ(search.atomicNumber(), 1);
    EXPECT_EQ(search.element().name, "Hydrogen");
    EXPECT_TRUE(search.clauses().isEmpty());
}

// Clauses are written as a list of maps in their original order, so reading them back gives an
// equal Search.
TEST(Search, MapRoundTripKeepsClauseOrder) {
    Search search;
    search.setCustomName("Iron lines");
    search.setAtomicNumber(26);
    search.setClauses(
        {SearchClause(3, ">", 200), SearchClause(3, "<", 300), SearchClause(4, ">", 1e7)});
    const QVariantMap map = search.toMap();
    EXPECT_EQ(map.value("customName"), "Iron lines");
    EXPECT_EQ(map.value("atomicNumber"), 26);
    const QVariantList clauses = map.value("clauses").toList();
    ASSERT_EQ(clauses.size(), 3);
    EXPECT_EQ(clauses.at(2).toMap().value("value").toDouble(), 1e7);

    Search read;
    read.fromMap(map);
    EXPECT_EQ(read, search);
    EXPECT_EQ(read.toMap(), map);
}

TEST(Search, MapWithoutAtomicNumberReadsTheUnknownElement) {
    Search search;
    search.setClauses({SearchClause(3, ">", 1)});
    // The map has no atomicNumber, so it reads as 0. The two clauses set earlier are replaced by
    // the single one in the map, and that clause gets a comparator of "" and a value of 0.
    search.fromMap(QVariantMap{{"customName", "orphan"},
                               {"clauses", QVariantList{QVariantMap{{"column", 5}}}}});
    EXPECT_EQ(search.customName(), "orphan");
    EXPECT_EQ(search.atomicNumber(), 0);
    // Comparing addresses shows that element() returns the shared object from
    // ElementTable::unknown() itself.
    EXPECT_EQ(&search.element(), &ElementTable::unknown());
    EXPECT_EQ(search.element().name, "Unknown");
    ASSERT_EQ(search.clauses().size(), 1);
    EXPECT_EQ(search.clauses().at(0), SearchClause(5, "", 0.0));
}

}  // namespace
