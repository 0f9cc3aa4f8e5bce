/*
 * Tests the Qt item models behind the search editor. SearchTableModel edits vectors of searches
 * and draw flags that it does not own, and changes made through the model show up directly in
 * those vectors. SearchClauseTableModel edits the clause list of one Search in place.
 * SearchDatabaseTableModel lists what a database query finds for a search.
 * DatabaseComboBoxDelegate offers database columns by their header names and writes the chosen
 * column index back through the clause model.
 */
#include <gtest/gtest.h>

#include <QBrush>
#include <QComboBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <memory>

#include "database/Database.h"
#include "widgets/DatabaseComboBoxDelegate.h"
#include "database/SearchClauseTableModel.h"
#include "database/SearchDatabaseTableModel.h"
#include "database/SearchTableModel.h"

namespace {

// Reads the display headers of every column, so the tests can compare them as one list.
QStringList horizontalHeaders(const QAbstractItemModel& model) {
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    return headers;
}

// Builds a search with only a name and an atomic number set; the other fields keep the defaults
// checked in SearchTest.
Search namedSearch(const QString& name, int atomicNumber) {
    Search search;
    search.setCustomName(name);
    search.setAtomicNumber(atomicNumber);
    return search;
}

// Before attach there is no data, so the model reports no columns and no rows.
TEST(SearchTableModel, ShowsSearchesWithDrawFlagsAndPaletteColours) {
    SearchTableModel model;
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_EQ(model.rowCount(), 0);

    QVector<Search> searches;
    for (int i = 0; i < 17; ++i)
        searches.append(namedSearch(QString("search %1").arg(i), i == 3 ? 113 : 26));
    QVector<quint8> draws(17, 0);
    draws[1] = 1;
    model.attach(&searches, &draws);
    ASSERT_EQ(model.columnCount(), 3);
    ASSERT_EQ(model.rowCount(), 17);
    EXPECT_EQ(horizontalHeaders(model), QStringList({"Draw", "Search name", "Element"}));

    // The draw flag shows only as a check state in column 0; that column has no display text, and
    // the other columns have no check state.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole), Qt::Checked);
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.data(model.index(2, 1)).toString(), "search 2");
    EXPECT_EQ(model.data(model.index(2, 2)).toString(), "Iron");
    EXPECT_EQ(model.data(model.index(3, 2)).toString(), "Unknown");
    EXPECT_FALSE(model.data(model.index(2, 1), Qt::CheckStateRole).isValid());

    // The background colour of column 0 depends on the row index. Rows 0 and 15 are both expected
    // to be black.
    const auto colour = [&](int row) {
        return model.data(model.index(row, 0), Qt::BackgroundRole).value<QBrush>().color();
    };
    EXPECT_EQ(colour(0), QColor(0, 0, 0));
    EXPECT_EQ(colour(2), QColor(5, 217, 5));
    EXPECT_EQ(colour(5), QColor(245, 202, 0));
    EXPECT_EQ(colour(14), QColor(154, 205, 50));
    EXPECT_EQ(colour(15), QColor(0, 0, 0));
    EXPECT_EQ(colour(16), QColor(255, 0, 0));

    // Only the draw column can be checked; no column is editable.
    const Qt::ItemFlags plain = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    EXPECT_EQ(model.flags(model.index(0, 0)), plain | Qt::ItemIsUserCheckable);
    EXPECT_EQ(model.flags(model.index(0, 1)), plain);
    EXPECT_EQ(model.flags(model.index(0, 2)), plain);
}

