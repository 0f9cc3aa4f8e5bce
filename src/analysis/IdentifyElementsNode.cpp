#include "analysis/IdentifyElementsNode.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "data/DataFile.h"
#include "data/RowView.h"
#include "data/WavelengthMedium.h"
#include "database/Database.h"
#include "database/Elements.h"
#include "kernels/ElementIdentification.h"

namespace {
const QString priorNobleUnstable = QStringLiteral("Down-weight noble gases and unstable");
const QString priorNone = QStringLiteral("None");
const QString perSpectrum = QStringLiteral("Per spectrum");
const QString meanSpectrum = QStringLiteral("Mean of spectra");
const QString temperatureFitted = QStringLiteral("Fit from the lines");
const QString temperatureFixed = QStringLiteral("Fixed");
const QString intensityArea = QStringLiteral("Area");
const QString intensityHeight = QStringLiteral("Height");

// The peaks of each spectrum of a Peak table (one row per line), in the table's order of
// spectra, with the table's "spectrum" value and the row of its first line.
struct TableSpectrum {
    QVariant spectrum;
    int firstRow = 0;
    std::vector<kernels::ObservedPeak> peaks;
};

std::vector<TableSpectrum> tableSpectra(const MetadataTable& table, const QString& intensityColumn,
                                        const QString& dataset) {
    const QStringList columns = table.columns();
    const int spectrum = columns.indexOf(QStringLiteral("spectrum"));
    const int centre = columns.indexOf(QStringLiteral("centre"));
    const int intensity = columns.indexOf(intensityColumn);
    if (spectrum < 0 || intensity < 0)
        throw std::runtime_error(QStringLiteral("The peak table %1 has a \"centre\" column but "
                                                "no \"%2\" or \"spectrum\" column")
                                     .arg(dataset, intensityColumn)
                                     .toStdString());
    std::vector<TableSpectrum> spectra;
    QHash<QString, std::size_t> index;
    for (int r = 0; r < table.rowCount(); ++r) {
        const QVariant key = table.value(r, spectrum);
        const QString text = key.toString();
        auto at = index.find(text);
        if (at == index.end()) {
            at = index.insert(text, spectra.size());
            spectra.push_back({key, r, {}});
        }
        // An empty (non-finite) measure is a NaN peak, which the kernel leaves out.
        bool okCentre = false, okIntensity = false;
        const double w = table.value(r, centre).toDouble(&okCentre);
        const double v = table.value(r, intensity).toDouble(&okIntensity);
        spectra[*at].peaks.push_back({okCentre ? w : NAN, okIntensity ? v : NAN});
    }
    return spectra;
}

// The line table on the dataset's wavelength scale. The databases follow NIST's
// convention (air from 200 nm to 2000 nm, vacuum outside).
kernels::LineCatalogue catalogueIn(Database& database, kernels::WavelengthMedium medium) {
    kernels::LineCatalogue catalogue = database.catalogue();
    // A missing database file is opened as a new, empty one (its seed row only): a ranking
    // from it would rank nothing and look like a result.
    if (catalogue.size() < 2)
        throw std::runtime_error(QStringLiteral("The line database \"%1\" (%2) holds no lines: "
                                                "is it installed?")
                                     .arg(database.name(), Database::fileName(database.name()))
                                     .toStdString());
    if (medium != kernels::WavelengthMedium::Vacuum)
        return catalogue;
    std::vector<kernels::CatalogueLine> lines;
    lines.reserve(catalogue.size());
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        kernels::CatalogueLine line = catalogue.line(i);
        line.wavelength = kernels::listLineToVacuum(line.wavelength);
        lines.push_back(line);
    }
    return kernels::LineCatalogue(std::move(lines));
}
}  // namespace

