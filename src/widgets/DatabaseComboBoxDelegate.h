#pragma once

#include <QStyledItemDelegate>
#include <QVector>

// Edits a line-table column index with a combo box of column header texts; each item
// carries its column index as Qt::UserRole data, which is written with Qt::EditRole.
class DatabaseComboBoxDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `columns`: the line-table column indexes offered, in this order.
    explicit DatabaseComboBoxDelegate(const QVector<int>& columns, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // Selects the item whose text is the cell's display text.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    QVector<int> columns;
};
