#pragma once

#include <QDialog>

#include "data/FilterRules.h"
#include "data/Matrix.h"

class DIContainer;
class QMenu;
class QPushButton;
class TableView;
class ComboBoxDelegate;

// Edits a filter-rule text as a table of (column, condition, value) rows. Conditions
// are chosen from the rule conditions; columns from the metadata columns of the last
// input dataset, else of the guessed input header, else typed freely. The window
// geometry is kept in the application settings under "RuleEditor/Geometry".
class RuleEditor : public QDialog {
    Q_OBJECT
public:
    RuleEditor(const QString& rules, const Matrix& data, const MatrixHeader& header,
               DIContainer* container, QWidget* parent = nullptr);

    FilterTable* table() { return &rules; }
    TableView* view() const { return tableView; }
    // The table as rule text.
    QString rulesText() const { return rulesToText(rules); }
    // The context menu for the row at `position` (view coordinates): "Remove rule".
    QMenu* contextMenu(const QPoint& position);

public slots:
    void addRule();
    // Removes the view's current row.
    void removeRule();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void updateButtons();

    FilterTable rules;
    TableView* tableView = nullptr;
    QPushButton* removeButton = nullptr;
    DIContainer* container = nullptr;
};
