#include "widgets/ComboBoxDelegate.h"

#include <QComboBox>

ComboBoxDelegate::ComboBoxDelegate(const QStringList& items, bool editable, QObject* parent)
    : QStyledItemDelegate(parent), texts(items), editable(editable) {}

QWidget* ComboBoxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex&) const {
    auto* combo = new QComboBox(parent);
    combo->setEditable(editable);
    combo->addItems(texts);
    return combo;
}

void ComboBoxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo)
        return;
    const QString text = index.data(Qt::EditRole).toString();
    int item = combo->findText(text);
    if (item < 0 && !editable && !text.isEmpty()) {
        combo->insertItem(0, text);
        item = 0;
    }
    if (item >= 0)
        combo->setCurrentIndex(item);
    else
        combo->setCurrentText(text);
}

void ComboBoxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        model->setData(index, combo->currentText(), Qt::EditRole);
}

void ComboBoxDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const {
    editor->setGeometry(option.rect);
}
