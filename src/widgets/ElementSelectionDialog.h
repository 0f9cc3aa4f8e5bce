#pragma once

#include <QDialog>
#include <QVector>

#include "charts/PeriodicTable.h"
#include "database/Elements.h"

class QPushButton;

// The cells of a periodic table for every entry of the element table (1 to 112, Fl, Lv).
QVector<Charts::PeriodicCell> elementTableCells();

// "Select elements": a periodic table in multi-selection mode with "Select all", "Clear
// selection", "Cancel" and "Save" (accepts). The selection is read back in the order
// it was made.
class ElementSelectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit ElementSelectionDialog(const QVector<const Element*>& selected,
                                    QWidget* parent = nullptr);

    QVector<const Element*> selectedElements() const;
    Charts::PeriodicTable* table() const { return periodicTable; }
    QPushButton* button(const QString& text) const;

private:
    Charts::PeriodicTable* periodicTable;
};
