#pragma once

#include <QDialog>
#include <functional>

#include "data/EditRules.h"
#include "data/Matrix.h"

class QMenu;
class QPushButton;
class TableView;

// Edits an edit-rule text as a table: the condition columns, then one column per target
// metadata column. "Save" checks the rules, hands the text to `store` and accepts.
class EditMetadataDialog : public QDialog {
    Q_OBJECT
public:
    EditMetadataDialog(const QString& rules, const Matrix& data, const MatrixHeader& header,
                       std::function<void(const QString&)> store, QWidget* parent = nullptr);

    EditTable* table() { return &rules; }
    TableView* view() const { return tableView; }
    QMenu* contextMenu(const QPoint& position);

public slots:
    void addRule();
    void removeRule();
    void addColumn();
    void renameColumn();
    void removeColumn();
    // Serialises the table, warns when a rule has no target column, asks when an
    // operation is not one of the offered ones, then stores the text and accepts.
    void save();

private:
    void updateButtons();
    // The view's current column when it is a target column, else -1.
    int currentTargetColumn() const;
    // A usable new column name, or an empty text after telling the user why not.
    QString checkedName(const QString& name, int renamed);

    EditTable rules;
    std::function<void(const QString&)> store;
    TableView* tableView = nullptr;
    QPushButton* removeRuleButton = nullptr;
    QPushButton* renameColumnButton = nullptr;
    QPushButton* removeColumnButton = nullptr;
};