TEST(SearchTableModel, CheckingStoresTheFlagAndRemovingDropsSearchAndFlag) {
    QVector<Search> searches{namedSearch("a", 1), namedSearch("b", 2), namedSearch("c", 3)};
    QVector<quint8> draws{1, 0, 1};
    SearchTableModel model;
    model.attach(&searches, &draws);
    QSignalSpy selected(&model, &SearchTableModel::selectedChanged);

    // Each accepted check change writes 1 or 0 into draws and emits selectedChanged once, which
    // gives two signals here.
    EXPECT_TRUE(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(draws, QVector<quint8>({1, 1, 1}));
    EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(draws, QVector<quint8>({0, 1, 1}));
    EXPECT_EQ(selected.count(), 2);
    // Editing the name column is refused and emits nothing.
    EXPECT_FALSE(model.setData(model.index(0, 1), "renamed", Qt::EditRole));
    EXPECT_EQ(selected.count(), 2);

    // Removing a row removes both the search and its flag, so the two vectors stay the same
    // length.
    ASSERT_TRUE(model.removeRows(0, 1));
    EXPECT_EQ(searches.size(), 2);
    EXPECT_EQ(searches[0].customName(), "b");
    EXPECT_EQ(draws, QVector<quint8>({1, 1}));
    // Rows 1 to 5 do not exist in the two remaining rows, so the call fails.
    EXPECT_FALSE(model.removeRows(1, 5));

    // The second argument is stored as the new draw flag (false gives 0).
    model.appendSearch(namedSearch("d", 4), false);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(draws, QVector<quint8>({1, 1, 0}));
    model.clear();
    EXPECT_TRUE(searches.isEmpty());
    EXPECT_TRUE(draws.isEmpty());
}

// The model writes straight into search, so the tests read the results back from search.clauses().
TEST(SearchClauseTableModel, EditsTheClausesOfTheSearch) {
    Search search;
    SearchClauseTableModel model;
    model.setSearch(&search);
    EXPECT_EQ(horizontalHeaders(model), QStringList({"Attribute", "Comparator", "Value"}));

    // Each new clause is a default SearchClause (column 0, "<", 0.0).
    model.addClause();
    model.addClause();
    ASSERT_EQ(search.clauses().size(), 2);
    EXPECT_EQ(search.clauses()[1], SearchClause(0, "<", 0.0));
    // The attribute column shows the header name of the database column its index points to, while
    // EditRole returns the index itself.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "ID");
    EXPECT_EQ(model.data(model.index(0, 0), Qt::EditRole), 0);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Four of the six edits are accepted. A comparator may also be set through UserRole, but the
    // attribute column refuses UserRole, and a value that is not a number is refused. Each
    // accepted edit emits one dataChanged for exactly the edited cell.
    EXPECT_TRUE(model.setData(model.index(0, 0), 3, Qt::EditRole));
    EXPECT_TRUE(model.setData(model.index(0, 1), ">", Qt::EditRole));
    EXPECT_TRUE(model.setData(model.index(1, 1), "=", Qt::UserRole));
    EXPECT_TRUE(model.setData(model.index(0, 2), 250.5, Qt::EditRole));
    EXPECT_FALSE(model.setData(model.index(0, 2), "a lot", Qt::EditRole));
    EXPECT_FALSE(model.setData(model.index(0, 0), 4, Qt::UserRole));
    ASSERT_EQ(changed.count(), 4);
    EXPECT_EQ(changed[3][0].toModelIndex(), model.index(0, 2));
    EXPECT_EQ(changed[3][1].toModelIndex(), model.index(0, 2));

    EXPECT_EQ(search.clauses()[0], SearchClause(3, ">", 250.5));
    EXPECT_EQ(search.clauses()[1].comparator(), "=");
    // Index 3 displays as "Central wavelength [nm]", which is the header of column 1 of
    // SearchDatabaseTableModel.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Central wavelength [nm]");
    EXPECT_EQ(model.data(model.index(0, 0), Qt::EditRole), 3);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), ">");
    EXPECT_EQ(model.data(model.index(0, 2), Qt::EditRole).toDouble(), 250.5);
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(model.flags(model.index(0, column)),
                  Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);

    model.removeAllClauses();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(search.clauses().isEmpty());
}

// The clause columns index database columns: 3 is the wavelength (here 370 to 375 nm) and 4 is Aki
// (here above 0). The model has its own column order, starting with Ionization.
TEST(SearchDatabaseTableModel, ListsAtMostHundredLinesOfTheSearch) {
    SearchDatabaseTableModel model("NIST");
    EXPECT_EQ(horizontalHeaders(model), QStringList({"Ionization", "Central wavelength [nm]", "Aki",
                                                     "Ei [eV]", "Ek [eV]", "gi", "gk"}));
    Search iron;
    iron.setAtomicNumber(26);
    iron.setClauses(
        {SearchClause(3, ">", 370), SearchClause(3, "<", 375), SearchClause(4, ">", 0)});
    model.refresh(iron);
    // The model is expected to run the same query as Database::find with a limit of 100, so the
    // row count and the first row match it.
    const QVector<EmissionLine> expected = Database::instance("NIST").find(iron, 100);
    ASSERT_GT(expected.size(), 0);
    ASSERT_EQ(model.rowCount(), expected.size());
    const EmissionLine& line = expected.front();
    EXPECT_EQ(model.data(model.index(0, 0)), line.ionization);
    EXPECT_EQ(model.data(model.index(0, 1)).toDouble(), line.wavelength);
    EXPECT_EQ(model.data(model.index(0, 2)).toDouble(), line.aki);
    EXPECT_EQ(model.data(model.index(0, 4)).toDouble(), line.ek);
    EXPECT_EQ(model.data(model.index(0, 6)), line.gk);
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    // Without clauses, every iron line matches, so the listing stops at 100 while countLines
    // reports more.
    iron.setClauses({});
    model.refresh(iron);
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_GT(Database::instance("NIST").countLines(iron), 100);
}

TEST(DatabaseComboBoxDelegate, OffersColumnsByHeaderAndCommitsTheIndex) {
    Search search;
    search.setClauses({SearchClause(5, "<", 1)});
    SearchClauseTableModel model;
    model.setSearch(&search);
    // The delegate is built from the column indices it offers, 2 to 8, and shows each under its
    // header name, with the index kept as UserRole data.
    DatabaseComboBoxDelegate delegate({2, 3, 4, 5, 6, 7, 8});
    const QModelIndex cell = model.index(0, 0);
    std::unique_ptr<QWidget> editor(delegate.createEditor(nullptr, QStyleOptionViewItem(), cell));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 7);
    EXPECT_EQ(combo->itemText(0), "Ionization");
    EXPECT_EQ(combo->itemData(0, Qt::UserRole), 2);
    EXPECT_EQ(combo->itemText(6), "gk");
    EXPECT_EQ(combo->itemData(6, Qt::UserRole), 8);

    // Clause column 5 selects the entry "Ei [eV]", which is the fourth item of the list, index 5
    // counted from 2.
    delegate.setEditorData(combo, cell);
    EXPECT_EQ(combo->currentText(), "Ei [eV]");
    // Item 1 holds column index 3, which setModelData stores in the clause.
    combo->setCurrentIndex(1);
    delegate.setModelData(combo, &model, cell);
    EXPECT_EQ(search.clauses()[0].column(), 3);
}

}  // namespace
