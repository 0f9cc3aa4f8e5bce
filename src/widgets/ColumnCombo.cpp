// CommonNode's combo helper lives with the widgets so that the node layer does not
// link Qt Widgets; only code that shows a combo box needs it.
#include <QComboBox>
#include <QSignalBlocker>

#include "common/CommonNode.h"
#include "data/DataFile.h"

void CommonNode::fillColumnCombo(QComboBox* combo, const Matrix& data, const QStringList& extra) {
    if (!combo)
        return;
    const QSignalBlocker blocker(combo);
    const QString current = combo->currentText();
    combo->clear();
    if (!data.isNull()) {
        MetadataTable* table = data->table();
        for (int column = 0; column < table->columnCount(); ++column)
            combo->addItem(table->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    }
    combo->addItems(extra);
    combo->setCurrentText(current);
}
