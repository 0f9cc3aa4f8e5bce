/*
 * Tests copy and paste in `TableView` over an editable `MetadataTable`. Copy puts three forms on
 * the clipboard: plain text that gains a header row when more than one cell is selected, a
 * tab-separated table form without headers, and HTML. Paste reads lines and tabs starting at the
 * selection's top-left cell, appends rows when needed and turns a decimal comma into a dot. A
 * single value fills a selected row or column, and ragged data is refused with an error box. The
 * `Table` helper builds the model and view for each case.
 */
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

#include "data/MetadataTable.h"
#include "widgets/ModalHelper.h"
#include "widgets/TableView.h"

namespace {

// A table of `rows` x the named columns; cell (r, c) holds "r.c" unless `empty`.
struct Table {
    // Members are destroyed in reverse order, so the view goes before the model it shows.
    MetadataTable model;
    TableView view;
    Table(int rows, const QStringList& columns, bool empty = false) {
        model.setEditable(true);
        for (const QString& column : columns)
            model.addColumn(column);
        model.insertRows(0, rows);
        if (!empty)
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns.size(); ++c)
                    model.setData(model.index(r, c), QString("%1.%2").arg(r).arg(c));
        view.setModel(&model);
    }
    // `ClearAndSelect` replaces any earlier selection with this rectangle.
    void select(int top, int left, int bottom, int right) {
        view.selectionModel()->select(
            QItemSelection(model.index(top, left), model.index(bottom, right)),
            QItemSelectionModel::ClearAndSelect);
    }
    // Reads the edit role so the test compares stored values rather than display text.
    QString text(int r, int c) const {
        return model.data(model.index(r, c), Qt::EditRole).toString();
    }
};

// Sets plain text only, so paste has no table form and must parse the text.
void setClipboardText(const QString& text) {
    QApplication::clipboard()->setText(text);
}

}  // namespace

// Cell (1, 2) gets characters that HTML must escape, and cell (2, 1) gets an embedded line feed.
TEST(TableView, CopyWritesThreeForms) {
    Table table(3, {"a", "b", "c"});
    table.model.setData(table.model.index(1, 2), "x<y & z");
    table.model.setData(table.model.index(2, 1), "two\nlines");

    table.select(0, 0, 0, 0);
    std::unique_ptr<QMimeData> one(table.view.selectionMimeData());
    EXPECT_EQ(one->text(), "0.0\n");  // a single cell has no header row
    EXPECT_EQ(QString::fromUtf8(one->data("application/x-table-data")), "0.0\n");

    // For the 2 × 2 block the table form has only the values. The text form adds the header row
    // "b\tc". HTML escapes < and & and turns the line feed into a `<br>` kept in the same cell.
    table.select(1, 1, 2, 2);
    std::unique_ptr<QMimeData> block(table.view.selectionMimeData());
    EXPECT_EQ(QString::fromUtf8(block->data("application/x-table-data")),
              "1.1\tx<y & z\ntwo\nlines\t2.2\n");
    EXPECT_EQ(block->text(), "b\tc\n1.1\tx<y & z\ntwo\nlines\t2.2\n");
    EXPECT_EQ(block->html(),
              "<html><style>br{mso-data-placement:same-cell;}</style><table><tr><td>"
              "b</td><td>c</td></tr><tr><td>"
              "1.1</td><td>x&lt;y &amp; z</td></tr><tr><td>"
              "two<br>lines</td><td>2.2</td></tr>");

    // With nothing selected there is no mime data at all.
    table.view.clearSelection();
    EXPECT_EQ(table.view.selectionMimeData(), nullptr);
    table.select(0, 1, 0, 1);
    table.view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "0.1\n");
}

// Copy by shortcut sets the table form, and paste prefers it. The text form's header row is
// therefore never written.
TEST(TableView, PasteBetweenTablesUsesTheTableForm) {
    Table source(3, {"a", "b", "c"});
    source.select(0, 1, 1, 2);
    source.view.setFocus();
    QTest::keySequence(&source.view, QKeySequence::Copy);
    ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasFormat("application/x-table-data"));

    // The 2 × 2 block pasted at (2, 0) fills rows 2–3 and columns 0–1. It fits within the four
    // rows, so none are added.
    Table target(4, {"x", "y", "z"}, true);
    target.select(2, 0, 2, 0);
    QTest::keySequence(&target.view, QKeySequence::Paste);
    EXPECT_EQ(target.text(2, 0), "0.1");  // the header row of the text never lands
    EXPECT_EQ(target.text(2, 1), "0.2");
    EXPECT_EQ(target.text(3, 0), "1.1");
    EXPECT_EQ(target.text(3, 1), "1.2");
    EXPECT_EQ(target.text(1, 0), "");
    EXPECT_EQ(target.model.rowCount(), 4);
}

