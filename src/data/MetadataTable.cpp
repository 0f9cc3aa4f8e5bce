#include "data/MetadataTable.h"

#include "data/JsonRead.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <algorithm>

MetadataTable::MetadataTable(QObject* parent) : QAbstractTableModel(parent) {}

int MetadataTable::addColumn(const QString& rawName) {
    QString name = rawName;
    name.remove(QLatin1Char(':'));
    name.remove(QLatin1Char(';'));
    // Serialises adders; the column lock is released around the notifications because
    // views call back into columnCount() from them.
    QMutexLocker adding(&addColumnLock);
    int index = 0;
    {
        QMutexLocker lock(&columnLock);
        const auto existing = columnIndex.constFind(name);
        if (existing != columnIndex.constEnd())
            return existing.value();
        index = columnNames.size();
    }
    beginInsertColumns(QModelIndex(), index, index);
    {
        QMutexLocker lock(&columnLock);
        columnNames.append(name);
        columnIndex.insert(name, index);
    }
    endInsertColumns();
    return index;
}

bool MetadataTable::hasColumn(const QString& name) const {
    QMutexLocker lock(&columnLock);
    return columnIndex.contains(name);
}

QVariant& MetadataTable::cell(int row, const QString& name) {
    const int column = addColumn(name);
    QMutexLocker lock(&rowLock);
    if (rows.size() < row + 1)
        rows.resize(row + 1);
    QVector<QVariant>& cells = rows[row];
    if (cells.size() < column + 1)
        cells.resize(column + 1);
    return cells[column];
}

void MetadataTable::setRow(int row, QVector<QVariant> cells) {
    QMutexLocker lock(&rowLock);
    if (rows.size() < row + 1)
        rows.resize(row + 1);
    rows[row] = std::move(cells);
}

void MetadataTable::visitCells(const std::vector<char>& columns,
                               const std::function<void(QVariant&)>& visit) {
    QMutexLocker lock(&rowLock);
    for (QVector<QVariant>& cells : rows) {
        const int width = std::min(cells.size(), int(columns.size()));
        for (int c = 0; c < width; ++c)
            if (columns[std::size_t(c)])
                visit(cells[c]);
    }
}

void MetadataTable::assign(const MetadataTable& other) {
    if (&other == this)
        return;
    beginResetModel();
    QVector<QVector<QVariant>> otherRows;
    QStringList otherColumns;
    {
        QMutexLocker lock(&other.rowLock);
        otherRows = other.rows;
    }
    {
        QMutexLocker lock(&other.columnLock);
        otherColumns = other.columnNames;
    }
    {
        QMutexLocker lock(&rowLock);
        rows = otherRows;
    }
    {
        QMutexLocker lock(&columnLock);
        columnNames = otherColumns;
        indexColumns();
    }
    endResetModel();
}

void MetadataTable::indexColumns() {
    columnIndex.clear();
    columnIndex.reserve(columnNames.size());
    // From the last to the first, so that the first of equal names keeps its index.
    for (int c = columnNames.size(); c-- > 0;)
        columnIndex.insert(columnNames[c], c);
}

void MetadataTable::setEditable(bool value) {
    editable = value;
}

QStringList MetadataTable::columns() const {
    QMutexLocker lock(&columnLock);
    return columnNames;
}

QVariant MetadataTable::value(int row, int column) const {
    QMutexLocker lock(&rowLock);
    if (row < 0 || row >= rows.size() || column < 0)
        return QVariant();
    const QVector<QVariant>& cells = rows[row];
    if (column >= cells.size())
        return QVariant();
    return cells[column];
}

QVector<QVariant> MetadataTable::rowCells(int row) const {
    QMutexLocker lock(&rowLock);
    if (row < 0 || row >= rows.size())
        return {};
    return rows[row];
}

int MetadataTable::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    QMutexLocker lock(&rowLock);
    return rows.size();
}

int MetadataTable::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    QMutexLocker lock(&columnLock);
    return columnNames.size();
}

QString MetadataTable::displayText(const QVariant& value) {
    if (value.type() == QVariant::List || value.type() == QVariant::StringList) {
        QString text;
        for (const QVariant& element : value.toList())
            text += element.toString() + ", ";
        text.chop(2);
        return text;
    }
    if (value.type() == QVariant::Map) {
        const QVariantMap map = value.toMap();
        QString text = QStringLiteral("{");
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            text += it.key() + ":" + it.value().toString() + ", ";
        if (!map.isEmpty())
            text.chop(2);
        return text + "}";
    }
    return value.toString();
}

