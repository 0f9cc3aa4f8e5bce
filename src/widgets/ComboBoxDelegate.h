#pragma once

#include <QStringList>
#include <QStyledItemDelegate>

// Edits a text cell with a combo box of fixed texts. An editable combo also takes a typed
// text; a non-editable one still keeps a cell text that is not among the items (it is
// offered first), so opening and closing the editor never changes the cell.
class ComboBoxDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ComboBoxDelegate(const QStringList& items, bool editable = false,
                              QObject* parent = nullptr);

    QStringList items() const { return texts; }
    bool isEditable() const { return editable; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Writes the combo's current text with the edit role.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    QStringList texts;
    bool editable;
};
