#pragma once

#include <QString>
#include <QVector>

#include "database/Elements.h"
#include "database/SearchClause.h"
#include "core/SerializableDTO.h"

// The lines of one element in a line database, narrowed by clauses (all must hold).
// A new search is unnamed, on hydrogen, without clauses.
// Map form: {"customName": string, "atomicNumber": int, "clauses": [clause maps]}.
class Search : public SerializableDTO {
public:
    QString customName() const { return name; }
    void setCustomName(const QString& customName) { name = customName; }
    qint32 atomicNumber() const { return number; }
    void setAtomicNumber(qint32 atomicNumber) { number = atomicNumber; }
    // The element table entry of atomicNumber (the unknown element when there is none).
    const Element& element() const { return ElementTable::byNumber(number); }
    const QVector<SearchClause>& clauses() const { return clauseList; }
    QVector<SearchClause>& clauses() { return clauseList; }
    void setClauses(const QVector<SearchClause>& clauses) { clauseList = clauses; }

    QVariantMap toMap() const override;
    // Missing keys read as "", 0 and no clauses; each clause starts as (0, "<", 0.0).
    void fromMap(const QVariantMap& map) override;

    bool operator==(const Search& other) const;
    bool operator!=(const Search& other) const { return !(*this == other); }

private:
    QString name;
    qint32 number = 1;
    QVector<SearchClause> clauseList;
};
