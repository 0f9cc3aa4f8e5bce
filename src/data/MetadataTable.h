#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <vector>

// Per-spectrum metadata: one row per spectrum, one named column per quantity.
// Rows are ragged: a missing cell reads as an invalid QVariant. Column names never
// contain ':' or ';' (rule texts use them as separators). The column list and the
// rows have separate locks which are never held together.
class MetadataTable : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit MetadataTable(QObject* parent = nullptr);

    // Cleans the name, returns the index of an equal column or appends a new one.
    int addColumn(const QString& name);
    bool hasColumn(const QString& name) const;
    // Grows the table so that (row, name) exists and returns the cell. No notifications.
    QVariant& cell(int row, const QString& name);
    // Grows the table so that `row` exists and replaces its cells (by column index, as
    // addColumn returned them) under one lock: for producers of many rows, where a lookup
    // and a lock per cell would cost more than the values. No notifications.
    void setRow(int row, QVector<QVariant> cells);
    // Calls `visit` on every existing cell of the columns whose flag in `columns` is set,
    // under one lock (a pass over a large table without a lock per cell). No notifications.
    void visitCells(const std::vector<char>& columns, const std::function<void(QVariant&)>& visit);
    void assign(const MetadataTable& other);
    void setEditable(bool editable);
    bool isEditable() const { return editable; }

    QStringList columns() const;
    // Read-only access without growing anything (invalid QVariant when absent).
    QVariant value(int row, int column) const;
    // The cells of one row by column (shorter than the column list where cells are
    // missing; empty beyond the last row).
    QVector<QVariant> rowCells(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Stores `value` in an existing cell as it is (no JSON reading: an empty text stays an
    // empty text) and reports the change.
    bool setRawData(const QModelIndex& index, const QVariant& value);
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;

    // Display text of a cell value: lists as "a, b", maps as "{k:v, ...}".
    static QString displayText(const QVariant& value);

private:
    // Rebuilds columnIndex from columnNames; the caller holds columnLock.
    void indexColumns();

    QStringList columnNames;
    // The first index of every name: column lookups stay constant-time, so a table of N
    // columns is filled in O(N) instead of O(N^2).
    QHash<QString, int> columnIndex;
    QVector<QVector<QVariant>> rows;
    bool editable = false;
    mutable QMutex columnLock;
    mutable QMutex rowLock;
    QMutex addColumnLock;
};
