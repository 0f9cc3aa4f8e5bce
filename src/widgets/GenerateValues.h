#pragma once

#include <QModelIndexList>

class QAbstractItemModel;
class QWidget;

// Asks for a sequence in the "Generate values" dialog and writes its values into `cells`
// (see applySequence). Returns the number of cells written; 0 when cancelled. Declared
// apart from the dialog so that callers need not see its sequence types.
int generateValues(QAbstractItemModel* model, const QModelIndexList& cells, QWidget* parent);