IdentifyElementsNode::IdentifyElementsNode(QObject* parent) : TransformNode(parent) {
    current.db = Database::databases().value(0);
    current.prior = priorNobleUnstable;
    current.mode = perSpectrum;
    current.temperatureMode = temperatureFitted;
    current.intensity = intensityArea;
    params.choice("db", "Database", &current.db, Database::databases())
        .describe(
            "The emission-line database; its gk, Aki and Ek (or, where missing, its relative "
            "intensities) give each line's expected intensity.");
    params.real("tolerance", "Tolerance", &current.tolerance, 3, 0.001, 2.0)
        .describe(
            "A line matches a peak closer than this after the spectrum's offset is taken off "
            "[nm].");
    params.real("maxOffset", "Largest offset", &current.maxOffset, 3, 0.0, 2.0)
        .describe(
            "The largest wavelength offset (peak minus line) fitted per spectrum from the "
            "strong lines; 0 fits none [nm].");
    params.real("temperature", "Temperature", &current.temperature, 3, 0.1, 10.0)
        .describe(
            "Plasma temperature kT of the Boltzmann and Saha weights of the lines, the "
            "starting value when fitted [eV]; the electron density is taken as 1e17 cm^-3.");
    params.real("temperatureSpread", "Temperature spread", &current.temperatureSpread, 2, 0.0, 0.9)
        .describe(
            "A time-integrated spectrum is emitted while the plasma cools: each line is "
            "weighted by its mean share of its element's strongest line over kT * (1 - spread) "
            "to kT * (1 + spread); 0 weighs at kT alone.");
    params
        .choice("temperatureMode", "Temperature fit", &current.temperatureMode,
                {temperatureFitted, temperatureFixed})
        .describe(
            "Fit kT per spectrum from a Boltzmann plot of the lines of the elements found at "
            "the starting temperature (kept where the lines do not allow a fit), or keep it.");
    params.real("detection", "Detection fraction", &current.detectionFraction, 3, 0.001, 1.0)
        .describe(
            "Lines weaker than this fraction of their element's strongest line in the measured "
            "range are not expected.");
    params.real("threshold", "Presence threshold", &current.threshold, 3, 0.0, 1.0)
        .describe(
            "An element is called present when its score reaches this and at least two of "
            "its lines are found.");
    params.choice("prior", "Prior", &current.prior, {priorNobleUnstable, priorNone})
        .describe(
            "Weights of the elements: noble gases 0.5 and elements without a stable isotope "
            "(Tc, Pm, Po and beyond but Th, U) 0.1, or all 1.");
    params
        .choice("intensity", "Line intensity", &current.intensity, {intensityArea, intensityHeight})
        .describe("Of a peak table's lines: their area or their height.");
    params.choice("mode", "Mode", &current.mode, {perSpectrum, meanSpectrum})
        .describe(
            "Rank every spectrum, or once by the mean of the spectra's scores (present when "
            "present in at least half of them).");
}

QVector<libsgraph::NodeBlock> IdentifyElementsNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Peak spectra (zero except at the peaks, the output of the Search peaks node) or a "
             "peak table (the Peak table node's lines: centre, area or height, spectrum).");
    addOutput(
        block, "2output(Matrix)", "Output dataset",
        "A table without spectral axis: one row per spectrum and element with expected lines "
        "in the measured range, best first, with the columns spectrum, element, rank, score, "
        "present, expectedLines, linesFound, strongMissing (expected lines of at least half "
        "the strongest's intensity that are absent), offset [nm, peak minus line, at the "
        "centre of the range], offsetSlope [nm per nm] and temperature [kT, eV]. Each "
        "line's expected intensity is gk Aki / lambda exp(-Ek / kT) times its ion stage's Saha "
        "fraction (lines with only a database intensity are scaled to their species' computed "
        "ones), averaged over four kT across the temperature spread, each scaled to the "
        "element's strongest line; lines below the detection fraction of the element's strongest "
        "in range are not "
        "expected. The offset is the median of the largest consistent group of matches between "
        "the 30 most intense peaks and the strong lines; where the axis has gaps "
        "(spectrometers), a piece keeps an offset of its own when at least 3 more of its "
        "lines agree with it (up to twice the largest offset where lines of 3 elements agree "
        "on it), else a straight line in wavelength replaces the single offset "
        "when at least 3 more lines agree with it. A peak matching several elements is "
        "shared among them by prior, relative intensity and score. The score is prior x F' x "
        "n / (n + 1) x c: F is the relative intensity of the found lines over that of the found "
        "and missing ones (a missing line weighted by how visible it would be at the element's "
        "scale), F' removes the share a random peak list of the same density around the "
        "element's lines (within 20 nm) would match, n is "
        "the number of lines found, c = exp(ln 3 - s) at most 1, s the median absolute "
        "deviation of ln(peak intensity / expected intensity) over 3 or more found lines (lines "
        "that break their expected ratios). The fitted kT comes from a Boltzmann plot pooled "
        "over the species of the elements scored above the threshold or half the best score "
        "(one intercept each, "
        "unshared peaks, lines spanning 1 eV, kept between 0.4 and 3 eV); the spectrum is then "
        "scored again at it.");
    return {block};
}

QStringList IdentifyElementsNode::outputColumns() {
    return {"spectrum",   "element",       "rank",   "score",       "present",    "expectedLines",
            "linesFound", "strongMissing", "offset", "offsetSlope", "temperature"};
}

