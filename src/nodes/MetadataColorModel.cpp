#include "nodes/MetadataColorModel.h"

#include <QHash>
#include <cmath>
#include <limits>

#include "data/DataFile.h"
#include "nodes/ChartPalette.h"

void MetadataColorModel::configure(const QString& choice, const Matrix& data) {
    modelKind = Kind::Constant;
    constant = ChartPalette::named(choice);
    if (!constant.isValid())
        constant = ChartPalette::color(0);
    columnName.clear();
    rowColors.clear();
    values.clear();
    low = high = 0;
    if (!data || !data->table())
        return;
    const MetadataTable* table = data->table();
    const int column = table->columns().indexOf(choice);
    if (column < 0)
        return;  // a palette name, or nothing chosen yet
    columnName = choice;
    const int rows = table->rowCount();
    QVector<double> numbers(rows);
    bool allNumbers = rows > 0;
    low = std::numeric_limits<double>::max();
    high = -std::numeric_limits<double>::max();
    for (int r = 0; r < rows; ++r) {
        bool ok = false;
        const double v = table->value(r, column).toDouble(&ok);
        if (!ok || !std::isfinite(v)) {
            allNumbers = false;
            continue;
        }
        numbers[r] = v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    rowColors.resize(rows);
    if (allNumbers && high > low) {
        modelKind = Kind::Scale;
        for (int r = 0; r < rows; ++r)
            rowColors[r] = ChartPalette::scale((numbers[r] - low) / (high - low));
        return;
    }
    modelKind = Kind::Categories;
    low = high = 0;
    QHash<QString, int> index;
    for (int r = 0; r < rows; ++r) {
        const QString text = MetadataTable::displayText(table->value(r, column));
        auto it = index.find(text);
        if (it == index.end()) {
            it = index.insert(text, values.size());
            values << text;
        }
        rowColors[r] = ChartPalette::color(it.value());
    }
}

QColor MetadataColorModel::color(int row) const {
    if (modelKind == Kind::Constant || row < 0 || row >= rowColors.size())
        return constant;
    return rowColors[row];
}
