#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "data/MetadataTable.h"

// Filter rules: (metadata column, condition, value) triples that a spectrum fulfils or
// not. A node keeps its rules as one line of text,
//     Fe > 3  ; "Sample name" contains abc  ;
// every field written by quoteField (letters left bare) and followed by one blank, every
// rule followed by " ; ". The rule editor shows them as a FilterTable.

// One rule per row in the columns "Column", "Condition" and "Value" (created in that
// order by the constructor). Cells are written and read with the edit role; the value
// cell is read raw (Qt::UserRole) when rules are built.
class FilterTable : public MetadataTable {
    Q_OBJECT
public:
    explicit FilterTable(QObject* parent = nullptr);
};

// Operator codes of the condition texts; the numbers are part of the rule semantics.
enum class RuleOperator : qint32 {
    Equal = 0,                 // "="
    NotEqual = 1,              // "!="
    Less = 2,                  // "<"
    LessEqual = 3,             // "<="
    Greater = 4,               // ">"
    GreaterEqual = 5,          // ">="
    StartsWith = 6,            // "starts with"
    EndsWith = 7,              // "ends with"
    Contains = 8,              // "contains"
    PercentileLess = 9,        // "percentile <"
    PercentileLessEqual = 10,  // "percentile <="
};

// The code of a condition text; an unknown text is "=" (code 0), and `known` (when given)
// says whether the text was in the table.
RuleOperator ruleOperator(const QString& condition, bool* known = nullptr);
// The conditions in the order the rule editor offers them.
const QStringList& ruleConditions();

struct FilterRule {
    QString column;
    QString condition;
    RuleOperator op = RuleOperator::Equal;
    QVariant value;          // the raw "Value" cell
    double threshold = 0.0;  // percentile rules: filled by computePercentileThresholds
};
using FilterRules = QVector<FilterRule>;

// Tokenizes `text` and writes each group of exactly three tokens before a ";" into the
// next row (growing the table; rows already there are overwritten, not cleared). Groups
// of any other size are dropped; their texts go to `dropped` when given. Only a bare ";"
// separates rules: a quoted one is a value.
void parseRules(FilterTable& table, const QString& text, QStringList* dropped = nullptr);
// Every row with at least one non-null cell, each cell quoted and followed by a blank,
// the row followed by " ; ".
QString rulesToText(const FilterTable& table);
// Rows with a column name and a condition, in order; unknown conditions are "=".
FilterRules toRules(const FilterTable& table);

// Whether `cell` (null when the spectrum has no such column) fulfils `rule`. Text
// conditions compare the texts case-sensitively (a null cell is ""); numeric conditions
// compare doubles, a text that is not a number counting as 0, so any comparison with NaN
// is false; percentile conditions compare with the rule's threshold.
bool ruleMatches(const FilterRule& rule, const QVariant& cell);

// Nearest-rank percentile thresholds of the percentile rules over `spectra` rows of
// `table`: the value at rank ceil(n * p) of the column's values in ascending order (text
// counts as 0), p = value / 100 clamped to [0, 1]. Rank 0 (p = 0) takes the smallest
// value; with no spectra the threshold is NaN, which matches nothing.
void computePercentileThresholds(FilterRules& rules, const MetadataTable& table, int spectra);

// For each of the first `spectra` rows of `table`: whether at least one rule matches (in
// list order, stopping at the first match). An empty rule list matches nothing.
QVector<bool> evaluateRules(const FilterRules& rules, const MetadataTable& table, int spectra);