QString IdentifyElementsNode::cacheKey(const Parameters& p) {
    QStringList parts = {
        QStringLiteral("IdentifyElements"), p.db, p.prior, p.mode, p.temperatureMode, p.intensity};
    for (double value : {p.tolerance, p.maxOffset, p.temperature, p.temperatureSpread,
                         p.detectionFraction, p.threshold})
        parts.append(QString::number(value, 'g', 8));
    return parts.join(QLatin1Char(':'));
}

MatrixHeader IdentifyElementsNode::outputHeader(const MatrixHeader& input) const {
    MatrixHeader header = input.isNull() ? makeHeader() : cloneHeader(input);
    for (const QString& column : outputColumns())
        header->table.addColumn(column);
    return header;
}

void IdentifyElementsNode::input(Matrix matrix) {
    const Parameters p = current;
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { identify(p, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error."));
}

void IdentifyElementsNode::identify(const Parameters& p, const Matrix& in, const Matrix& out) {
    Database& database = Database::chosen(p.db);
    out->metadataValue("lastOperation") =
        QVariantMap{{"node", "IdentifyElementsNode"}, {"key", cacheKey(p)}};
    mergeMetadata(out->metadata(), in->metadata());
    out->setWavelengths(0);
    const quint64 width = in->wavelengths();
    const QStringList tableColumns = in->table()->columns();
    // A Peak table gives its lines as rows; anything else is read as peak spectra.
    const bool lineTable = tableColumns.contains(QStringLiteral("centre"));
    std::vector<float> calibration;
    if (width > 0 && !lineTable) {
        const float* from = in->calibration();
        if (!from)
            throw std::runtime_error("Can not map the calibration of " +
                                     in->metaFileName().toStdString());
        calibration.assign(from, from + width);
    }
    double low = INFINITY, high = -INFINITY;
    for (float w : calibration)
        if (std::isfinite(w)) {
            low = std::min(low, double(w));
            high = std::max(high, double(w));
        }
    std::vector<TableSpectrum> lines;
    if (lineTable) {
        lines = tableSpectra(*in->table(), p.intensity.toLower(), in->metaFileName());
        // The measured range as the Peak table recorded it; a table without it (or an
        // edited one) is taken to span its own lines.
        const QVariantList range = in->metadata().value(QStringLiteral("wavelengthRange")).toList();
        if (range.size() == 2 && range[0].toDouble() < range[1].toDouble()) {
            low = range[0].toDouble();
            high = range[1].toDouble();
        } else {
            for (const TableSpectrum& spectrum : lines)
                for (const kernels::ObservedPeak& peak : spectrum.peaks)
                    if (std::isfinite(peak.wavelength)) {
                        low = std::min(low, peak.wavelength);
                        high = std::max(high, peak.wavelength);
                    }
        }
    }
    const quint64 spectra = lineTable ? quint64(lines.size()) : in->samples();
    std::vector<double> breaks = kernels::spectrometerBreaks(calibration);
    // A Peak table has no axis; it records where its axis jumped.
    if (lineTable)
        for (const QVariant& value :
             in->metadata().value(QStringLiteral("wavelengthBreaks")).toList())
            if (value.toDouble() > low && value.toDouble() < high &&
                (breaks.empty() || value.toDouble() > breaks.back()))
                breaks.push_back(value.toDouble());

    const kernels::LineCatalogue catalogue =
        catalogueIn(database, wavelengthMedium::ofDataset(in->metadata(), in->metaFileName()));
    kernels::IdentificationSettings settings;
    settings.tolerance = p.tolerance;
    settings.maxOffset = p.maxOffset;
    settings.temperature = p.temperature;
    settings.fitTemperature = p.temperatureMode == temperatureFitted;
    settings.temperatureSpread = p.temperatureSpread;
    settings.detectionFraction = p.detectionFraction;
    settings.threshold = p.threshold;
    settings.prior.assign(128, 1.0);
    if (p.prior == priorNobleUnstable)
        for (int z = 0; z < 128; ++z)
            settings.prior[std::size_t(z)] = kernels::defaultPrior(z);
    kernels::ElementIdentifier identifier(catalogue, settings);

    const bool mean = p.mode == meanSpectrum;
    // A mean row stands for every spectrum: it takes none of their metadata. A peak
    // table's own columns (its spectrum number, the line's measures from "centre" on) are
    // not the spectrum's metadata.
    QStringList inputColumns;
    if (!mean) {
        inputColumns = tableColumns;
        if (lineTable) {
            inputColumns = tableColumns.mid(0, tableColumns.indexOf(QStringLiteral("centre")));
            inputColumns.removeAll(QStringLiteral("spectrum"));
        }
    }
    std::vector<int> inputIndex;
    for (const QString& column : inputColumns) {
        out->table()->addColumn(column);
        inputIndex.push_back(int(tableColumns.indexOf(column)));
    }
    for (const QString& column : outputColumns())
        out->table()->addColumn(column);

    // The mean mode averages the spectra's results, not their peaks: the union of every
    // shot's peaks would be as dense as a full spectrum and match anything.
    struct Sum {
        double score = 0, expected = 0, found = 0, missing = 0, offset = 0, slope = 0,
               temperature = 0;
        int present = 0, spectra = 0;
    };
    std::vector<Sum> sums(128);
    bool warned = false;
    int k = 0;
    auto writeRow = [&](const QVariant& spectrum, int rank, int element, double score, bool present,
                        const QVariant& expected, const QVariant& found, const QVariant& missing,
                        double offset, double slope, double temperature) {
        out->cell(k, "spectrum") = spectrum;
        out->cell(k, "element") = ElementTable::byNumber(element).symbol;
        out->cell(k, "rank") = rank;
        out->cell(k, "score") = score;
        out->cell(k, "present") = present;
        out->cell(k, "expectedLines") = expected;
        out->cell(k, "linesFound") = found;
        out->cell(k, "strongMissing") = missing;
        out->cell(k, "offset") = offset;
        out->cell(k, "offsetSlope") = slope;
        out->cell(k, "temperature") = temperature;
        ++k;
    };
    std::vector<std::size_t> indices;
    std::vector<kernels::ObservedPeak> peaks;
    for (quint64 r = 0; r < spectra; ++r) {
        processEvents(false);
        QVariant spectrumNumber(r);
        int metadataRow = int(r);
        if (lineTable) {
            peaks.swap(lines[r].peaks);
            spectrumNumber = lines[r].spectrum;
            metadataRow = lines[r].firstRow;
        } else {
            peaks.clear();
            const RowView row(in, r);
            kernels::peakIndices(row.values, width, indices);
            for (std::size_t j : indices)
                peaks.push_back({double(calibration[j]), double(row.values[j])});
            if (!warned && indices.size() > peakListLimit && indices.size() * 4 > width) {
                warned = true;
                emit warning(QStringLiteral("Spectrum %1 of %2 has %3 non-zero samples of %4: it "
                                            "is not a peak list (run Search peaks first), and "
                                            "every sample is taken for a peak.")
                                 .arg(r)
                                 .arg(in->metaFileName())
                                 .arg(indices.size())
                                 .arg(width));
            }
        }
        const auto scores = identifier.identify(peaks.data(), peaks.size(), low, high, breaks);
        if (mean) {
            for (const kernels::ElementScore& s : scores) {
                Sum& sum = sums[std::size_t(s.element)];
                sum.score += s.score;
                sum.expected += s.expectedLines;
                sum.found += s.linesFound;
                sum.missing += s.strongMissing;
                sum.offset += s.offset;
                sum.slope += s.offsetSlope;
                sum.temperature += s.temperature;
                sum.present += s.present ? 1 : 0;
                ++sum.spectra;
            }
        } else {
            out->growSparse(quint64(k) + scores.size());
            int rank = 0;
            for (const kernels::ElementScore& s : scores) {
                for (int c = 0; c < inputColumns.size(); ++c)
                    out->cell(k, inputColumns[c]) =
                        in->table()->value(metadataRow, inputIndex[std::size_t(c)]);
                writeRow(spectrumNumber, ++rank, s.element, s.score, s.present, s.expectedLines,
                         s.linesFound, s.strongMissing, s.offset, s.offsetSlope, s.temperature);
            }
        }
        setComputationProgress(double(r + 1) / double(spectra));
    }
    if (mean && spectra > 0) {
        // Every spectrum has the same range, so each element is in all of them or none.
        std::vector<int> order;
        for (int z = 1; z < 128; ++z)
            if (sums[std::size_t(z)].spectra > 0)
                order.push_back(z);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return sums[std::size_t(a)].score > sums[std::size_t(b)].score;
        });
        out->growSparse(order.size());
        int rank = 0;
        const double n = double(spectra);
        for (int z : order) {
            const Sum& sum = sums[std::size_t(z)];
            // Present when called present in at least half of the spectra.
            writeRow(QStringLiteral("mean"), ++rank, z, sum.score / n, 2 * sum.present >= int(n),
                     sum.expected / n, sum.found / n, sum.missing / n, sum.offset / n,
                     sum.slope / n, sum.temperature / n);
        }
    }
}
