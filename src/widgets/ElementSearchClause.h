#pragma once

#include <QDialog>

#include "charts/PeriodicTable.h"
#include "database/Search.h"

class QLabel;
class QLineEdit;
class QTableView;
class SearchClauseTableModel;
class SearchDatabaseTableModel;

// "Element search": edits one line search against one named database. The element is
// picked in a periodic table (single selection; picking one names the search after it),
// clauses narrow the lines, and the first 100 lines found are listed with their total.
class ElementSearchClause : public QDialog {
    Q_OBJECT
public:
    ElementSearchClause(const QString& database, const Search& search, QWidget* parent = nullptr);

    Search search() const { return edited; }

    Charts::PeriodicTable* table() const { return periodicTable; }
    QLineEdit* nameEdit() const { return name; }
    QLabel* elementLabel() const { return element; }
    QLabel* countLabel() const { return count; }
    QTableView* clauseView() const { return clauses; }
    QTableView* resultView() const { return results; }
    SearchClauseTableModel* clauseModel() const { return clauseTable; }
    SearchDatabaseTableModel* resultModel() const { return resultTable; }

public slots:
    // Reloads the listed lines and the count label; a database that cannot be opened
    // shows its error in the count label.
    void refreshResults();
    void addClause();
    void removeAllClauses();

private:
    void elementChosen();
    void clauseMenu(const QPoint& at);
    void resultMenu(const QPoint& at);

    QString databaseName;
    Search edited;
    Charts::PeriodicTable* periodicTable;
    QLabel* element;
    QLineEdit* name;
    QTableView* clauses;
    QTableView* results;
    QLabel* count;
    SearchClauseTableModel* clauseTable;
    SearchDatabaseTableModel* resultTable;
};
