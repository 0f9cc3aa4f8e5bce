#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "charts/ChartXY.h"
#include "charts/PeriodicTable.h"
#include "charts/PlotLine.h"
#include "charts/PlotVerticalLine.h"
#include "database/Database.h"
#include "database/SearchClauseTableModel.h"
#include "database/SearchDatabaseTableModel.h"
#include "database/SearchTableModel.h"
#include "widgets/ElementSearchClause.h"
#include "widgets/ElementSelectionDialog.h"
#include "widgets/IdentifyEditor.h"
#include "support/LineFixture.h"
#include "support/NodeHarness.h"

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new linefixture::LineFixtureEnvironment);

const QString fixtureDb = QStringLiteral("Quorlin optimized");

// Every text a cell draws fits its box (at the size and in the font it is drawn in);
// returns how many cells draw their element's name.
int expectTextsFit(const Charts::PeriodicTable& table, const char* where) {
    int names = 0;
    for (int z = 1; z <= 118; ++z) {
        const Charts::PeriodicElement* cell = table.element(z);
        if (!cell)
            continue;
        for (const Charts::PeriodicElement::Text& text : cell->texts()) {
            const QFontMetricsF metrics(text.font);
            EXPECT_LE(metrics.horizontalAdvance(text.text), text.box.width())
                << where << ": " << text.text.toStdString() << " in a cell of " << text.box.width()
                << " px";
            EXPECT_LE(metrics.height(), text.box.height()) << where << ": " << z;
            names += text.text == cell->cell().name;
        }
        EXPECT_EQ(cell->toolTip(), cell->cell().name);
    }
    return names;
}

// Item texts and headers of a table view fit their columns.
void expectColumnsFit(const QTableView& view, const char* where) {
    const QAbstractItemModel* model = view.model();
    const QFontMetrics metrics(view.font());
    for (int c = 0; c < model->columnCount(); ++c) {
        const int width = view.columnWidth(c);
        const QString header = model->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(QFontMetrics(view.horizontalHeader()->font()).horizontalAdvance(header), width)
            << where << ": header " << header.toStdString();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString text = model->index(r, c).data().toString();
            EXPECT_LE(metrics.horizontalAdvance(text), width)
                << where << ": " << text.toStdString();
        }
    }
}

}  // namespace

TEST(PeriodicTable, CellsByGroupAndPeriod) {
    struct Case {
        int z;
        QPoint cell;
    };
    const Case cases[] = {
        {1, {1, 1}},   {2, {18, 1}},   {3, {1, 2}},   {5, {13, 2}},   {18, {18, 3}}, {26, {8, 4}},
        {54, {18, 5}}, {56, {2, 6}},   {57, {3, 8}},  {70, {16, 8}},  {71, {3, 6}},  {72, {4, 6}},
        {89, {3, 9}},  {102, {16, 9}}, {103, {3, 7}}, {118, {18, 7}}, {0, {0, 0}},   {119, {0, 0}}};
    for (const Case& c : cases)
        EXPECT_EQ(Charts::PeriodicTable::cellOf(c.z), c.cell) << c.z;
    // Iron: column 8 (past the gap after column 2), row 4.
    const QRectF iron = Charts::PeriodicTable::relativeRect(26);
    EXPECT_DOUBLE_EQ(iron.x(), 7 * 0.05111111111111111 + 0.05 + 0.02);
    EXPECT_DOUBLE_EQ(iron.y(), 3 * 0.09777777777777777 + 0.05 + 0.08777777777777777);
    EXPECT_DOUBLE_EQ(iron.width(), 0.041111111111111105);
    EXPECT_DOUBLE_EQ(iron.height(), 0.08777777777777777);
    const QRectF lanthanum = Charts::PeriodicTable::relativeRect(57);
    EXPECT_DOUBLE_EQ(lanthanum.y(), 7 * 0.09777777777777777 + 0.05 + 0.08777777777777777 + 0.03);
}