// A decimal comma becomes a dot only for one comma after digits with an optional sign, as in "1,5"
// → "1.5" and "+3," → "+3.". Two commas, a letter or a leading "|" are stored as pasted.
TEST(TableView, PastedValues) {
    struct Case {
        const char* clipboard;
        const char* stored;
    } cases[] = {
        {"1,5", "1.5"},     {"-12,25", "-12.25"}, {"+3,", "+3."},   {"7", "7"},
        {"1,5,6", "1,5,6"}, {"a,5", "a,5"},       {"|1,5", "|1,5"}, {"1.5", "1.5"},
    };
    for (const Case& c : cases) {
        Table table(2, {"a", "b"});
        table.select(0, 1, 0, 1);
        setClipboardText(c.clipboard);
        table.view.paste();
        EXPECT_EQ(table.text(0, 1), c.stored) << c.clipboard;
        EXPECT_EQ(table.text(0, 0), "0.0") << c.clipboard;
    }
}

TEST(TableView, PasteShapes) {
    // 3 rows at the last row of 10: 2 rows appended first.
    Table ten(10, {"a", "b"});
    ten.select(9, 0, 9, 0);
    setClipboardText("r1\nr2\nr3\n");
    ten.view.paste();
    ASSERT_EQ(ten.model.rowCount(), 12);
    EXPECT_EQ(ten.text(9, 0), "r1");
    EXPECT_EQ(ten.text(11, 0), "r3");
    EXPECT_EQ(ten.text(9, 1), "9.1");

    // Lines without a final line feed are still lines (a column, not a row).
    Table lines(3, {"a", "b"});
    lines.select(0, 0, 0, 0);
    setClipboardText("x\ny\nz");
    lines.view.paste();
    EXPECT_EQ(lines.text(2, 0), "z");
    EXPECT_EQ(lines.text(0, 1), "0.1");

    // A block whose last cell is empty pastes as copied.
    Table empty(2, {"a", "b"});
    empty.select(0, 0, 0, 0);
    setClipboardText("p\tq\nr\t\n");
    empty.view.paste();
    EXPECT_EQ(empty.text(1, 0), "r");
    EXPECT_EQ(empty.text(1, 1), "");

    // One value fills a whole selected row or column.
    Table fill(3, {"a", "b", "c"});
    // Selecting row 1 and pasting one value fills all three of its cells.
    fill.view.selectionModel()->select(
        fill.model.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setClipboardText("v");
    fill.view.paste();
    EXPECT_EQ(fill.text(1, 0), "v");
    EXPECT_EQ(fill.text(1, 2), "v");
    EXPECT_EQ(fill.text(0, 0), "0.0");
    fill.view.selectionModel()->select(
        fill.model.index(0, 2), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Columns);
    // "w\n" still counts as one value and fills all of column 2.
    setClipboardText("w\n");
    fill.view.paste();
    EXPECT_EQ(fill.text(0, 2), "w");
    EXPECT_EQ(fill.text(2, 2), "w");
    EXPECT_EQ(fill.text(2, 1), "2.1");
}

// The rows hold 4 and 3 cells, so the data is not rectangular. An error box is shown, and no cell
// or row changes.
TEST(TableView, RaggedClipboardIsRefused) {
    Table table(3, {"a", "b", "c", "d"});
    table.select(0, 0, 0, 0);
    QString title, text;
    testsupport::whenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    setClipboardText("1\t2\t3\t4\n5\t6\t7\n");  // 7 cells, 2 line feeds
    table.view.paste();
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "Invalid clipboard data, unable to perform paste operation.");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(table.text(r, c), QString("%1.%2").arg(r).arg(c));
    EXPECT_EQ(table.model.rowCount(), 3);
}
