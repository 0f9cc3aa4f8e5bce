#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "data/MetadataTable.h"

// Edit rules: a condition on one metadata column (column, operation, value) and the
// values to write into other columns of every spectrum that fulfils it. One rule per
// line-free text segment, fields quoted as in filter rules (data/FilterRules.h):
//     Element == Fe Note "iron sample" Flag ""  ;
// that is condition column, operation, condition value, then a (column, value) pair for
// every target column of the table (an empty cell as ""), then " ; ".

// Edit-rule table: editable; the condition columns "Condition column", "Operation" and
// "Condition value" first (created by the constructor), then one column per target,
// named by the metadata column it writes.
class EditTable : public MetadataTable {
    Q_OBJECT
public:
    static constexpr int conditionColumns = 3;
    explicit EditTable(QObject* parent = nullptr);

    // As MetadataTable, except that an empty text in a target column is stored as an
    // empty text, not as no value: the rule then writes the empty text.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Names of the target columns, in order.
    QStringList targetColumns() const;
};

struct EditRule {
    QString conditionColumn;
    QVariant conditionValue;  // raw "Condition value" cell
    QString operation;
    QVector<QPair<QString, QVariant>> assignments;  // (column, value), non-null cells only
};
using EditRules = QVector<EditRule>;

// The operations the editor offers (and accepts without asking), in its order. The
// evaluator also takes "=" as "==".
const QStringList& editOperations();

// Fills the next rows of `table` from `text`, creating target columns as named. A rule
// is valid with an odd number of fields, at least five; parsing stops at the first
// invalid one and returns false (`invalid`, when given, receives its fields as written;
// the rows before it stay). An empty text is valid and fills nothing. Only a bare ";"
// separates rules.
bool parseEditRules(EditTable& table, const QString& text, QString* invalid = nullptr);
// One rule per row whose condition column is not empty.
QString editRulesToText(const EditTable& table);
EditRules toEditRules(const EditTable& table);

// Whether the spectrum's `cell` in the condition column fulfils `rule`: false when the
// rule has a value and the cell is null; otherwise texts compare case-sensitively and
// "<", ">", "<=", ">=" compare doubles (a text that is not a number counts as 0). An
// unknown operation is false.
bool editConditionMatches(const EditRule& rule, const QVariant& cell);