QVariant MetadataTable::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::UserRole)
        return QVariant();
    if (!index.isValid())
        return QVariant();
    const QVariant stored = value(index.row(), index.column());
    if (!stored.isValid())
        return QVariant();
    if (role == Qt::UserRole)
        return stored;
    const bool container = stored.type() == QVariant::List ||
                           stored.type() == QVariant::StringList || stored.type() == QVariant::Map;
    if (role == Qt::EditRole && container)
        return QString::fromUtf8(QJsonDocument::fromVariant(stored).toJson(QJsonDocument::Compact));
    return displayText(stored);
}

bool MetadataTable::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid())
        return false;
    const int row = index.row();
    const int column = index.column();
    {
        QMutexLocker lock(&rowLock);
        if (row >= rows.size()) {
            const int first = rows.size();
            lock.unlock();  // views may call back into rowCount during the notification
            beginInsertRows(QModelIndex(), first, row);
            lock.relock();
            rows.resize(row + 1);
            lock.unlock();
            endInsertRows();
            lock.relock();
        }
        QVector<QVariant>& cells = rows[row];
        if (cells.size() < column + 1)
            cells.resize(column + 1);
        QVariant stored = value;
        if (value.type() == QVariant::String || value.type() == QVariant::ByteArray) {
            const QByteArray text =
                value.type() == QVariant::String ? value.toString().toUtf8() : value.toByteArray();
            if (text.isEmpty()) {
                stored = QVariant();
            } else {
                const QJsonDocument document = jsonread::parse(text);
                if (!document.isNull() && !document.isEmpty())
                    stored = document.toVariant();
            }
        }
        cells[column] = stored;
    }
    emit dataChanged(index, index);
    return true;
}

bool MetadataTable::setRawData(const QModelIndex& index, const QVariant& value) {
    if (!index.isValid())
        return false;
    {
        QMutexLocker lock(&rowLock);
        if (index.row() >= rows.size())
            return false;
        QVector<QVariant>& cells = rows[index.row()];
        if (cells.size() < index.column() + 1)
            cells.resize(index.column() + 1);
        cells[index.column()] = value;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant MetadataTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return QString::number(section + 1);
    QMutexLocker lock(&columnLock);
    if (section < 0 || section >= columnNames.size())
        return QVariant();
    return columnNames[section];
}

bool MetadataTable::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                  int role) {
    if (role != Qt::EditRole || orientation != Qt::Horizontal)
        return false;
    QMutexLocker lock(&columnLock);
    if (section < 0 || section >= columnNames.size())
        return false;
    columnNames[section] = value.toString();
    indexColumns();
    return true;
}

Qt::ItemFlags MetadataTable::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (editable)
        result |= Qt::ItemIsEditable;
    else
        result &= ~Qt::ItemIsEditable;
    return result;
}

bool MetadataTable::insertRows(int row, int count, const QModelIndex& parent) {
    if (count <= 0 || row < 0)
        return false;
    {
        QMutexLocker lock(&rowLock);
        if (row > rows.size())
            return false;
    }
    beginInsertRows(parent, row, row + count - 1);
    {
        QMutexLocker lock(&rowLock);
        rows.insert(row, count, QVector<QVariant>());
    }
    endInsertRows();
    return true;
}

bool MetadataTable::removeRows(int row, int count, const QModelIndex& parent) {
    if (row < 0 || count < 0)
        return false;
    {
        QMutexLocker lock(&rowLock);
        if (row + count > rows.size())
            return false;
    }
    if (count == 0)
        return true;
    beginRemoveRows(parent, row, row + count - 1);
    {
        QMutexLocker lock(&rowLock);
        rows.remove(row, count);
    }
    endRemoveRows();
    return true;
}

bool MetadataTable::removeColumns(int column, int count, const QModelIndex& parent) {
    if (column < 0 || count < 0)
        return false;
    {
        QMutexLocker lock(&columnLock);
        if (column + count > columnNames.size())
            return false;
    }
    if (count == 0)
        return true;
    beginRemoveColumns(parent, column, column + count - 1);
    {
        QMutexLocker lock(&columnLock);
        for (int i = 0; i < count; ++i)
            columnNames.removeAt(column);
        indexColumns();
    }
    {
        QMutexLocker lock(&rowLock);
        for (QVector<QVariant>& cells : rows) {
            const int end = qMin(cells.size(), column + count);
            if (end > column)
                cells.remove(column, end - column);
        }
    }
    endRemoveColumns();
    return true;
}
