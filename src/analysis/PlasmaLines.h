#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <map>
#include <memory>
#include <vector>

#include "data/DataFile.h"
#include "kernels/ElementIdentification.h"
#include "kernels/LineIdentification.h"
#include "kernels/Plasma.h"

class Database;

// The assigned lines of a peak table (the "Peak table" node's output with a line database)
// grouped by spectrum, each with the atomic data of its database line, for the plasma
// diagnostics nodes.
namespace plasmalines {

struct Line {
    int row = 0;  // row of the peak table
    int element = 0;
    int stage = 1;
    double wavelength = 0.0;  // database line [nm]
    double centre = 0.0;      // measured [nm]
    double intensity = 0.0;   // the chosen measure (area or height)
    double fwhm = 0.0;        // nm, NaN when the table has none
    // Of the database line (components of one wavelength summed: gk Aki, the strongest's
    // energies); 0 when the database has none.
    double gkAki = 0.0;
    double gk = 0.0;
    double ek = 0.0;
    double ei = 0.0;
};

struct Spectrum {
    QVariant key;      // the "spectrum" cell
    int firstRow = 0;  // its first row in the peak table
    std::vector<Line> lines;
};

// The columns every plasma node needs of its input.
const QStringList& requiredColumns();
// The peak table's own columns: the rest are the input spectra's metadata, passed on.
bool isPeakTableColumn(const QString& column);

// Atomic data of a database's lines, by (element, stage, wavelength).
class AtomicData {
public:
    // Throws std::runtime_error naming the database when it holds no lines.
    explicit AtomicData(Database& database);
    const kernels::LineCatalogue& catalogue() const { return lines; }
    // The line of the element and stage at `wavelength` (within 1e-4 nm), its components
    // summed; false when the database has none or it has no gk Aki.
    bool find(int element, int stage, double wavelength, Line& line) const;
    // The expected LTE emission of catalogue line `index` at kT 1 eV and ne 1e17 cm^-3
    // (gk Aki / lambda exp(-Ek / kT) times its stage's Saha share, as Identify elements
    // weighs lines), for choosing among the lines near a peak.
    double strength(std::size_t index) const { return model->strength(index); }

private:
    kernels::LineCatalogue lines;
    std::unique_ptr<kernels::ElementIdentifier> model;
};

// Choosing each peak's line again among the database lines of the table's elements that
// have transition data (gk, Aki, Ek: lines with only a relative intensity cannot be weighed
// against them): within `tolerance` of the measured centre, the line of the greatest
// expected emission;
// a peak where another line of the candidates is expected at more than `blendRatio` of that
// emission is a blend and left out (its area is not one line's).
struct Reassignment {
    bool enabled = false;
    double tolerance = 0.1;  // nm
    double blendRatio = 0.3;
    // A line expected weaker than this fraction of its species' strongest line within the
    // table's range of centres is left out: a peak there is more likely something else.
    double detectionFraction = 0.05;
    // Relative abundance of each element (by atomic number) per spectrum (in the order the
    // spectra first appear), multiplying its lines' expected emission when lines near one
    // peak are weighed against each other: a major element's line is then not taken for a
    // blend with a minor element's. Missing spectra or elements weigh 1 (equal abundances).
    std::vector<std::vector<double>> abundance;
    // Candidates weighed by their profile's value at the peak's centre (distance in peak
    // widths); off for tables without widths.
    bool profileWeights = true;
};

// Reads the table: rows without an element, stage, line or positive finite intensity are
// left out, and with `atoms` those without atomic data (`skipped` counts them). Throws
// std::runtime_error naming the dataset and the column when a required column (or the
// intensity column) is missing, and the row when a "spectrum" cell is empty.
std::vector<Spectrum> readSpectra(const Matrix& in, const AtomicData* atoms,
                                  const QString& intensityColumn, int* skipped,
                                  const Reassignment& reassign = {}, int* blends = nullptr);

// "Fe" and "II" back to numbers (0 when unreadable).
int elementNumber(const QString& symbol);
int stageNumber(const QString& roman);
QString stageText(int stage);

// The atomic selection of an element text (";Fe;Si"; empty: every element), by atomic
// number; throws std::invalid_argument naming the parameter and the symbol.
std::vector<bool> selectedElements(const QString& text, const char* parameter);

// Atomic masses by atomic number (IUPAC standard atomic weights of the element table).
std::vector<double> atomicMasses();

// Copies the input spectrum's metadata cells (the columns not of the peak table) of
// `inputRow` into output row `outputRow`.
void copySpectrumCells(const Matrix& in, int inputRow, const Matrix& out, int outputRow);
QStringList spectrumColumns(const QStringList& inputColumns);

}  // namespace plasmalines
