/*
 * Converts filter rules between the one-line text a node stores, the editable FilterTable and a
 * list of FilterRule values, then applies that list to the rows of a metadata table. parseRules
 * reads text into the table and rulesToText writes it back. toRules builds rules from the rows,
 * taking each operator from the condition text's index in the code table.
 * computePercentileThresholds must run on the list before evaluateRules, because percentile rules
 * compare with a threshold that otherwise stays 0. A row passes when any one rule matches it.
 */
#include "data/FilterRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "data/TextQuoting.h"

namespace {
const QString columnHeader = QStringLiteral("Column");
const QString conditionHeader = QStringLiteral("Condition");
const QString valueHeader = QStringLiteral("Value");

// Texts of the operator codes, by code.
const QStringList& conditionsByCode() {
    // Each text's index is its RuleOperator value, so this order must follow the enum: "contains"
    // at index 8 is Contains.
    static const QStringList byCode = {"=",
                                       "!=",
                                       "<",
                                       "<=",
                                       ">",
                                       ">=",
                                       "starts with",
                                       "ends with",
                                       "contains",
                                       "percentile <",
                                       "percentile <="};
    return byCode;
}

// Reads a cell as edit-role text; a null cell gives an empty string, which toRules takes as not
// filled in.
QString cellText(const MetadataTable& table, int row, int column) {
    return table.data(table.index(row, column), Qt::EditRole).toString();
}

// Numeric view of a value: text that is not a number counts as 0.
double number(const QVariant& value) {
    return value.toDouble();
}
}  // namespace

// rulesToText writes fields in column order, so a row reads back as column, condition, value.
FilterTable::FilterTable(QObject* parent) : MetadataTable(parent) {
    addColumn(columnHeader);
    addColumn(conditionHeader);
    addColumn(valueHeader);
}

// "percentile <" is at index 9 and gives PercentileLess; a miss (-1) becomes 0, so the cast never
// leaves the enum.
RuleOperator ruleOperator(const QString& condition, bool* known) {
    const int code = conditionsByCode().indexOf(condition);
    if (known)
        *known = code >= 0;
    return RuleOperator(code < 0 ? 0 : code);
}

const QStringList& ruleConditions() {
    static const QStringList editorOrder = {
        "<",        ">",           "=",         "!=",           "<=",           ">=",
        "contains", "starts with", "ends with", "percentile <", "percentile <="};
    return editorOrder;
}

void parseRules(FilterTable& table, const QString& text, QStringList* dropped) {
    // Columns are found by header name here, so their order in the table does not matter.
    const int column = table.columns().indexOf(columnHeader);
    const int condition = table.columns().indexOf(conditionHeader);
    const int value = table.columns().indexOf(valueHeader);
    int row = 0;
    QStringList group;
    QStringList written;  // the group as written, for the report of dropped groups
    const QStringList tokens = tokenizeFields(text);
    for (int i = 0; i < tokens.size(); ++i) {
        const bool separator = tokens[i] == QLatin1String(";");
        if (!separator) {
            group.append(decodeField(tokens[i]));
            written.append(tokens[i]);
        }
        // A token other than ";" only joins the group unless it is the last token. In that case
        // the group is closed as if a separator followed, so a final rule without ";" still
        // counts.
        if (!separator && i + 1 < tokens.size())
            continue;
        // Example: "Fe > 3 ; x ;" fills row 0 with Fe, > and 3 and reports "x" as dropped. The
        // report uses the undecoded tokens, so quotes appear as typed.
        if (group.size() == 3) {
            if (row >= table.rowCount())
                table.insertRows(table.rowCount(), row + 1 - table.rowCount());
            table.setData(table.index(row, column), group[0], Qt::EditRole);
            table.setData(table.index(row, condition), group[1], Qt::EditRole);
            table.setData(table.index(row, value), group[2], Qt::EditRole);
            ++row;
        } else if (dropped && !(group.isEmpty() && separator)) {
            dropped->append(written.join(QLatin1Char(' ')));
        }
        group.clear();
        written.clear();
    }
}

QString rulesToText(const FilterTable& table) {
    QString text;
    const int columns = table.columnCount();
    for (int row = 0; row < table.rowCount(); ++row) {
        // A row whose cells are all null writes nothing. A row with any set cell writes every
        // cell, a null one as an empty field.
        bool any = false;
        for (int column = 0; column < columns && !any; ++column)
            any = !table.data(table.index(row, column), Qt::EditRole).isNull();
        if (!any)
            continue;
        for (int column = 0; column < columns; ++column)
            text += quoteField(cellText(table, row, column), false) + QLatin1Char(' ');
        text += QLatin1String(" ; ");
    }
    return text;
}