TEST(PeriodicTable, SelectionOrderModesAndScaling) {
    Charts::PeriodicTable table(elementTableCells());
    // Only the element table's entries get a cell: 1..112, Fl and Lv.
    EXPECT_NE(table.element(114), nullptr);
    EXPECT_NE(table.element(116), nullptr);
    EXPECT_EQ(table.element(113), nullptr);
    EXPECT_EQ(table.element(118), nullptr);

    QSignalSpy changed(&table, &Charts::PeriodicTable::selectedChanged);
    table.setMultiSelection(true);
    table.toggle(26);
    table.toggle(8);
    table.toggle(114);
    EXPECT_EQ(table.selectedElements(), (QVector<int>{26, 8, 114}));
    table.toggle(8);  // toggles off
    EXPECT_EQ(table.selectedElements(), (QVector<int>{26, 114}));
    EXPECT_TRUE(table.element(26)->isChosen());
    EXPECT_FALSE(table.element(8)->isChosen());
    EXPECT_EQ(changed.size(), 4);
    table.setMultiSelection(false);  // keeps the first
    EXPECT_EQ(table.selectedElements(), QVector<int>{26});
    table.toggle(29);
    EXPECT_EQ(table.selectedElements(), QVector<int>{29});
    table.toggle(113);  // no cell: nothing happens
    EXPECT_EQ(table.selectedElements(), QVector<int>{29});

    table.resize(900, 450);
    table.show();
    QCoreApplication::processEvents();
    const double w = table.viewport()->width(), h = table.viewport()->height();
    const QRectF relative = Charts::PeriodicTable::relativeRect(29);
    EXPECT_NEAR(table.element(29)->pos().x(), relative.x() * w, 1e-9);
    EXPECT_NEAR(table.element(29)->boundingRect().height(), relative.height() * h, 1e-9);
}

// Names, numbers and symbols are never cut: at the element chooser's default size every
// name is drawn whole; where there is no room for the names (the element search's smaller
// table, a narrow window) they are left to the tooltips and the symbols still fit.
TEST(PeriodicTable, EveryTextFitsItsCellAtTheDefaultSizes) {
    ElementSelectionDialog chooser({});
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    EXPECT_EQ(expectTextsFit(*chooser.table(), "element chooser"), 114);

    Search search;
    search.setAtomicNumber(26);
    ElementSearchClause finder(fixtureDb, search);
    finder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&finder));
    expectTextsFit(*finder.table(), "element search");

    Charts::PeriodicTable narrow(elementTableCells());
    for (const QSize size : {QSize(420, 700), QSize(700, 260), QSize(1400, 700)}) {
        narrow.resize(size);
        narrow.show();
        QCoreApplication::processEvents();
        const std::string where =
            std::to_string(size.width()) + "x" + std::to_string(size.height());
        const int names = expectTextsFit(narrow, where.c_str());
        if (size.width() >= 1400) {
            EXPECT_EQ(names, 114) << where;
        }
    }
}

// The clause table's attribute names are not cut ("Central wavelength [nm]").
TEST(ElementSearchClause, ClauseColumnsFitTheirTexts) {
    Search search;
    search.setAtomicNumber(25);
    ElementSearchClause dialog(fixtureDb, search);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.addClause();
    dialog.addClause();
    QAbstractItemModel* clauses = dialog.clauseModel();
    clauses->setData(clauses->index(0, 0), 3, Qt::EditRole);
    clauses->setData(clauses->index(0, 2), 604.95, Qt::EditRole);
    QCoreApplication::processEvents();
    expectColumnsFit(*dialog.clauseView(), "clauses");
}

