#pragma once

#include <QVariantMap>

#include "database/Elements.h"

// One row of a line database. Wavelength in nm, energies in eV, aki as stored in the
// database (the shipped databases hold s^-1). NULL or non-numeric values read as 0.
struct EmissionLine {
    double wavelength = 0.0;
    const Element* element = &ElementTable::unknown();  // never null
    qint32 ionization = 0;                              // 1 neutral, 2 singly ionised, ...
    double aki = 0.0;
    double ei = 0.0;
    double ek = 0.0;
    qint32 gi = 0;
    qint32 gk = 0;
    QVariantMap properties;  // further properties; empty when read from a database
};
