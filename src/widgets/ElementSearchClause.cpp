#include "widgets/ElementSearchClause.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <stdexcept>

#include "database/Database.h"
#include "database/SearchClauseTableModel.h"
#include "database/SearchDatabaseTableModel.h"
#include "widgets/ComboBoxDelegate.h"
#include "widgets/DatabaseComboBoxDelegate.h"
#include "widgets/ElementSelectionDialog.h"

ElementSearchClause::ElementSearchClause(const QString& database, const Search& search,
                                         QWidget* parent)
    : QDialog(parent),
      databaseName(database),
      edited(search),
      periodicTable(new Charts::PeriodicTable(elementTableCells(), this)),
      element(new QLabel(this)),
      name(new QLineEdit(this)),
      clauses(new QTableView(this)),
      results(new QTableView(this)),
      count(new QLabel(this)),
      clauseTable(new SearchClauseTableModel(this)),
      resultTable(new SearchDatabaseTableModel(database, this)) {
    setWindowTitle(QStringLiteral("Element search"));

    // Left: the element and the name.
    periodicTable->setMultiSelection(false);
    periodicTable->setSelectedElements({edited.atomicNumber()});
    element->setText(edited.element().name);
    name->setText(edited.customName());
    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(periodicTable, 1);
    leftLayout->addWidget(element);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Name"), left));
    nameRow->addWidget(name);
    leftLayout->addLayout(nameRow);

    // Clauses.
    clauseTable->setSearch(&edited);
    clauses->setModel(clauseTable);
    clauses->setItemDelegateForColumn(SearchClauseTableModel::AttributeColumn,
                                      new DatabaseComboBoxDelegate({2, 3, 4, 5, 6, 7, 8}, clauses));
    clauses->setItemDelegateForColumn(SearchClauseTableModel::ComparatorColumn,
                                      new ComboBoxDelegate({"<", ">", "="}, false, clauses));
    clauses->setContextMenuPolicy(Qt::CustomContextMenu);
    clauses->horizontalHeader()->setStretchLastSection(true);
    auto* newClause = new QPushButton(QStringLiteral("New clause"), this);
    auto* clearClauses = new QPushButton(QStringLiteral("Remove all clauses"), this);
    auto* clauseBox = new QGroupBox(QStringLiteral("Clauses"), this);
    auto* clauseLayout = new QVBoxLayout(clauseBox);
    auto* clauseButtons = new QHBoxLayout;
    clauseButtons->addWidget(newClause);
    clauseButtons->addWidget(clearClauses);
    clauseButtons->addStretch();
    clauseLayout->addLayout(clauseButtons);
    clauseLayout->addWidget(clauses);

    // Results.
    results->setModel(resultTable);
    results->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* resultBox = new QGroupBox(QStringLiteral("Search results"), this);
    auto* resultLayout = new QVBoxLayout(resultBox);
    resultLayout->addWidget(results);
    resultLayout->addWidget(count);

    auto* right = new QSplitter(Qt::Vertical, this);
    right->addWidget(clauseBox);
    right->addWidget(resultBox);
    auto* parts = new QSplitter(Qt::Horizontal, this);
    parts->addWidget(left);
    parts->addWidget(right);
    parts->setStretchFactor(0, 3);
    parts->setStretchFactor(1, 2);
    // The table's hint asks for room for every name; the clauses and results need theirs.
    parts->setSizes({620, 480});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(parts, 1);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(periodicTable, &Charts::PeriodicTable::selectedChanged, this,
            &ElementSearchClause::elementChosen);
    connect(name, &QLineEdit::textEdited, this,
            [this](const QString& text) { edited.setCustomName(text); });
    connect(newClause, &QPushButton::clicked, this, &ElementSearchClause::addClause);
    connect(clearClauses, &QPushButton::clicked, this, &ElementSearchClause::removeAllClauses);
    connect(clauseTable, &QAbstractItemModel::dataChanged, this,
            &ElementSearchClause::refreshResults);
    connect(clauses, &QWidget::customContextMenuRequested, this, &ElementSearchClause::clauseMenu);
    connect(results, &QWidget::customContextMenuRequested, this, &ElementSearchClause::resultMenu);
    resize(1100, 600);
    refreshResults();
}

void ElementSearchClause::elementChosen() {
    const QVector<int> chosen = periodicTable->selectedElements();
    if (chosen.isEmpty())
        return;
    edited.setAtomicNumber(chosen.first());
    const QString elementName = edited.element().name;
    edited.setCustomName(elementName);
    name->setText(elementName);
    element->setText(elementName);
    refreshResults();
}

void ElementSearchClause::addClause() {
    clauseTable->addClause();
    refreshResults();
}

void ElementSearchClause::removeAllClauses() {
    clauseTable->removeAllClauses();
    refreshResults();
}

void ElementSearchClause::refreshResults() {
    try {
        Database& database = Database::chosen(databaseName);
        resultTable->refresh(edited);
        count->setText(QStringLiteral("listing %1 of total %2 lines")
                           .arg(resultTable->rowCount())
                           .arg(database.countLines(edited)));
    } catch (const std::runtime_error& e) {
        count->setText(QString::fromUtf8(e.what()));
    }
    results->resizeColumnsToContents();
    // The attribute names ("Central wavelength [nm]") were cut to a few letters.
    clauses->resizeColumnsToContents();
}

void ElementSearchClause::clauseMenu(const QPoint& at) {
    QMenu menu(QStringLiteral("Search clause context menu"), this);
    const QModelIndex under = clauses->indexAt(at);
    QAction* remove = menu.addAction(QStringLiteral("Remove clause"));
    remove->setEnabled(under.isValid());
    QAction* removeAll = menu.addAction(QStringLiteral("Remove all clauses"));
    QAction* add = menu.addAction(QStringLiteral("Add clause"));
    QAction* chosen = menu.exec(clauses->viewport()->mapToGlobal(at));
    if (chosen == remove && under.isValid()) {
        clauseTable->removeClause(under.row());
        refreshResults();
    } else if (chosen == removeAll) {
        removeAllClauses();
    } else if (chosen == add) {
        addClause();
    }
}

void ElementSearchClause::resultMenu(const QPoint& at) {
    QMenu menu(QStringLiteral("Database results context menu"), this);
    QAction* refresh = menu.addAction(QStringLiteral("Refresh results"));
    if (menu.exec(results->viewport()->mapToGlobal(at)) == refresh)
        refreshResults();
}
