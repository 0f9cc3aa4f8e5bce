#include "data/EditRules.h"

#include "data/TextQuoting.h"

namespace {
const QString conditionColumnHeader = QStringLiteral("Condition column");
const QString operationHeader = QStringLiteral("Operation");
const QString conditionValueHeader = QStringLiteral("Condition value");

QString cellText(const MetadataTable& table, int row, int column) {
    return table.data(table.index(row, column), Qt::EditRole).toString();
}
}  // namespace

EditTable::EditTable(QObject* parent) : MetadataTable(parent) {
    setEditable(true);
    addColumn(conditionColumnHeader);
    addColumn(operationHeader);
    addColumn(conditionValueHeader);
}

bool EditTable::setData(const QModelIndex& index, const QVariant& value, int role) {
    const bool emptyText =
        (value.type() == QVariant::String || value.type() == QVariant::ByteArray) &&
        value.toString().isEmpty();
    if (role == Qt::EditRole && emptyText && index.isValid() && index.column() >= conditionColumns)
        return setRawData(index, QString(QLatin1String("")));
    return MetadataTable::setData(index, value, role);
}

QStringList EditTable::targetColumns() const {
    return columns().mid(conditionColumns);
}

const QStringList& editOperations() {
    static const QStringList operations = {
        "<", ">", "==", "!=", "<=", ">=", "contains", "starts with", "ends with"};
    return operations;
}

bool parseEditRules(EditTable& table, const QString& text, QString* invalid) {
    const QStringList tokens = tokenizeFields(text);
    int row = 0;
    int start = 0;
    while (start < tokens.size()) {
        int end = start;
        while (end < tokens.size() && tokens[end] != QLatin1String(";"))
            ++end;
        const int count = end - start;
        if (count < 5 || count % 2 == 0) {
            if (invalid)
                *invalid = tokens.mid(start, count).join(QLatin1Char(' '));
            return false;
        }
        if (row >= table.rowCount())
            table.insertRows(table.rowCount(), row + 1 - table.rowCount());
        for (int i = 0; i < 3; ++i)
            table.setData(table.index(row, i), decodeField(tokens[start + i]), Qt::EditRole);
        for (int i = start + 3; i + 1 < end; i += 2) {
            const int column = table.addColumn(decodeField(tokens[i]));
            table.setData(table.index(row, column), decodeField(tokens[i + 1]), Qt::EditRole);
        }
        ++row;
        start = end + 1;  // past the ";"
    }
    return true;
}

QString editRulesToText(const EditTable& table) {
    const QStringList names = table.columns();
    QString text;
    for (int row = 0; row < table.rowCount(); ++row) {
        if (cellText(table, row, 0).isEmpty())
            continue;
        QStringList fields;
        for (int column = 0; column < EditTable::conditionColumns; ++column)
            fields.append(quoteField(cellText(table, row, column), false));
        for (int column = EditTable::conditionColumns; column < names.size(); ++column) {
            fields.append(quoteField(names[column], false));
            fields.append(quoteField(cellText(table, row, column), false));
        }
        text += fields.join(QLatin1Char(' ')) + QLatin1String(" ; ");
    }
    return text;
}

EditRules toEditRules(const EditTable& table) {
    const QStringList names = table.columns();
    EditRules rules;
    for (int row = 0; row < table.rowCount(); ++row) {
        EditRule rule;
        rule.conditionColumn = cellText(table, row, 0);
        if (rule.conditionColumn.isEmpty())
            continue;
        rule.operation = cellText(table, row, 1);
        rule.conditionValue = table.data(table.index(row, 2), Qt::UserRole);
        for (int column = EditTable::conditionColumns; column < names.size(); ++column) {
            const QVariant value = table.data(table.index(row, column), Qt::UserRole);
            if (!value.isNull())
                rule.assignments.append({names[column], value});
        }
        rules.append(rule);
    }
    return rules;
}

bool editConditionMatches(const EditRule& rule, const QVariant& cell) {
    const QVariant& v = rule.conditionValue;
    if (!v.isNull() && cell.isNull())
        return false;
    const QString& op = rule.operation;
    if (op == QLatin1String("==") || op == QLatin1String("="))
        return cell.toString() == v.toString();
    if (op == QLatin1String("!="))
        return cell.toString() != v.toString();
    if (op == QLatin1String("<"))
        return cell.toDouble() < v.toDouble();
    if (op == QLatin1String(">"))
        return cell.toDouble() > v.toDouble();
    if (op == QLatin1String("<="))
        return cell.toDouble() <= v.toDouble();
    if (op == QLatin1String(">="))
        return cell.toDouble() >= v.toDouble();
    if (op == QLatin1String("contains"))
        return cell.toString().contains(v.toString());
    if (op == QLatin1String("starts with"))
        return cell.toString().startsWith(v.toString());
    if (op == QLatin1String("ends with"))
        return cell.toString().endsWith(v.toString());
    return false;
}
