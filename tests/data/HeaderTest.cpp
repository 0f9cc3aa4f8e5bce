/*
 * Checks that mergeMetadata keeps destination entries and adds only the keys they lack, that
 * cloneHeader copies deeply and maps null to null, and that the dataset types are registered under
 * their exact names and survive a QVariant round trip.
 */
#include <QMetaType>
#include <QVariant>
#include <gtest/gtest.h>

#include "data/DataFile.h"
#include "data/MathModel2D.h"
#include "data/Matrix.h"
#include "data/Ranges.h"

TEST(MergeMetadata, DestinationEntriesWin) {
    struct Case {
        QVariantMap destination, source, expected;
    } cases[] = {
        {{{"a", 2}, {"b", 3}}, {{"a", 1}}, {{"a", 2}, {"b", 3}}},
        {{}, {{"c", 4}}, {{"c", 4}}},
        {{{"x", 1}}, {}, {{"x", 1}}},
        {{{"a", 1}}, {{"a", QVariant()}, {"z", "s"}}, {{"a", 1}, {"z", "s"}}},
    };
    // In the last case the source's invalid value for "a" neither replaces nor removes the
    // destination's 1, while "z" is still added.
    for (Case& c : cases) {
        mergeMetadata(c.destination, c.source);
        EXPECT_EQ(c.destination, c.expected);
    }
}

TEST(Header, CloneIsIndependent) {
    EXPECT_TRUE(cloneHeader(MatrixHeader()).isNull());
    MatrixHeader header = makeHeader();
    header->metadata["k"] = 1;
    header->table.addColumn("a");
    MatrixHeader clone = cloneHeader(header);
    ASSERT_FALSE(clone.isNull());
    // Different pointers rule out a shared handle; the edits below then show that table and
    // metadata are not shared either.
    EXPECT_NE(clone.data(), header.data());
    clone->table.addColumn("b");
    clone->metadata["k"] = 2;
    EXPECT_EQ(header->table.columns(), QStringList({"a"}));
    EXPECT_EQ(header->metadata["k"].toInt(), 1);
    EXPECT_EQ(clone->table.columns(), QStringList({"a", "b"}));
}

TEST(MetaTypes, RegisteredUnderExactNames) {
    registerDatasetMetaTypes();
    for (const char* name : {"Matrix", "MatrixHeader", "Ranges", "MathModel2D"}) {
        const int id = QMetaType::type(name);
        EXPECT_NE(id, QMetaType::UnknownType) << name;
        // Reading the name back from the id checks the registered spelling itself, not just that
        // some alias resolves to a type.
        EXPECT_STREQ(QMetaType::typeName(id), name);
    }
    EXPECT_EQ(qMetaTypeId<Matrix>(), QMetaType::type("Matrix"));
    // Null handles are valid port values meaning "nothing available".
    EXPECT_TRUE(QVariant::fromValue(Matrix()).value<Matrix>().isNull());
    EXPECT_TRUE(QVariant::fromValue(MathModel2D()).value<MathModel2D>().isNull());
    Ranges ranges{Range(1.0, 2.0, "peak")};
    Ranges copy = QVariant::fromValue(ranges).value<Ranges>();
    ASSERT_EQ(copy.size(), 1);
    EXPECT_EQ(copy[0].name, "peak");
}
