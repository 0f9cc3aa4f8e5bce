/*
 * Presents the clause list of one caller-owned Search as an editable three-column table. setSearch
 * swaps the search under a model reset. addClause and the remove methods change the list inside
 * Qt's row notifications, and data and setData read and write single clause fields. The methods
 * that touch clauses first check for a null search. The model holds only a pointer, so the search
 * must outlive it or be replaced by setSearch(nullptr) first.
 */
#include "database/SearchClauseTableModel.h"

#include "database/Database.h"

SearchClauseTableModel::SearchClauseTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void SearchClauseTableModel::setSearch(Search* search) {
    // A reset rather than row signals, because the whole row set can change, including to or from
    // no rows when either pointer is null.
    beginResetModel();
    edited = search;
    endResetModel();
}

void SearchClauseTableModel::addClause() {
    if (!edited)
        return;
    // The new clause goes at the end, so its row is the old clause count; with two clauses it
    // becomes row 2.
    const int row = edited->clauses().size();
    beginInsertRows(QModelIndex(), row, row);
    edited->clauses().append(SearchClause());
    endInsertRows();
}

void SearchClauseTableModel::removeClause(int row) {
    if (!edited || row < 0 || row >= edited->clauses().size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    edited->clauses().remove(row);
    endRemoveRows();
}

void SearchClauseTableModel::removeAllClauses() {
    // An empty list returns early, because beginRemoveRows over rows 0 to -1 would be an invalid
    // range.
    if (!edited || edited->clauses().isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, edited->clauses().size() - 1);
    edited->clauses().clear();
    endRemoveRows();
}

int SearchClauseTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !edited ? 0 : edited->clauses().size();
}

int SearchClauseTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant SearchClauseTableModel::data(const QModelIndex& index, int role) const {
    if (!edited || !index.isValid() || index.row() >= edited->clauses().size() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const SearchClause& clause = edited->clauses().at(index.row());
    switch (index.column()) {
        case AttributeColumn:
            // Display shows the header text of the stored column index, while Edit gives the bare
            // index, so an editor works with the integer and hands it back to setData.
            return role == Qt::DisplayRole ? QVariant(Database::headerName(clause.column()))
                                           : QVariant(clause.column());
        case ComparatorColumn:
            return clause.comparator();
        case ValueColumn:
            return clause.value();
        default:
            return QVariant();
    }
}

bool SearchClauseTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!edited || !index.isValid() || index.row() >= edited->clauses().size())
        return false;
    SearchClause& clause = edited->clauses()[index.row()];
    bool ok = false;
    switch (index.column()) {
        case AttributeColumn: {
            if (role != Qt::EditRole)
                return false;
            // Non-integer input returns false, and the clause keeps its old column.
            const int column = value.toInt(&ok);
            if (!ok)
                return false;
            clause.setColumn(column);
            break;
        }
        case ComparatorColumn:
            // Qt::UserRole is also accepted, so code can set the comparator without the edit role;
            // any text is stored unchecked.
            if (role != Qt::EditRole && role != Qt::UserRole)
                return false;
            clause.setComparator(value.toString());
            break;
        case ValueColumn: {
            if (role != Qt::EditRole)
                return false;
            const double number = value.toDouble(&ok);
            if (!ok)
                return false;
            clause.setValue(number);
            break;
        }
        default:
            return false;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant SearchClauseTableModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
        case AttributeColumn:
            return QStringLiteral("Attribute");
        case ComparatorColumn:
            return QStringLiteral("Comparator");
        case ValueColumn:
            return QStringLiteral("Value");
        default:
            return QVariant();
    }
}

Qt::ItemFlags SearchClauseTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell is editable, including the Attribute cell that displays text.
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}
