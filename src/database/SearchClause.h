#pragma once

#include <QString>

#include "core/SerializableDTO.h"

// One condition of a line search: <column> <comparator> <value>. The column is an
// index of the line table (Database::columnName); the comparator is SQL text, and
// only Database::comparators() reach a query. A new clause is (0, "<", 0.0).
// Map form: {"column": int, "comparator": string, "value": double}.
class SearchClause : public SerializableDTO {
public:
    SearchClause() = default;
    SearchClause(qint32 column, const QString& comparator, double value);

    qint32 column() const { return columnIndex; }
    void setColumn(qint32 column) { columnIndex = column; }
    QString comparator() const { return comparatorText; }
    void setComparator(const QString& comparator) { comparatorText = comparator; }
    double value() const { return compareValue; }
    void setValue(double value) { compareValue = value; }

    QVariantMap toMap() const override;
    // Missing keys read as 0, "" and 0.0.
    void fromMap(const QVariantMap& map) override;

    bool operator==(const SearchClause& other) const;
    bool operator!=(const SearchClause& other) const { return !(*this == other); }

private:
    qint32 columnIndex = 0;
    QString comparatorText = QStringLiteral("<");
    double compareValue = 0.0;
};
