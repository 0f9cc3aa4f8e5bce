#pragma once

#include <QString>
#include <QVector>
#include <optional>

// Builds the shipped emission-line databases from a NIST ASD line export (the CSV
// described in src/database/data/README.md): "NIST" with every line, and "Quorlin
// optimized" with the lines of each species (element and ionization stage) that carry
// the most emission in a typical LIBS plasma. Qt Core and Sql only.
namespace linedb {

// One line of the export. Wavelength in nm (air), energies in eV, aki in s^-1.
struct NistLine {
    int atomicNumber = 0;
    int ionization = 0;
    double wavelength = 0.0;
    std::optional<double> relativeIntensity;  // leading number of NIST's "Rel. Int."
    std::optional<double> aki;
    std::optional<double> ei;
    std::optional<double> ek;
    std::optional<int> gi;
    std::optional<int> gk;
};

// Text written into the `author` column of every row.
extern const char* const nistCitation;

// Reads the CSV export, leaving out fine-structure component files ("*_comp.txt"),
// whose lines repeat the blended lines of the main files. The result is ordered by
// atomic number, ionization stage and wavelength (file order among equals). Throws
// std::runtime_error naming the file and line of a malformed row.
QVector<NistLine> readNistCsv(const QString& path);

// Emission of a line relative to others of its species in a plasma at temperature kT
// (eV): gk * aki * exp(-ek / kT). Nothing when gk, aki or ek is missing or not positive.
std::optional<double> emissionScore(const NistLine& line, double kT);

// Rank of each line within its species (1 = strongest), or 0 for lines not among the
// `perSpecies` strongest. Lines with an emission score come first, by score; the rest
// follow by relative intensity (missing last); ties by wavelength.
QVector<int> rankStrongLines(const QVector<NistLine>& lines, int perSpecies, double kT);

// Writes a new database at `path` (replacing any file there) with the `lines` table,
// its wavelength index and one row per line whose rank is not 0 (every line when
// `ranks` is empty). Row ids are the 1-based positions in `lines`; `importance` holds
// the rank. Throws std::runtime_error on failure.
void writeDatabase(const QString& path, const QVector<NistLine>& lines, const QVector<int>& ranks);

}  // namespace linedb
