#include "analysis/PlasmaLines.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "database/Database.h"
#include "database/Elements.h"

namespace plasmalines {

namespace {

const QStringList peakTableColumns = {"spectrum", "centre",        "centre_channel", "height",
                                      "fwhm",     "fwhm_channels", "area",           "baseline",
                                      "noise",    "snr",           "saturated",      "overlap",
                                      "element",  "ion",           "line",           "offset"};

}  // namespace

const QStringList& requiredColumns() {
    static const QStringList columns = {"spectrum", "element", "ion", "line"};
    return columns;
}

bool isPeakTableColumn(const QString& column) {
    return peakTableColumns.contains(column);
}

QStringList spectrumColumns(const QStringList& inputColumns) {
    QStringList result;
    for (const QString& column : inputColumns)
        if (!isPeakTableColumn(column))
            result.append(column);
    return result;
}

void copySpectrumCells(const Matrix& in, int inputRow, const Matrix& out, int outputRow) {
    const MetadataTable& table = *in->table();
    const QStringList columns = table.columns();
    for (int c = 0; c < columns.size(); ++c)
        if (!isPeakTableColumn(columns[c]))
            out->cell(outputRow, columns[c]) = table.value(inputRow, c);
}

AtomicData::AtomicData(Database& database) {
    lines = database.catalogue();
    // A missing database file opens as a new, empty one (its seed row only).
    if (lines.size() < 2)
        throw std::runtime_error(QStringLiteral("The line database \"%1\" (%2) holds no lines: "
                                                "is it installed?")
                                     .arg(database.name(), Database::fileName(database.name()))
                                     .toStdString());
    kernels::IdentificationSettings settings;
    settings.temperature = 1.0;
    settings.electronDensity = 1e17;
    model = std::make_unique<kernels::ElementIdentifier>(lines, settings);
}

bool AtomicData::find(int element, int stage, double wavelength, Line& line) const {
    std::vector<std::size_t> found;
    lines.nearest(wavelength, 1e-4, found);
    double best = 0.0;
    line.gkAki = 0.0;
    for (std::size_t i : found) {
        const kernels::CatalogueLine& l = lines.line(i);
        if (l.element != element || l.ionization != stage || !(l.gk > 0.0) || !(l.aki > 0.0))
            continue;
        // Components of one wavelength (fine structure listed apart) emit together.
        const double strength = l.gk * l.aki;
        line.gkAki += strength;
        if (strength > best) {
            best = strength;
            line.gk = l.gk;
            line.ek = l.ek;
            line.ei = l.ei;
        }
    }
    return line.gkAki > 0.0 && line.ek > 0.0;
}

int elementNumber(const QString& symbol) {
    return symbol.trimmed().isEmpty() ? 0 : ElementTable::bySymbol(symbol.trimmed()).atomicNumber;
}

int stageNumber(const QString& roman) {
    static const QStringList numerals = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII"};
    const int index = numerals.indexOf(roman.trimmed());
    if (index >= 0)
        return index + 1;
    bool ok = false;
    const int stage = roman.trimmed().toInt(&ok);
    return ok && stage > 0 ? stage : 0;
}

QString stageText(int stage) {
    static const QStringList numerals = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII"};
    return stage >= 1 && stage <= 8 ? numerals[stage - 1] : QString::number(stage);
}

std::vector<bool> selectedElements(const QString& text, const char* parameter) {
    std::vector<bool> selected(128, text.trimmed().isEmpty());
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int z = elementNumber(part);
        if (z <= 0 || z >= 128)
            throw std::invalid_argument(QStringLiteral("\"%1\": \"%2\" is not an element symbol")
                                            .arg(QString::fromLatin1(parameter), part.trimmed())
                                            .toStdString());
        selected[std::size_t(z)] = true;
    }
    return selected;
}

std::vector<double> atomicMasses() {
    std::vector<double> masses(128, 0.0);
    for (const Element* element : ElementTable::all())
        if (element->atomicNumber < masses.size())
            masses[element->atomicNumber] = element->atomicMass;
    return masses;
}

