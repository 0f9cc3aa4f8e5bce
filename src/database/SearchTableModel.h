#pragma once

#include <QAbstractTableModel>
#include <QVector>

#include "database/Search.h"

// The searches of a search editor with one Draw flag each (nonzero = drawn). Columns:
// "Draw" (check box, background the row's chart palette colour), "Search name",
// "Element". The lists belong to the caller; the model has no columns until they are
// attached. A search without a flag reads as not drawn.
class SearchTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { DrawColumn = 0, NameColumn = 1, ElementColumn = 2 };

    explicit SearchTableModel(QObject* parent = nullptr);

    // Shows `searches` and `draws` (not owned; null detaches).
    void attach(QVector<Search>* searches, QVector<quint8>* draws);
    void appendSearch(const Search& search, bool drawn);
    void replaceSearch(int row, const Search& search);
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Check state of the Draw column: stores the flag and emits selectedChanged().
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Removes searches and their flags.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

signals:
    void selectedChanged();

private:
    bool isDrawn(int row) const;

    QVector<Search>* searches = nullptr;
    QVector<quint8>* draws = nullptr;
};
