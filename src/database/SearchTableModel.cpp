/*
 * Lists caller-owned searches beside a parallel vector of draw flags, where flag k belongs to
 * search k. attach swaps both vectors under a model reset, and appendSearch, replaceSearch,
 * removeRows and clear edit them inside Qt's row notifications. The flag vector may be shorter
 * than the search list, so each flag access first checks or grows its size. Ticking a Draw box is
 * the only edit a view can make, and it also emits selectedChanged.
 */
#include "database/SearchTableModel.h"

#include <QBrush>
#include <QColor>

namespace {

// The named chart palette, in order; row k takes colour k modulo its size.
const QColor& paletteColor(int index) {
    static const QColor colors[] = {
        {0, 0, 0},        // black
        {255, 0, 0},      // red
        {5, 217, 5},      // green
        {0, 0, 255},      // blue
        {255, 0, 255},    // magenta
        {245, 202, 0},    // yelloworange
        {10, 223, 223},   // cyan
        {138, 43, 226},   // blueviolet
        {165, 42, 42},    // brown
        {222, 184, 135},  // burlywood
        {95, 158, 160},   // cadetblue
        {255, 165, 0},    // orange
        {64, 224, 208},   // turqoise
        {238, 130, 238},  // violet
        {154, 205, 50},   // yellowgreen
    };
    // There are fifteen colours, so row 15 wraps to black and row 16 gets 16 % 15 = 1, red.
    constexpr int count = int(sizeof(colors) / sizeof(colors[0]));
    return colors[index % count];
}

}  // namespace

SearchTableModel::SearchTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void SearchTableModel::attach(QVector<Search>* searchList, QVector<quint8>* drawFlags) {
    beginResetModel();
    searches = searchList;
    // Flags are never kept without searches, so detaching the searches also drops the flag vector.
    draws = searchList ? drawFlags : nullptr;
    endResetModel();
}

void SearchTableModel::appendSearch(const Search& search, bool drawn) {
    if (!searches)
        return;
    const int row = searches->size();
    beginInsertRows(QModelIndex(), row, row);
    searches->append(search);
    if (draws) {
        // Resizing to the new row first pads missing flags with 0 or drops surplus ones, so the
        // appended flag lands at the same index as the new search.
        draws->resize(row);
        draws->append(drawn ? 1 : 0);
    }
    endInsertRows();
}

void SearchTableModel::replaceSearch(int row, const Search& search) {
    if (!searches || row < 0 || row >= searches->size())
        return;
    (*searches)[row] = search;
    // Only the contents change, so one dataChanged over all three columns of the row is enough.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void SearchTableModel::clear() {
    // Goes through removeRows so that the flags are trimmed along with the searches.
    if (searches && !searches->isEmpty())
        removeRows(0, searches->size());
}

int SearchTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !searches ? 0 : searches->size();
}

int SearchTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !searches ? 0 : 3;
}

bool SearchTableModel::isDrawn(int row) const {
    // Rows beyond the end of the flag vector read as not drawn.
    return draws && row < draws->size() && draws->at(row) != 0;
}

QVariant SearchTableModel::data(const QModelIndex& index, int role) const {
    if (!searches || !index.isValid() || index.row() >= searches->size())
        return QVariant();
    const Search& search = searches->at(index.row());
    switch (index.column()) {
        case DrawColumn:
            if (role == Qt::CheckStateRole)
                return isDrawn(index.row()) ? Qt::Checked : Qt::Unchecked;
            if (role == Qt::BackgroundRole)
                return QBrush(paletteColor(index.row()));
            return QVariant();
        case NameColumn:
            return role == Qt::DisplayRole ? QVariant(search.customName()) : QVariant();
        case ElementColumn:
            return role == Qt::DisplayRole ? QVariant(search.element().name) : QVariant();
        default:
            return QVariant();
    }
}

bool SearchTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!searches || !draws || !index.isValid() || index.row() >= searches->size() ||
        index.column() != DrawColumn || role != Qt::CheckStateRole)
        return false;
    // Grows the flags, with the new ones 0, so the ticked row has a slot even when the flag vector
    // was shorter.
    if (draws->size() < searches->size())
        draws->resize(searches->size());
    (*draws)[index.row()] = value.toInt() == Qt::Checked ? 1 : 0;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit selectedChanged();
    return true;
}

QVariant SearchTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
        case DrawColumn:
            return QStringLiteral("Draw");
        case NameColumn:
            return QStringLiteral("Search name");
        case ElementColumn:
            return QStringLiteral("Element");
        default:
            return QVariant();
    }
}

Qt::ItemFlags SearchTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No cell is editable; only the Draw cell is checkable, which is how setData gets called.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == DrawColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool SearchTableModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (!searches || parent.isValid() || row < 0 || count <= 0 || row + count > searches->size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    searches->remove(row, count);
    // The flag vector may be shorter, so only the overlap is removed; with five searches and three
    // flags, removing rows 2 to 4 drops only flag 2.
    if (draws && row < draws->size())
        draws->remove(row, qMin(count, draws->size() - row));
    endRemoveRows();
    return true;
}
