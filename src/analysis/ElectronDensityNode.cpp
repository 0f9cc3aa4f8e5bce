#include "analysis/ElectronDensityNode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/PlasmaLines.h"
#include "data/DataFile.h"
#include "database/Elements.h"

namespace {

constexpr double planckTimesLight = 1239.84198;  // hc [eV nm] (CODATA 2018)

QVariant number(double value) {
    return std::isfinite(value) ? QVariant(value) : QVariant();
}

double medianOf(std::vector<double> values) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

ElectronDensityNode::ElectronDensityNode(QObject* parent) : TransformNode(parent) {
    params.text("starkLines", "Stark parameters", &current.starkLines, "")
        .describe(
            "Lines added to the shipped table (H-alpha 656.28 nm and H-beta 486.13 nm: FWHM = "
            "1.098 nm and 4.800 nm x (ne / 1e17 cm^-3)^0.67965 and ^0.68116, Gigosos, "
            "Gonzalez and Cardenoso, Spectrochim. Acta B 58 (2003) 1489), each \"element "
            "stage wavelength width exponent density;\": the Stark FWHM [nm] at the reference "
            "density [cm^-3] and the exponent of its growth with ne (1 for the linear Stark "
            "effect of non-hydrogenic lines).");
    params.real("tolerance", "Tolerance [nm]", &current.tolerance, 3, 0.001, 1.0)
        .describe(
            "A peak table line takes the Stark parameters of a line this close to its database "
            "line.");
    params
        .choice("instrument", "Instrument width", &current.instrument,
                {QString::fromLatin1(givenWidth), QString::fromLatin1(narrowestLines)})
        .describe(
            "Given: the FWHM below. Narrowest lines: per spectrum, the median FWHM of its three "
            "narrowest lines that are neither saturated nor overlapped (lines whose Stark width "
            "is small next to the instrument's).");
    params.real("instrumentWidth", "Instrument FWHM [nm]", &current.instrumentWidth, 4, 0.0, 10.0)
        .shownWhen("instrument", {QString::fromLatin1(givenWidth)})
        .describe("The spectrometer's FWHM for a narrow line [nm].");
    params.choice("profile", "Profile", &current.profile, {"Voigt", "Lorentzian"})
        .describe(
            "Voigt: a Gaussian instrument and a Lorentzian Stark profile, the measured FWHM "
            "inverted through Olivero and Longbothum's approximation (J. Quant. Spectrosc. "
            "Radiat. Transfer 17 (1977) 233). Lorentzian: both Lorentzian, the widths "
            "subtracted.");
    params.real("temperature", "Temperature [eV]", &current.temperature, 3, 0.05, 20.0)
        .describe("kT of the McWhirter criterion (e.g. from the Boltzmann plot node).");
    params.real("energyGap", "Energy gap [eV]", &current.energyGap, 3, 0.0, 50.0)
        .describe(
            "The largest energy gap of the transitions in question for the McWhirter criterion "
            "ne >= 1.6e12 T^1/2 dE^3 cm^-3 (T in K; McWhirter 1965, as quoted by Cristoforetti "
            "et al., Spectrochim. Acta B 65 (2010) 86); 0: the largest photon energy hc / lambda "
            "of the spectrum's assigned lines.");
}

QVector<libsgraph::NodeBlock> ElectronDensityNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Peak table",
             "The Peak table node's output with a line database chosen (columns spectrum, "
             "element, ion, line, fwhm).");
    addOutput(block, "2output(Matrix)", "Electron densities",
              "One row per spectrum: its metadata, spectrum, ne [cm^-3] (median of its Stark "
              "lines), neLow and neHigh (their range), lines (how many gave a density), "
              "starkLines (which), instrumentWidth [nm], mcWhirter [cm^-3, the criterion's "
              "least density], energyGap [eV] and lte (ne at least the McWhirter density).");
    return {block};
}

QStringList ElectronDensityNode::outputColumns() {
    return {"spectrum",        "ne",        "neLow",     "neHigh", "lines", "starkLines",
            "instrumentWidth", "mcWhirter", "energyGap", "lte"};
}

std::vector<kernels::StarkParameter> ElectronDensityNode::starkTable(const QString& text) {
    std::vector<kernels::StarkParameter> table = kernels::starkTable();
    for (const QString& entry : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (entry.trimmed().isEmpty())
            continue;
        const QStringList f = entry.simplified().split(QLatin1Char(' '));
        kernels::StarkParameter line;
        bool ok = f.size() == 6;
        if (ok) {
            line.element = plasmalines::elementNumber(f[0]);
            line.stage = plasmalines::stageNumber(f[1]);
            bool a = false, b = false, c = false, d = false;
            line.wavelength = f[2].toDouble(&a);
            line.width = f[3].toDouble(&b);
            line.exponent = f[4].toDouble(&c);
            line.referenceDensity = f[5].toDouble(&d);
            line.source = "user";
            ok = a && b && c && d && line.element > 0 && line.stage > 0 && line.wavelength > 0 &&
                 line.width > 0 && line.exponent > 0 && line.referenceDensity > 0;
        }
        if (!ok)
            throw std::invalid_argument(
                QStringLiteral("\"starkLines\": \"%1\" is not \"element stage wavelength width "
                               "exponent density\" with positive numbers")
                    .arg(entry.trimmed())
                    .toStdString());
        table.push_back(line);
    }
    return table;
}

