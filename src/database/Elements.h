#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

// One chemical element of the fixed element table.
struct Element {
    quint8 atomicNumber = 0;
    QString symbol;    // IUPAC symbol, "_" for the unknown element
    QString name;      // English name ("Aluminium", "Caesium", "Sulfur")
    quint8 group = 0;  // 1..18; 0 for La..Yb and Ac..No (Lu and Lr are group 3)
    quint8 period = 0;
    QString category;         // one of ElementTable::categories()
    double atomicMass = 0.0;  // standard atomic weight (mass number for synthetic elements)
};

// The process-wide element table: atomic numbers 1 to 112, 114 (Fl) and 116 (Lv).
// Built when the library loads; entries never move, so references stay valid.
class ElementTable {
public:
    // The entry for an atomic number; the unknown element (0, "_", "Unknown") for
    // 0, 113, 115, above 116 and negative numbers. Never fails.
    static const Element& byNumber(int atomicNumber);
    // Case-insensitive symbol match, walking atomic numbers upward from 1 and stopping
    // at the first number without an entry (113): finds the elements 1 to 112 only.
    // The unknown element when nothing matches.
    static const Element& bySymbol(const QString& symbol);
    static const Element& unknown();
    // Every entry of the table in ascending atomic number (the unknown entry excluded).
    static const QVector<const Element*>& all();
    // The eleven category texts, in alphabetical order.
    static const QStringList& categories();
};

// The label of a line's ionization stage: the symbol, one space, then "I" for the
// neutral atom (stage 1), "II" for stage 2, otherwise the stage as a number ("Fe 3").
QString ionizationLabel(const Element& element, int stage);
