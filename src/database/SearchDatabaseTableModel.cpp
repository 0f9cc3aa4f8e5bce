/*
 * Shows read-only the lines a Search finds in one named database. refresh asks the database for at
 * most lineLimit lines and swaps them in under a model reset. data and headerData turn a model
 * column into a line-table column by adding a fixed offset.
 */
#include "database/SearchDatabaseTableModel.h"

#include "database/Database.h"

namespace {
// Model column 0 shows line-table column 2 (ionization), and so on up to 8 (gk).
constexpr int firstTableColumn = 2;
constexpr int modelColumns = 7;
}  // namespace

SearchDatabaseTableModel::SearchDatabaseTableModel(const QString& database, QObject* parent)
    : QAbstractTableModel(parent), databaseName(database) {}

void SearchDatabaseTableModel::refresh(const Search& search) {
    // The query runs before beginResetModel, so a throw from Database::instance leaves both the
    // rows and any attached views untouched.
    QVector<EmissionLine> lines = Database::instance(databaseName).find(search, lineLimit);
    beginResetModel();
    found = std::move(lines);
    endResetModel();
}

int SearchDatabaseTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : found.size();
}

int SearchDatabaseTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : modelColumns;
}

QVariant SearchDatabaseTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= found.size() || role != Qt::DisplayRole)
        return QVariant();
    const EmissionLine& line = found.at(index.row());
    // Model column plus the offset picks the field; for example, model column 1 gives table column
    // 3, the wavelength.
    switch (index.column() + firstTableColumn) {
        case 2:
            return line.ionization;
        case 3:
            return line.wavelength;
        case 4:
            return line.aki;
        case 5:
            return line.ei;
        case 6:
            return line.ek;
        case 7:
            return line.gi;
        case 8:
            return line.gk;
        default:
            return QVariant();
    }
}

QVariant SearchDatabaseTableModel::headerData(int section, Qt::Orientation orientation,
                                              int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < 0 || section >= modelColumns)
        return QVariant();
    // The header uses the same offset as data, so headers stay in step with the values shown.
    return Database::headerName(section + firstTableColumn);
}

Qt::ItemFlags SearchDatabaseTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}
