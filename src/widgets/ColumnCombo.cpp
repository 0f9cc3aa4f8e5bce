#include "widgets/ColumnCombo.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "data/DataFile.h"

void fillColumnCombo(QComboBox* combo, const Matrix& data, const QStringList& extra) {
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
