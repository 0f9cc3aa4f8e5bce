/*
 * Converts a Search to and from its map form, passing each clause through SearchClause's own map
 * form, and compares two searches field by field.
 */
#include "database/Search.h"

#include <QVariantList>

QVariantMap Search::toMap() const {
    QVariantList clauseMaps;
    for (const SearchClause& clause : clauseList)
        clauseMaps.append(clause.toMap());
    return QVariantMap{{QStringLiteral("customName"), name},
                       {QStringLiteral("atomicNumber"), number},
                       {QStringLiteral("clauses"), clauseMaps}};
}

void Search::fromMap(const QVariantMap& map) {
    name = map[QStringLiteral("customName")].toString();
    number = map[QStringLiteral("atomicNumber")].toInt();
    // Cleared first so that loading into a used search replaces its clauses instead of adding to
    // them.
    clauseList.clear();
    for (const QVariant& item : map[QStringLiteral("clauses")].toList()) {
        SearchClause clause;
        clause.fromMap(item.toMap());
        clauseList.append(clause);
    }
}

bool Search::operator==(const Search& other) const {
    return name == other.name && number == other.number && clauseList == other.clauses();
}
