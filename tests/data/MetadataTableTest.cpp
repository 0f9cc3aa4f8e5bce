/*
 * Checks the metadata table model. cell() creates rows and columns on demand, addColumn cleans and
 * deduplicates names, data() gives a different text for each role, and setData reads edit text as
 * JSON. It also checks that header, flag, removal and assign calls keep the column lookup by name
 * in step. Each test builds its own table. Where signals matter, a QSignalSpy is attached before
 * the calls it counts, because a spy only records signals emitted after it exists.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "data/MetadataTable.h"

// Writing row 5 of a new column makes rows 0..5 exist, so rowCount is 6, while rows 0..4 hold
// invalid variants.
TEST(MetadataTable, CellGrowsRowsAndColumns) {
    MetadataTable table;
    table.cell(5, "x") = 7;
    EXPECT_EQ(table.columnCount(), 1);
    EXPECT_EQ(table.rowCount(), 6);
    for (int row = 0; row < 5; ++row)
        EXPECT_FALSE(table.value(row, 0).isValid()) << row;
    EXPECT_EQ(table.value(5, 0).toInt(), 7);
    // Ragged rows: a later column does not lengthen earlier rows.
    table.cell(0, "y") = "a";
    // Column 1 was added through row 0 only, so row 5 still holds one cell, and reading index (5,
    // 1) past that row's length must give an invalid QVariant.
    EXPECT_FALSE(table.data(table.index(5, 1)).isValid());
}

// addColumn strips ':' and ';' before looking the name up, so "a:b;c" and "abc" both land on
// column 0. The spy counts only the two real insertions, which shows that a repeated name emits no
// columnsInserted.
TEST(MetadataTable, ColumnNamesAreCleanedAndUnique) {
    MetadataTable table;
    QSignalSpy inserted(&table, &QAbstractItemModel::columnsInserted);
    EXPECT_EQ(table.addColumn("a:b;c"), 0);
    EXPECT_EQ(table.addColumn("abc"), 0);
    EXPECT_EQ(table.addColumn("a:b;c"), 0);
    EXPECT_EQ(table.addColumn("ABC"), 1);  // case-sensitive
    EXPECT_EQ(table.columns(), QStringList({"abc", "ABC"}));
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_TRUE(table.hasColumn("abc"));
    // hasColumn looks up the name exactly as given, without the cleaning that addColumn applies,
    // so the raw "a:b;c" is not found.
    EXPECT_FALSE(table.hasColumn("a:b;c"));
}

// Each case stores one value in a fresh one-cell table and reads it under four roles. DisplayRole
// gives readable text: lists joined by ", " and maps as {key:value} with keys sorted. EditRole
// gives compact JSON, UserRole the stored QVariant, and ToolTipRole nothing. Plain numbers and
// strings give the same text in both roles.
TEST(MetadataTable, DisplayAndEditTexts) {
    struct Case {
        QVariant value;
        QVariant display;
        QVariant edit;
    } cases[] = {
        {QVariantList{1, 2}, "1, 2", "[1,2]"},
        {QVariantList{}, "", "[]"},
        {QVariantMap{{"a", 1}}, "{a:1}", "{\"a\":1}"},
        {QVariantMap{{"b", "x"}, {"a", 2}}, "{a:2, b:x}", "{\"a\":2,\"b\":\"x\"}"},
        {3.5, "3.5", "3.5"},
        {"text", "text", "text"},
    };
    for (const Case& c : cases) {
        MetadataTable table;
        table.cell(0, "v") = c.value;
        const QModelIndex index = table.index(0, 0);
        EXPECT_EQ(table.data(index, Qt::DisplayRole).toString(), c.display.toString());
        EXPECT_EQ(table.data(index, Qt::EditRole).toString(), c.edit.toString());
        EXPECT_EQ(table.data(index, Qt::UserRole), c.value);
        EXPECT_FALSE(table.data(index, Qt::ToolTipRole).isValid());
    }
}

// setData in EditRole tries the text as JSON first: "[1, 2]" becomes a QVariantList, non-JSON text
// is stored as a string, and the empty string clears the cell. A non-string value such as 42 is
// stored as given, and DisplayRole is refused.
TEST(MetadataTable, SetDataParsesJsonText) {
    MetadataTable table;
    table.addColumn("c");
    table.addColumn("d");
    QSignalSpy rowsInserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    // Both columns exist but no row does yet, so there is no cell at (0, 0) to set and setData
    // returns false.
    EXPECT_FALSE(table.setData(table.index(0, 0), "[1, 2]", Qt::EditRole));  // no row yet
    // This creates row 0, yet rowsInserted is still 0 at the end, so growing the table through
    // cell() emits no row insertion signal.
    table.cell(0, "c");
    EXPECT_TRUE(table.setData(table.index(0, 0), "[1, 2]", Qt::EditRole));
    EXPECT_EQ(table.value(0, 0), QVariant(QVariantList{1, 2}));
    EXPECT_TRUE(table.setData(table.index(0, 1), "not json", Qt::EditRole));
    EXPECT_EQ(table.value(0, 1), QVariant("not json"));
    EXPECT_TRUE(table.setData(table.index(0, 1), "", Qt::EditRole));
    EXPECT_FALSE(table.value(0, 1).isValid());
    EXPECT_TRUE(table.setData(table.index(0, 1), 42, Qt::EditRole));
    EXPECT_EQ(table.value(0, 1), QVariant(42));
    EXPECT_FALSE(table.setData(table.index(0, 1), "x", Qt::DisplayRole));
    // Four accepted setData calls give four dataChanged signals; the two refused calls emit
    // nothing.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(rowsInserted.count(), 0);
}

// The vertical header numbers rows from 1, and horizontal headers are the column names. A column
// past the end, or the EditRole, gives no header. Only horizontal headers can be renamed.
TEST(MetadataTable, HeadersFlagsAndRowColumnRemoval) {
    MetadataTable table;
    table.cell(0, "a") = 1;
    table.cell(0, "b") = 2;
    table.cell(1, "a") = 3;
    EXPECT_EQ(table.headerData(0, Qt::Vertical).toString(), "1");
    EXPECT_EQ(table.headerData(1, Qt::Horizontal).toString(), "b");
    EXPECT_FALSE(table.headerData(2, Qt::Horizontal).isValid());
    EXPECT_FALSE(table.headerData(0, Qt::Horizontal, Qt::EditRole).isValid());
    EXPECT_TRUE(table.setHeaderData(1, Qt::Horizontal, "b:x", Qt::EditRole));
    EXPECT_EQ(table.columns().at(1), "b:x");  // renaming does not clean
    EXPECT_FALSE(table.setHeaderData(0, Qt::Vertical, "z", Qt::EditRole));

    // Cells are read-only until setEditable(true) adds Qt::ItemIsEditable to their flags.
    EXPECT_FALSE(table.flags(table.index(0, 0)) & Qt::ItemIsEditable);
    table.setEditable(true);
    EXPECT_TRUE(table.flags(table.index(0, 0)) & Qt::ItemIsEditable);

    // Columns 1 and 2 of a two-column table do not both exist, so the call is refused and nothing
    // changes.
    EXPECT_FALSE(table.removeColumns(1, 2));
    // Removing column 0 shifts each row's remaining cells left, so row 0's "b" value 2 moves to
    // column 0.
    EXPECT_TRUE(table.removeColumns(0, 1));
    EXPECT_EQ(table.columns(), QStringList({"b:x"}));
    EXPECT_EQ(table.value(0, 0).toInt(), 2);
    EXPECT_FALSE(table.value(1, 0).isValid());  // row 1 was too short to hold column 1

    // Two empty rows go in front, giving 4 rows. A removal past the end (3 + 2 > 4) is refused,
    // while a zero count at position 4 is accepted. Removing the two new rows brings the original
    // row 0 back to the top.
    EXPECT_TRUE(table.insertRows(0, 2));
    EXPECT_EQ(table.rowCount(), 4);
    EXPECT_FALSE(table.removeRows(3, 2));
    EXPECT_TRUE(table.removeRows(4, 0));
    EXPECT_TRUE(table.removeRows(0, 2));
    EXPECT_EQ(table.value(0, 0).toInt(), 2);
}

// assign replaces columns and rows with the source's and emits one modelReset, but keeps the
// target's own editable flag. Changing the source afterwards leaves the target's "v", so the two
// tables do not share cells.
TEST(MetadataTable, AssignCopiesAndKeepsEditable) {
    MetadataTable source;
    source.cell(1, "x") = "v";
    MetadataTable target;
    target.setEditable(true);
    target.cell(4, "old") = 1;
    QSignalSpy reset(&target, &QAbstractItemModel::modelReset);
    target.assign(source);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(target.columns(), QStringList({"x"}));
    EXPECT_EQ(target.rowCount(), 2);
    EXPECT_TRUE(target.isEditable());
    source.cell(1, "x") = "changed";
    EXPECT_EQ(target.value(1, 0).toString(), "v");
}

// Column lookups go through an index by name: it must follow every change of the list.
TEST(MetadataTable, ColumnLookupFollowsRenamesRemovalsAndAssign) {
    // Each of the four columns a..d holds its own name as text in row 0, so a cell shows which
    // column ended up where.
    MetadataTable table;
    for (const char* name : {"a", "b", "c", "d"})
        table.cell(0, name) = QString::fromLatin1(name);
    ASSERT_TRUE(table.removeColumns(1, 1));  // a c d
    EXPECT_EQ(table.addColumn("d"), 2);
    EXPECT_FALSE(table.hasColumn("b"));
    EXPECT_EQ(table.addColumn("b"), 3);  // a new column at the end
    // Renaming column 0 to "z" must drop "a" from the lookup and register "z" at the same
    // position.
    ASSERT_TRUE(table.setHeaderData(0, Qt::Horizontal, "z"));
    EXPECT_FALSE(table.hasColumn("a"));
    EXPECT_EQ(table.addColumn("z"), 0);
    EXPECT_EQ(table.cell(0, "z"), "a");
    // A rename onto an existing name: lookups find the first of the two.
    ASSERT_TRUE(table.setHeaderData(2, Qt::Horizontal, "c"));
    EXPECT_EQ(table.addColumn("c"), 1);
    // The copy starts with its own column "old". After assign, its lookup must hold only the
    // source's names, including both "c" entries, and it finds "b" at index 3 as in the source.
    MetadataTable copy;
    copy.cell(0, "old") = 1;
    copy.assign(table);
    EXPECT_FALSE(copy.hasColumn("old"));
    EXPECT_EQ(copy.addColumn("b"), 3);
    EXPECT_EQ(copy.columns(), (QStringList{"z", "c", "c", "b"}));
}
