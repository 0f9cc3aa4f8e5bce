#include "analysis/BoltzmannPlotNode.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include "analysis/PlasmaLines.h"
#include "data/DataFile.h"
#include "database/Database.h"
#include "database/Elements.h"
#include "kernels/ElementIdentification.h"
#include "kernels/Plasma.h"

namespace {

QVariant number(double value) {
    return std::isfinite(value) ? QVariant(value) : QVariant();
}

QString defaultDatabase() {
    const QStringList names = Database::databases();
    return names.contains(QStringLiteral("NIST")) ? QStringLiteral("NIST") : names.value(0);
}

plasmalines::Reassignment reassignment(const BoltzmannPlotNode::Parameters& p) {
    plasmalines::Reassignment r;
    r.enabled = p.assignment != QLatin1String("Peak table's");
    r.tolerance = p.tolerance;
    r.blendRatio = p.blendRatio;
    r.detectionFraction = p.detectionFraction;
    return r;
}

}  // namespace

BoltzmannPlotNode::BoltzmannPlotNode(QObject* parent) : TransformNode(parent) {
    current.db = defaultDatabase();
    params.choice("db", "Line database", &current.db, Database::databases())
        .describe(
            "Where the gk, Aki and Ek of each assigned line come from: the database the peak "
            "table assigned its lines from (lines it does not hold are left out, with a "
            "warning).");
    params.text("elements", "Elements", &current.elements, ";Fe;Ti")
        .describe("Only these elements, as symbols each after \";\"; empty: every assigned one.");
    params
        .choice("mode", "Plot", &current.mode,
                {QString::fromLatin1(eachStage), QString::fromLatin1(sahaBoltzmann)})
        .describe(
            "Each stage: one Boltzmann plot per element and ion stage. Saha-Boltzmann: the "
            "neutral and singly ionised lines of each element on one plot, the ion's points "
            "moved by the Saha equation (Ek + E_ion, ordinate - ln(2 (2 pi m_e k T / h^2)^1.5 / "
            "ne), iterated to the fitted T; first ionization energies from the NIST ASD).");
    params
        .choice("assignment", "Line assignment", &current.assignment,
                {"Strongest expected line", "Peak table's"})
        .describe(
            "Strongest expected line: each peak takes again, among the database lines of the "
            "elements the peak table assigned anywhere, the line within the tolerance of its "
            "centre with the greatest expected LTE emission (gk Aki / lambda exp(-Ek / kT) and "
            "the Saha share, kT 1 eV, ne 1e17 cm^-3); a peak where another line is expected at "
            "more than the blend ratio of that is a blend and left out. Peak table's: its "
            "nearest line.");
    params.real("tolerance", "Tolerance [nm]", &current.tolerance, 3, 0.001, 2.0)
        .shownUnless("assignment", {QStringLiteral("Peak table's")})
        .describe("Database lines this close to a peak's centre are its candidates.");
    params.real("blendRatio", "Blend ratio", &current.blendRatio, 3, 0.0, 1.0)
        .shownUnless("assignment", {QStringLiteral("Peak table's")})
        .describe("A peak with a second candidate expected this strong (relative) is a blend.");
    params.real("detection", "Detection fraction", &current.detectionFraction, 3, 0.0, 1.0)
        .shownUnless("assignment", {QStringLiteral("Peak table's")})
        .describe(
            "A line expected weaker than this fraction of its species' strongest line within "
            "the table's range is left out (a peak there is more likely another line).");
    params.choice("intensity", "Intensity", &current.intensity, {"area", "height"})
        .describe(
            "The peak table's measure taken for the line intensity I: the area (integrated, "
            "robust to the width) or the height.");
    params
        .real("electronDensity", "Electron density [cm^-3]", &current.electronDensity, 3, 1e10,
              1e22)
        .shownWhen("mode", {QString::fromLatin1(sahaBoltzmann)})
        .describe(
            "ne of the Saha shift of the ion's points (e.g. from the Electron density node).");
    params.integer("minLines", "Minimum lines", &current.minimumLines, 3, 1000)
        .describe("A plot with fewer lines (after outliers) gives no temperature.");
    params
        .choice("output", "Output", &current.output,
                {QString::fromLatin1(temperatures), QString::fromLatin1(points)})
        .reconfigures()
        .onChange([this] { updateGuessedOutput(); })
        .describe(
            "Temperatures: one row per spectrum and plot with the fit. Points: one row per line "
            "with its abscissa and ordinate, the fitted line's value and whether the robust fit "
            "kept it, for a scatter plot.");
}

