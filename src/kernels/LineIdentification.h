#pragma once

// Emission-line kernels: where a line falls on a calibration, which samples of a peak
// spectrum are peaks, nearest-line lookups in an in-memory copy of a line table, and
// the occurrence score of the identification. Wavelengths in nm. No Qt.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kernels {

// True when every calibration value is greater than the one before (NaN breaks it).
bool isStrictlyAscending(const float* calibration, std::size_t n);

// Index of the first calibration value greater than `wavelength` (values equal to it are
// passed over), or n when there is none. With `ascending` (see isStrictlyAscending) a
// binary search, otherwise a scan in index order; both give the same index on an
// ascending calibration. A NaN wavelength is above nothing: n.
std::size_t firstIndexAbove(const float* calibration, std::size_t n, float wavelength,
                            bool ascending);

// The peaks of a spectrum: indices, in order, of the values that differ from the
// spectrum's minimum. The minimum ignores NaN, and NaN samples are never peaks (they
// carry no intensity). An empty row, a constant row or an all-NaN row has no peaks.
void peakIndices(const float* row, std::size_t n, std::vector<std::size_t>& peaks);

// One line of a line table.
struct CatalogueLine {
    double wavelength = 0.0;  // nm
    std::int64_t id = 0;      // ties of equal distance and wavelength go by id
    int element = 0;          // atomic number
    int ionization = 0;       // 1 neutral, 2 singly ionised, ...
    // Line strength data for element identification; 0 where the database has none.
    double gk = 0.0;         // statistical weight of the upper level
    double aki = 0.0;        // transition probability [s^-1]
    double ek = 0.0;         // upper level energy above the species' ground [eV]
    double intensity = 0.0;  // the database's relative intensity (rough, per species)
    // The lower level, for partition functions; 0 where the database has none.
    double gi = 0.0;
    double ei = 0.0;  // [eV]
};

// A line table sorted by wavelength (then id), for lookups without a database round
// trip. nearest() gives the lines of Database::nearest in its order: distance
// |wavelength - centre| < radius, nearest first, equal distances by wavelength, then id.
class LineCatalogue {
public:
    LineCatalogue() = default;
    // Takes the lines in any order; lines with a NaN wavelength are dropped.
    explicit LineCatalogue(std::vector<CatalogueLine> lines);

    std::size_t size() const { return table.size(); }
    const CatalogueLine& line(std::size_t index) const { return table[index]; }
    // Index of the first line with the same wavelength and element (lines are told apart
    // by those two, whatever their ionization or id).
    std::size_t identity(std::size_t index) const { return identities[index]; }
    // Indices of the lines closer than `radius` to `centre`, in the order above.
    void nearest(double centre, double radius, std::vector<std::size_t>& found) const;

private:
    std::vector<CatalogueLine> table;
    std::vector<std::size_t> identities;
};

// The catalogue of a line list in the NIST convention (air from 200 to 2000 nm, vacuum
// outside) with every wavelength on the vacuum scale (listLineToVacuum), sorted anew.
LineCatalogue onVacuumScale(const LineCatalogue& catalogue);

// What one peak is identified with. Elements and labels without repeats in order of
// first appearance (nearest line first); scores per element in order of first score.
struct PeakIdentity {
    std::vector<int> elements;
    std::vector<std::pair<int, int>> labels;  // (element, ionization)
    std::vector<std::pair<int, double>> occurrence;
    void clear() {
        elements.clear();
        labels.clear();
        occurrence.clear();
    }
};

// The identification of the peaks of one spectrum after another. At each peak, every
// line in range of a selected element names its element and label; a line not yet
// counted in this spectrum adds 1/n to its element's score (n = the element's number of
// lines in the database, asked once per element through `lineCount`) and is counted, so
// a line near two peaks scores at the first only. Summed over a spectrum, an element's
// score is the fraction of its lines seen in it. A non-positive count scores nothing.
class PeakIdentifier {
public:
    using LineCount = std::function<std::int64_t(int element)>;
    // `selected[z]` tells whether atomic number z is wanted (numbers beyond it are not).
    PeakIdentifier(const LineCatalogue& catalogue, std::vector<bool> selected, double radius,
                   LineCount lineCount);

    // Forgets the lines counted so far.
    void startSpectrum();
    void identify(double wavelength, PeakIdentity& identity);

private:
    double countOf(int element);

    const LineCatalogue& catalogue;
    std::vector<bool> selected;
    double radius;
    LineCount lineCount;
    std::vector<std::int64_t> counts;      // by atomic number, -1 until asked
    std::vector<std::uint32_t> countedIn;  // by line identity: spectrum number + 1
    std::uint32_t spectrum = 0;
    std::vector<std::size_t> found;
};

}  // namespace kernels