TEST(ElementSelectionDialog, SaveReturnsTheSelectionInOrder) {
    ElementSelectionDialog dialog({&ElementTable::byNumber(26), &ElementTable::byNumber(24)});
    EXPECT_EQ(dialog.windowTitle(), "Select elements");
    EXPECT_EQ(dialog.table()->selectedElements(), (QVector<int>{26, 24}));
    dialog.table()->toggle(28);
    QVector<const Element*> chosen = dialog.selectedElements();
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_EQ(chosen[2]->symbol, "Ni");
    for (const char* text : {"Select all", "Clear selection", "Cancel", "Save"})
        ASSERT_NE(dialog.button(text), nullptr) << text;
    dialog.button("Clear selection")->click();
    EXPECT_TRUE(dialog.selectedElements().isEmpty());
    dialog.button("Select all")->click();
    // Flerovium and livermorium can be picked here, unlike in the "wl" text.
    EXPECT_EQ(dialog.selectedElements().size(), 114);
    dialog.button("Save")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ElementSearchClause, PickingAnElementNamesTheSearchAndListsItsLines) {
    Search search;
    search.setCustomName("my own name");
    search.setAtomicNumber(1);
    ElementSearchClause dialog(fixtureDb, search);
    EXPECT_EQ(dialog.windowTitle(), "Element search");
    EXPECT_EQ(dialog.nameEdit()->text(), "my own name");
    EXPECT_EQ(dialog.countLabel()->text(), "listing 1 of total 1 lines");

    // Mn: 250 lines, 100 listed; the name follows the element.
    dialog.table()->toggle(25);
    EXPECT_EQ(dialog.search().atomicNumber(), 25);
    EXPECT_EQ(dialog.search().customName(), "Manganese");
    EXPECT_EQ(dialog.nameEdit()->text(), "Manganese");
    EXPECT_EQ(dialog.elementLabel()->text(), "Manganese");
    EXPECT_EQ(dialog.countLabel()->text(), "listing 100 of total 250 lines");
    EXPECT_EQ(dialog.resultModel()->rowCount(), 100);

    // A clause narrows the lines: wavelength < 605 leaves 600.0 .. 604.9.
    dialog.addClause();
    QAbstractItemModel* clauses = dialog.clauseModel();
    ASSERT_EQ(clauses->rowCount(), 1);
    clauses->setData(clauses->index(0, 0), 3, Qt::EditRole);
    clauses->setData(clauses->index(0, 2), 604.95, Qt::EditRole);
    EXPECT_EQ(dialog.countLabel()->text(), "listing 50 of total 50 lines");
    dialog.removeAllClauses();
    EXPECT_EQ(dialog.countLabel()->text(), "listing 100 of total 250 lines");

    dialog.nameEdit()->clear();
    QTest::keyClicks(dialog.nameEdit(), "Mn lines");
    EXPECT_EQ(dialog.search().customName(), "Mn lines");
}

TEST(ElementSearchClause, ADatabaseThatIsNotChosenIsShown) {
    ElementSearchClause dialog{QString(), Search()};
    EXPECT_TRUE(dialog.countLabel()->text().startsWith("No line database is chosen"));
    EXPECT_EQ(dialog.resultModel()->rowCount(), 0);
}

TEST(IdentifyEditor, DrawsTheLinesOfDrawnSearches) {
    testsupport::NodeHost host;
    Matrix in =
        host.dataset("in", {198.0f, 200.0f, 202.5f}, 2, [](int r, int c) { return float(r + c); });
    Search iron;
    iron.setCustomName("Iron");
    iron.setAtomicNumber(26);
    Search chromium;
    chromium.setAtomicNumber(24);
    IdentifyEditor editor(in, fixtureDb, {iron, chromium}, {1, 0}, &host.container);
    EXPECT_EQ(editor.windowTitle(), "Identify by search editor");
    EXPECT_EQ(editor.chart()->axisWidget(Charts::Axis::BOTTOM)->titleText(), "Wavelength [nm]");
    EXPECT_EQ(editor.markerCount(), 4);  // Fe's 4 lines; Cr is not drawn
    int spectra = 0, markerLayers = 0;
    for (Charts::Plot* plot : editor.chart()->plots()) {
        spectra += qobject_cast<Charts::PlotLine*>(plot) != nullptr;
        markerLayers += qobject_cast<Charts::PlotVerticalLine*>(plot) != nullptr;
    }
    EXPECT_EQ(spectra, 2);
    EXPECT_EQ(markerLayers, 1);

    // Toggling a Draw flag redraws; flags and searches are read back as edited.
    SearchTableModel* model = editor.model();
    ASSERT_TRUE(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(editor.markerCount(), 8);
    EXPECT_EQ(editor.draws(), (QVector<quint8>{1, 1}));

    // A new search spans the calibration with two wavelength clauses.
    const Search created = editor.newSearch();
    EXPECT_EQ(created.atomicNumber(), 1);
    ASSERT_EQ(created.clauses().size(), 2);
    EXPECT_EQ(created.clauses()[0], SearchClause(3, ">", 198.0));
    EXPECT_EQ(created.clauses()[1], SearchClause(3, "<", 202.5));
    editor.appendSearch(created);  // H's only line lies at 400.2 nm
    EXPECT_EQ(editor.searches().size(), 3);
    EXPECT_EQ(editor.draws(), (QVector<quint8>{1, 1, 1}));
    EXPECT_EQ(editor.markerCount(), 8);
    editor.removeSearch(0);
    EXPECT_EQ(editor.markerCount(), 4);
    EXPECT_EQ(editor.searches().value(0).atomicNumber(), 24);
    editor.clearSearches();
    EXPECT_EQ(editor.markerCount(), 0);
    EXPECT_TRUE(editor.searches().isEmpty());
}