QVector<libsgraph::NodeBlock> BoltzmannPlotNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Peak table",
             "The Peak table node's output with a line database chosen (columns spectrum, "
             "element, ion, line and the intensity measure).");
    addOutput(
        block, "2output(Matrix)", "Boltzmann plots",
        "A table without spectral axis. Temperatures: the input spectrum's metadata, spectrum, "
        "element, ion (\"I\", \"II\", \"I+II\" for Saha-Boltzmann), lines, used (kept by the "
        "robust fit: Theil-Sen start, points beyond 3 robust deviations dropped, least squares "
        "on the rest), kT and kTError [eV] (-1 / slope and the slope's standard error / "
        "slope^2), temperature [K] (kT x 11604.518 K/eV, CODATA 2018), r2, slope [1/eV], "
        "intercept and energySpan [eV]. Points: spectrum, element, ion, line [nm], ek [eV, "
        "plus the ionization energy for ion points of a Saha-Boltzmann plot], ordinate "
        "(ln(I lambda / (gk Aki)), shifted likewise), fitted and inlier.");
    return {block};
}

QStringList BoltzmannPlotNode::fitColumns() {
    return {"spectrum", "element",     "ion", "lines", "used",      "kT",
            "kTError",  "temperature", "r2",  "slope", "intercept", "energySpan"};
}

QStringList BoltzmannPlotNode::pointColumns() {
    return {"spectrum", "element", "ion", "line", "ek", "ordinate", "fitted", "inlier", "kT"};
}

QStringList BoltzmannPlotNode::parameterWarnings() const {
    try {
        plasmalines::selectedElements(current.elements, "elements");
    } catch (const std::exception& error) {
        return {QString::fromUtf8(error.what())};
    }
    return {};
}

QString BoltzmannPlotNode::cacheKey(const Parameters& p) {
    return QStringList{QStringLiteral("BoltzmannPlot"),
                       p.db,
                       p.elements,
                       p.mode,
                       p.intensity,
                       p.assignment,
                       QString::number(p.tolerance, 'g', 17),
                       QString::number(p.blendRatio, 'g', 17),
                       QString::number(p.detectionFraction, 'g', 17),
                       QString::number(p.electronDensity, 'g', 17),
                       QString::number(p.minimumLines),
                       p.output}
        .join(QLatin1Char(':'));
}

MatrixHeader BoltzmannPlotNode::outputHeader(const MatrixHeader& input) const {
    MatrixHeader header = makeHeader();
    if (!input.isNull()) {
        header->metadata = input->metadata;
        for (const QString& column : plasmalines::spectrumColumns(input->table.columns()))
            header->table.addColumn(column);
    }
    const QStringList columns =
        current.output == QLatin1String(points) ? pointColumns() : fitColumns();
    for (const QString& column : columns)
        header->table.addColumn(column);
    return header;
}

void BoltzmannPlotNode::input(Matrix matrix) {
    const Parameters p = current;
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error."));
}

void BoltzmannPlotNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    const std::vector<bool> selected = plasmalines::selectedElements(p.elements, "elements");
    const plasmalines::AtomicData atoms(Database::chosen(p.db));
    int skipped = 0, blends = 0;
    const std::vector<plasmalines::Spectrum> spectra =
        plasmalines::readSpectra(in, &atoms, p.intensity, &skipped, reassignment(p), &blends);
    if (blends > 0)
        emit warning(QStringLiteral("%1 peaks of %2 are blends of lines of comparable expected "
                                    "strength and are left out.")
                         .arg(blends)
                         .arg(in->metaFileName()));
    if (skipped > 0)
        emit warning(QStringLiteral("%1 assigned lines of %2 are left out: their line has no gk, "
                                    "Aki and Ek in the database \"%3\", or is expected below "
                                    "the detection fraction.")
                         .arg(skipped)
                         .arg(in->metaFileName(), p.db));

    out->metadataValue("lastOperation") =
        QVariantMap{{"node", "BoltzmannPlotNode"}, {"key", cacheKey(p)}};
    mergeMetadata(out->metadata(), in->metadata());
    out->setWavelengths(0);
    const QStringList metaColumns = plasmalines::spectrumColumns(in->table()->columns());
    const bool pointRows = p.output == QLatin1String(points);
    const bool saha = p.mode == QLatin1String(sahaBoltzmann);
    for (const QString& column : metaColumns)
        out->table()->addColumn(column);
    for (const QString& column : pointRows ? pointColumns() : fitColumns())
        out->table()->addColumn(column);

    int k = 0;
    std::vector<double> x, y;
    std::vector<int> stage;
    std::vector<const plasmalines::Line*> used;
    for (std::size_t s = 0; s < spectra.size(); ++s) {
        processEvents(false);
        const plasmalines::Spectrum& spectrum = spectra[s];
        // Plots: (element, stage), stage 0 for the two stages together.
        std::map<std::pair<int, int>, std::vector<const plasmalines::Line*>> plots;
        for (const plasmalines::Line& line : spectrum.lines) {
            if (std::size_t(line.element) >= selected.size() ||
                !selected[std::size_t(line.element)])
                continue;
            if (saha && line.stage <= 2)
                plots[{line.element, 0}].push_back(&line);
            else if (!saha)
                plots[{line.element, line.stage}].push_back(&line);
        }
        for (const auto& [plot, lines] : plots) {
            x.clear();
            y.clear();
            stage.clear();
            for (const plasmalines::Line* line : lines) {
                x.push_back(line->ek);
                y.push_back(std::log(line->intensity * line->wavelength / line->gkAki));
                stage.push_back(line->stage - 1);
            }
            kernels::LineFit fit;
            kernels::Temperature t;
            std::vector<char> inlier;
            std::vector<double> px = x, py = y;
            if (saha) {
                const kernels::SahaBoltzmann result = kernels::sahaBoltzmann(
                    x, y, stage, kernels::ionizationEnergy(plot.first), p.electronDensity, 1.0);
                fit = result.fit;
                t = result.temperature;
                px = result.x;
                py = result.y;
                inlier = result.inlier;
            } else {
                fit = kernels::robustLineFit(x.data(), y.data(), x.size(), &inlier);
                t = kernels::temperatureOf(fit);
            }
            const bool enough = int(fit.used) >= p.minimumLines;
            const double kT = enough ? t.kT : std::nan("");
            const QString ion =
                plot.second == 0 ? QStringLiteral("I+II") : plasmalines::stageText(plot.second);
            const QString symbol = ElementTable::byNumber(plot.first).symbol;
            if (pointRows) {
                out->growSparse(quint64(k) + lines.size());
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    plasmalines::copySpectrumCells(in, spectrum.firstRow, out, k);
                    out->cell(k, "spectrum") = spectrum.key;
                    out->cell(k, "element") = symbol;
                    out->cell(k, "ion") = plasmalines::stageText(lines[i]->stage);
                    out->cell(k, "line") = lines[i]->wavelength;
                    out->cell(k, "ek") = px[i];
                    out->cell(k, "ordinate") = number(py[i]);
                    out->cell(k, "fitted") = number(fit.intercept + fit.slope * px[i]);
                    out->cell(k, "inlier") = i < inlier.size() && inlier[i] != 0;
                    out->cell(k, "kT") = number(kT);
                    ++k;
                }
            } else {
                double low = INFINITY, high = -INFINITY;
                for (std::size_t i = 0; i < px.size(); ++i)
                    if (i < inlier.size() && inlier[i]) {
                        low = std::min(low, px[i]);
                        high = std::max(high, px[i]);
                    }
                out->growSparse(quint64(k) + 1);
                plasmalines::copySpectrumCells(in, spectrum.firstRow, out, k);
                out->cell(k, "spectrum") = spectrum.key;
                out->cell(k, "element") = symbol;
                out->cell(k, "ion") = ion;
                out->cell(k, "lines") = qint64(lines.size());
                out->cell(k, "used") = qint64(fit.used);
                out->cell(k, "kT") = number(kT);
                out->cell(k, "kTError") = number(enough ? t.error : std::nan(""));
                out->cell(k, "temperature") = number(kT * kernels::plasma::kelvinPerElectronvolt);
                out->cell(k, "r2") = number(fit.r2);
                out->cell(k, "slope") = number(fit.slope);
                out->cell(k, "intercept") = number(fit.intercept);
                out->cell(k, "energySpan") = number(high - low);
                ++k;
            }
        }
        setComputationProgress(double(s + 1) / double(spectra.size()));
    }
}
