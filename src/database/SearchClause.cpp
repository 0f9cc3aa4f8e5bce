/*
 * Holds one column, comparator and value triple, writes it to a three-key map, reads it back from
 * one, and compares two clauses member by member.
 */
#include "database/SearchClause.h"

SearchClause::SearchClause(qint32 column, const QString& comparator, double value)
    : columnIndex(column), comparatorText(comparator), compareValue(value) {}

QVariantMap SearchClause::toMap() const {
    return QVariantMap{{QStringLiteral("column"), columnIndex},
                       {QStringLiteral("comparator"), comparatorText},
                       {QStringLiteral("value"), compareValue}};
}

void SearchClause::fromMap(const QVariantMap& map) {
    // A missing or non-numeric entry converts to 0, so the clause then refers to column 0.
    columnIndex = map[QStringLiteral("column")].toInt();
    comparatorText = map[QStringLiteral("comparator")].toString();
    compareValue = map[QStringLiteral("value")].toDouble();
}

// The values must be exactly equal doubles, with no tolerance.
bool SearchClause::operator==(const SearchClause& other) const {
    return columnIndex == other.columnIndex && comparatorText == other.comparatorText &&
           compareValue == other.compareValue;
}