FilterRules toRules(const FilterTable& table) {
    const QStringList names = table.columns();
    const int column = names.indexOf(columnHeader);
    const int condition = names.indexOf(conditionHeader);
    const int value = names.indexOf(valueHeader);
    FilterRules rules;
    for (int row = 0; row < table.rowCount(); ++row) {
        FilterRule rule;
        // Column and condition are read as edit-role text, so a row is skipped as soon as either
        // is empty, whatever its value cell holds.
        rule.column = cellText(table, row, column);
        rule.condition = cellText(table, row, condition);
        if (rule.column.isEmpty() || rule.condition.isEmpty())
            continue;
        rule.value = table.data(table.index(row, value), Qt::UserRole);
        rule.op = ruleOperator(rule.condition);
        rules.append(rule);
    }
    return rules;
}

// Percentile cases read rule.threshold and so need computePercentileThresholds first. Example:
// Less with cell "abc" and value 5 compares 0 < 5 and matches.
bool ruleMatches(const FilterRule& rule, const QVariant& cell) {
    switch (rule.op) {
        case RuleOperator::Equal:
            return cell.toString() == rule.value.toString();
        case RuleOperator::NotEqual:
            return cell.toString() != rule.value.toString();
        case RuleOperator::StartsWith:
            return cell.toString().startsWith(rule.value.toString());
        case RuleOperator::EndsWith:
            return cell.toString().endsWith(rule.value.toString());
        case RuleOperator::Contains:
            return cell.toString().contains(rule.value.toString());
        case RuleOperator::Less:
            return number(cell) < number(rule.value);
        case RuleOperator::LessEqual:
            return number(cell) <= number(rule.value);
        case RuleOperator::Greater:
            return number(cell) > number(rule.value);
        case RuleOperator::GreaterEqual:
            return number(cell) >= number(rule.value);
        case RuleOperator::PercentileLess:
            return number(cell) < rule.threshold;
        case RuleOperator::PercentileLessEqual:
            return number(cell) <= rule.threshold;
    }
    return false;
}

void computePercentileThresholds(FilterRules& rules, const MetadataTable& table, int spectra) {
    const QStringList names = table.columns();
    for (FilterRule& rule : rules) {
        if (rule.op != RuleOperator::PercentileLess && rule.op != RuleOperator::PercentileLessEqual)
            continue;
        // Text that is not a number gives 0, so such a percent takes the smallest value; NaN comes
        // only from a value that converts to NaN.
        const double percent = number(rule.value);
        const int column = names.indexOf(rule.column);
        if (spectra <= 0 || std::isnan(percent)) {
            rule.threshold = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        // When the column name is not in the table, every value stays 0, and so does the
        // threshold.
        std::vector<double> values(std::size_t(spectra), 0.0);
        if (column >= 0)
            for (int row = 0; row < spectra; ++row)
                values[std::size_t(row)] = number(table.value(row, column));
        std::sort(values.begin(), values.end());
        // n * percent / 100 rather than n * (percent / 100): exact whenever the rank is a
        // whole number (7 % of 100 is rank 7, not 8).
        const double clamped = std::min(std::max(percent, 0.0), 100.0);
        // Example: with 100 spectra, 7 % gives rank 7 and index 6, the 7th smallest; 0 % gives
        // rank 0 and index 0; 250 % is clamped to 100 and gives index 99, the largest.
        const double rank = std::ceil(double(spectra) * clamped / 100.0);
        const std::size_t index = rank < 1.0 ? 0 : std::size_t(rank) - 1;
        // The min keeps the index inside the vector, which has exactly spectra entries.
        rule.threshold = values[std::min(index, values.size() - 1)];
    }
}

QVector<bool> evaluateRules(const FilterRules& rules, const MetadataTable& table, int spectra) {
    // Every row starts as not passing; a negative spectra count gives an empty vector.
    QVector<bool> result(qMax(spectra, 0), false);
    if (rules.isEmpty())
        return result;
    const QStringList names = table.columns();
    QVector<int> columns;
    for (const FilterRule& rule : rules)
        columns.append(names.indexOf(rule.column));  // -1 reads as a null cell
    for (int row = 0; row < spectra; ++row)
        for (int r = 0; r < rules.size(); ++r)
            if (ruleMatches(rules[r], table.value(row, columns[r]))) {
                result[row] = true;
                break;
            }
    return result;
}
