#pragma once

#include <QAbstractTableModel>

#include "database/Search.h"

// The clauses of the search being edited. Columns: "Attribute" (shows the header text
// of the clause's column index, edits the index), "Comparator" (text; also set with
// Qt::UserRole), "Value" (double). The search belongs to the caller.
class SearchClauseTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { AttributeColumn = 0, ComparatorColumn = 1, ValueColumn = 2 };

    explicit SearchClauseTableModel(QObject* parent = nullptr);

    // Edits the clauses of `search` (not owned; null shows nothing).
    void setSearch(Search* search);
    Search* search() const { return edited; }
    // Appends the clause (0, "<", 0.0).
    void addClause();
    void removeClause(int row);
    void removeAllClauses();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    Search* edited = nullptr;
};
