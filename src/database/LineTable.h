#pragma once

// The `lines` table of the emission-line databases: the statements that create and
// seed it, shared by the library and the database builder (which links no Gui).

namespace linetable {

// Created when a database file has no table named "lines".
inline constexpr const char* createTable =
    "CREATE TABLE lines (    id INTEGER,    wavelength REAL,    element INTEGER,    "
    "ionization INTEGER,    importance INTEGER,    state INTEGER,    matrix INTEGER,    "
    "concentration_min REAL,    concentration_max REAL,    intensity REAL,    author TEXT,    "
    "aki REAL,    ei REAL,    ek REAL,    gi INTEGER,    gk INTEGER);";

// The one row a new database receives: an Fe II line at 150.101378 nm.
inline constexpr const char* seedRow =
    "INSERT INTO lines VALUES(1, 150.101378,  26,\t2, 0, 0, 0, 0.2, 0.4, 1000, 'Birch Fenn', "
    "4.50, 3.199, 11.459, 10, 10);";

// Lets nearest-line lookups read a wavelength range instead of scanning the table. It
// also holds the other columns a lookup reads, so the rows themselves are never visited.
inline constexpr const char* wavelengthIndexName = "lines_wavelength";
inline constexpr const char* createWavelengthIndex =
    "CREATE INDEX IF NOT EXISTS lines_wavelength ON lines (wavelength, element, ionization, "
    "aki, ei, ek, gi, gk, id);";

}  // namespace linetable
