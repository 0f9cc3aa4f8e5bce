#include "widgets/DatabaseComboBoxDelegate.h"

#include <QComboBox>

#include "database/Database.h"

DatabaseComboBoxDelegate::DatabaseComboBoxDelegate(const QVector<int>& columns, QObject* parent)
    : QStyledItemDelegate(parent), columns(columns) {}

QWidget* DatabaseComboBoxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                const QModelIndex&) const {
    auto* combo = new QComboBox(parent);
    for (int column : columns)
        combo->addItem(Database::headerName(column), column);
    return combo;
}

void DatabaseComboBoxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo)
        return;
    const int item = combo->findText(index.data(Qt::DisplayRole).toString());
    if (item >= 0)
        combo->setCurrentIndex(item);
}

void DatabaseComboBoxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                            const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo || combo->currentIndex() < 0)
        return;
    model->setData(index, combo->currentData(Qt::UserRole), Qt::EditRole);
}

void DatabaseComboBoxDelegate::updateEditorGeometry(QWidget* editor,
                                                    const QStyleOptionViewItem& option,
                                                    const QModelIndex&) const {
    editor->setGeometry(option.rect);
}
