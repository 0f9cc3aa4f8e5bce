#include "nodes/MetadataShapeModel.h"

#include <QHash>

#include "data/DataFile.h"
#include "nodes/ChartPalette.h"

void MetadataShapeModel::configure(const QString& choice, const Matrix& data) {
    const int named = ChartPalette::shapeNamed(choice);
    constant = named >= 0 ? named : 7;
    columnName.clear();
    rowShapes.clear();
    values.clear();
    if (named >= 0 || !data || !data->table())
        return;
    const MetadataTable* table = data->table();
    const int column = table->columns().indexOf(choice);
    if (column < 0)
        return;
    columnName = choice;
    const int rows = table->rowCount();
    rowShapes.resize(rows);
    QHash<QString, int> index;
    for (int r = 0; r < rows; ++r) {
        const QString text = MetadataTable::displayText(table->value(r, column));
        auto it = index.find(text);
        if (it == index.end()) {
            it = index.insert(text, values.size());
            values << text;
        }
        rowShapes[r] = shapeOf(it.value());
    }
}

int MetadataShapeModel::shape(int row) const {
    if (columnName.isEmpty() || row < 0 || row >= rowShapes.size())
        return constant;
    return rowShapes[row];
}