QStringList ElectronDensityNode::parameterWarnings() const {
    try {
        starkTable(current.starkLines);
    } catch (const std::exception& error) {
        return {QString::fromUtf8(error.what())};
    }
    return {};
}

QString ElectronDensityNode::cacheKey(const Parameters& p) {
    QStringList parts = {QStringLiteral("ElectronDensity"), p.starkLines, p.instrument, p.profile};
    for (double value : {p.tolerance, p.instrumentWidth, p.temperature, p.energyGap})
        parts.append(QString::number(value, 'g', 17));
    return parts.join(QLatin1Char(':'));
}

MatrixHeader ElectronDensityNode::outputHeader(const MatrixHeader& input) const {
    MatrixHeader header = makeHeader();
    if (!input.isNull()) {
        header->metadata = input->metadata;
        for (const QString& column : plasmalines::spectrumColumns(input->table.columns()))
            header->table.addColumn(column);
    }
    for (const QString& column : outputColumns())
        header->table.addColumn(column);
    return header;
}

void ElectronDensityNode::input(Matrix matrix) {
    const Parameters p = current;
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error."));
}

void ElectronDensityNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    const std::vector<kernels::StarkParameter> table = starkTable(p.starkLines);
    const std::vector<plasmalines::Spectrum> spectra =
        plasmalines::readSpectra(in, nullptr, QStringLiteral("fwhm"), nullptr);
    const kernels::LineProfile profile = p.profile == QLatin1String("Lorentzian")
                                             ? kernels::LineProfile::Lorentzian
                                             : kernels::LineProfile::Voigt;
    const bool measured = p.instrument == QLatin1String(narrowestLines);
    const MetadataTable& inTable = *in->table();
    const int cSaturated = inTable.columns().indexOf("saturated");
    const int cOverlap = inTable.columns().indexOf("overlap");

    out->metadataValue("lastOperation") =
        QVariantMap{{"node", "ElectronDensityNode"}, {"key", cacheKey(p)}};
    mergeMetadata(out->metadata(), in->metadata());
    out->setWavelengths(0);
    for (const QString& column : plasmalines::spectrumColumns(inTable.columns()))
        out->table()->addColumn(column);
    for (const QString& column : outputColumns())
        out->table()->addColumn(column);
    out->growSparse(spectra.size());

    int withoutLines = 0;
    for (std::size_t s = 0; s < spectra.size(); ++s) {
        processEvents(false);
        const plasmalines::Spectrum& spectrum = spectra[s];
        double instrument = p.instrumentWidth;
        if (measured) {
            std::vector<double> widths;
            for (const plasmalines::Line& line : spectrum.lines) {
                const bool flagged =
                    (cSaturated >= 0 && inTable.value(line.row, cSaturated).toBool()) ||
                    (cOverlap >= 0 && inTable.value(line.row, cOverlap).toBool());
                if (!flagged && line.fwhm > 0.0)
                    widths.push_back(line.fwhm);
            }
            std::sort(widths.begin(), widths.end());
            widths.resize(std::min<std::size_t>(widths.size(), 3));
            instrument = medianOf(widths);
        }
        std::vector<double> densities;
        QStringList names;
        double gap = p.energyGap;
        for (const plasmalines::Line& line : spectrum.lines) {
            if (p.energyGap <= 0.0 && line.wavelength > 0.0)
                gap = std::max(gap, planckTimesLight / line.wavelength);
            const kernels::StarkParameter* stark =
                kernels::findStark(table, line.element, line.stage, line.wavelength, p.tolerance);
            if (!stark)
                continue;
            const double width = kernels::starkWidth(line.fwhm, instrument, profile);
            const double ne = kernels::densityFromStark(*stark, width);
            if (!std::isfinite(ne))
                continue;
            densities.push_back(ne);
            names.append(QStringLiteral("%1 %2 %3")
                             .arg(ElementTable::byNumber(line.element).symbol,
                                  plasmalines::stageText(line.stage))
                             .arg(line.wavelength, 0, 'f', 2));
        }
        const int k = int(s);
        plasmalines::copySpectrumCells(in, spectrum.firstRow, out, k);
        const double ne = medianOf(densities);
        const double criterion = kernels::mcWhirterDensity(p.temperature, gap);
        if (densities.empty())
            ++withoutLines;
        out->cell(k, "spectrum") = spectrum.key;
        out->cell(k, "ne") = number(ne);
        out->cell(k, "neLow") =
            densities.empty() ? QVariant()
                              : QVariant(*std::min_element(densities.begin(), densities.end()));
        out->cell(k, "neHigh") =
            densities.empty() ? QVariant()
                              : QVariant(*std::max_element(densities.begin(), densities.end()));
        out->cell(k, "lines") = qint64(densities.size());
        out->cell(k, "starkLines") = names.join(QLatin1String("; "));
        out->cell(k, "instrumentWidth") = number(instrument);
        out->cell(k, "mcWhirter") = number(criterion);
        out->cell(k, "energyGap") = number(gap > 0.0 ? gap : std::nan(""));
        out->cell(k, "lte") =
            std::isfinite(ne) && std::isfinite(criterion) ? QVariant(ne >= criterion) : QVariant();
        setComputationProgress(double(s + 1) / double(spectra.size()));
    }
    if (withoutLines > 0)
        emit warning(QStringLiteral("%1 of %2 spectra of %3 have no line with Stark parameters "
                                    "wider than the instrument: their ne is empty.")
                         .arg(withoutLines)
                         .arg(spectra.size())
                         .arg(in->metaFileName()));
}