std::vector<Spectrum> readSpectra(const Matrix& in, const AtomicData* atoms,
                                  const QString& intensityColumn, int* skipped,
                                  const Reassignment& reassign, int* blends) {
    const MetadataTable& table = *in->table();
    const QStringList columns = table.columns();
    QStringList needed = requiredColumns();
    needed.append(intensityColumn);
    for (const QString& column : needed)
        if (!columns.contains(column))
            throw std::runtime_error(
                QStringLiteral("%1 has no column \"%2\": the input must be the output of the "
                               "Peak table node with a line database chosen")
                    .arg(in->metaFileName(), column)
                    .toStdString());
    const int cSpectrum = columns.indexOf("spectrum"), cElement = columns.indexOf("element"),
              cIon = columns.indexOf("ion"), cLine = columns.indexOf("line"),
              cIntensity = columns.indexOf(intensityColumn), cFwhm = columns.indexOf("fwhm"),
              cCentre = columns.indexOf("centre");
    std::vector<Spectrum> spectra;
    // Rows of one spectrum follow each other in a peak table: the last key is tried first.
    std::map<QString, std::size_t> index;
    QString lastKey;
    std::size_t lastIndex = 0;
    // Symbols and stage texts repeat: each is looked up once.
    QHash<QString, int> elementOf, stageOf;
    auto element = [&](const QVariant& cell) {
        const QString text = cell.toString();
        auto found = elementOf.constFind(text);
        if (found == elementOf.constEnd())
            found = elementOf.insert(text, elementNumber(text));
        return found.value();
    };
    auto stage = [&](const QVariant& cell) {
        const QString text = cell.toString();
        auto found = stageOf.constFind(text);
        if (found == stageOf.constEnd())
            found = stageOf.insert(text, stageNumber(text));
        return found.value();
    };
    int missing = 0, blended = 0;
    // The candidates of a new assignment: the elements the table assigned anywhere.
    std::vector<bool> candidates(128, false);
    const bool again = reassign.enabled && atoms;
    if (again)
        for (int r = 0; r < table.rowCount(); ++r) {
            const int z = element(table.value(r, cElement));
            if (z > 0 && z < 128)
                candidates[std::size_t(z)] = true;
        }
    // Each species' strongest expected line within the table's range of centres.
    std::map<std::pair<int, int>, double> speciesMax;
    auto hasData = [&](const kernels::CatalogueLine& l) {
        return l.gk > 0.0 && l.aki > 0.0 && l.ek > 0.0 && l.element > 0 && l.element < 128 &&
               candidates[std::size_t(l.element)];
    };
    if (again && cCentre >= 0) {
        double low = INFINITY, high = -INFINITY;
        for (int r = 0; r < table.rowCount(); ++r) {
            bool ok = false;
            const double centre = table.value(r, cCentre).toDouble(&ok);
            if (ok && std::isfinite(centre)) {
                low = std::min(low, centre);
                high = std::max(high, centre);
            }
        }
        const kernels::LineCatalogue& catalogue = atoms->catalogue();
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            const kernels::CatalogueLine& l = catalogue.line(i);
            if (l.wavelength >= low && l.wavelength <= high && hasData(l)) {
                double& top = speciesMax[{l.element, l.ionization}];
                top = std::max(top, atoms->strength(i));
            }
        }
    }
    std::vector<std::size_t> near;
    const int rows = int(std::min<quint64>(in->samples(), quint64(table.rowCount())));
    for (int r = 0; r < rows; ++r) {
        const QVariant key = table.value(r, cSpectrum);
        if (!key.isValid() || key.toString().isEmpty())
            throw std::runtime_error(QStringLiteral("%1: row %2 has no \"spectrum\"")
                                         .arg(in->metaFileName())
                                         .arg(r + 1)
                                         .toStdString());
        const QString keyText = key.toString();
        if (spectra.empty() || keyText != lastKey) {
            auto [it, added] = index.try_emplace(keyText, spectra.size());
            if (added) {
                Spectrum s;
                s.key = key;
                s.firstRow = r;
                spectra.push_back(std::move(s));
            }
            lastKey = keyText;
            lastIndex = it->second;
        }
        Line line;
        line.row = r;
        line.element = element(table.value(r, cElement));
        line.stage = stage(table.value(r, cIon));
        bool ok = false;
        line.wavelength = table.value(r, cLine).toDouble(&ok);
        if (line.element <= 0 || line.stage <= 0 || !ok)
            continue;
        line.intensity = table.value(r, cIntensity).toDouble(&ok);
        if (!ok || !(line.intensity > 0.0) || !std::isfinite(line.intensity))
            continue;
        const QVariant fwhm = cFwhm >= 0 ? table.value(r, cFwhm) : QVariant();
        line.fwhm = fwhm.isValid() ? fwhm.toDouble() : std::nan("");
        line.centre = cCentre >= 0 ? table.value(r, cCentre).toDouble() : line.wavelength;
        if (again && cCentre >= 0) {
            const kernels::LineCatalogue& catalogue = atoms->catalogue();
            catalogue.nearest(line.centre, reassign.tolerance, near);
            const std::vector<double>* abundance =
                lastIndex < reassign.abundance.size() ? &reassign.abundance[lastIndex] : nullptr;
            auto expected = [&](std::size_t i) {
                const std::size_t z = std::size_t(catalogue.line(i).element);
                const double weight = abundance && z < abundance->size() ? (*abundance)[z] : 1.0;
                // A line off the peak's centre adds only its profile's value there (a
                // Gaussian of the peak's width): the nearer of two lines is the likelier.
                double profile = 1.0;
                if (reassign.profileWeights && line.fwhm > 0.0) {
                    const double d = (catalogue.line(i).wavelength - line.centre) / line.fwhm;
                    profile = std::exp(-4.0 * std::log(2.0) * d * d);
                }
                return atoms->strength(i) * weight * profile;
            };
            std::size_t best = catalogue.size();
            double strongest = 0.0;
            for (std::size_t i : near) {
                const kernels::CatalogueLine& l = catalogue.line(i);
                if (hasData(l) && expected(i) > strongest) {
                    strongest = expected(i);
                    best = i;
                }
            }
            if (best == catalogue.size())
                continue;
            bool blend = false;
            for (std::size_t i : near) {
                const kernels::CatalogueLine& l = catalogue.line(i);
                if (i != best && catalogue.identity(i) != catalogue.identity(best) && hasData(l) &&
                    expected(i) > reassign.blendRatio * strongest)
                    blend = true;
            }
            if (blend) {
                ++blended;
                continue;
            }
            const kernels::CatalogueLine& chosen = catalogue.line(best);
            // Within one species the abundance cancels: its plain expected emission.
            if (atoms->strength(best) <
                reassign.detectionFraction * speciesMax[{chosen.element, chosen.ionization}]) {
                ++missing;
                continue;
            }
            line.element = chosen.element;
            line.stage = chosen.ionization;
            line.wavelength = chosen.wavelength;
        }
        if (atoms && !atoms->find(line.element, line.stage, line.wavelength, line)) {
            ++missing;
            continue;
        }
        spectra[lastIndex].lines.push_back(line);
    }
    if (skipped)
        *skipped = missing;
    if (blends)
        *blends = blended;
    return spectra;
}

}  // namespace plasmalines
