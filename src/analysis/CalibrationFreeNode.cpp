#include "analysis/CalibrationFreeNode.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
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

plasmalines::Reassignment reassignment(const CalibrationFreeNode::Parameters& p) {
    plasmalines::Reassignment r;
    r.enabled = p.assignment != QLatin1String("Peak table's");
    r.tolerance = p.tolerance;
    r.blendRatio = p.blendRatio;
    r.detectionFraction = p.detectionFraction;
    return r;
}

}  // namespace

CalibrationFreeNode::CalibrationFreeNode(QObject* parent) : TransformNode(parent) {
    const QStringList names = Database::databases();
    current.db = names.contains(QStringLiteral("NIST")) ? QStringLiteral("NIST") : names.value(0);
    params.choice("db", "Line database", &current.db, Database::databases())
        .describe(
            "gk, Aki and Ek of the assigned lines, and the levels (Ei, gi, Ek, gk of every line "
            "of a species) whose sum g exp(-E / kT) is taken for its partition function: a lower "
            "bound of the full level sum, close to it below about 1.5 eV.");
    params.text("elements", "Elements", &current.elements, ";Si;Al;Fe;Ca;Mg;Na;Ti;K")
        .describe(
            "The elements that make up the sample (with oxides, its cations), symbols each "
            "after \";\"; empty: every assigned element. Elements without a usable line are "
            "left out of the closure.");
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
    params
        .choice("weights", "Line weights", &current.weights,
                {QString::fromLatin1(equalWeights), QString::fromLatin1(iteratedWeights)})
        .shownUnless("assignment", {QStringLiteral("Peak table's")})
        .describe(
            "Iterated: the lines are assigned again with each element's expected emission "
            "weighed by the abundance the last composition found (at most 10 rounds, until the "
            "lines used no longer change), so that a major element's line is not taken for a "
            "blend (on the BHVO-2 spectra it reinforces a first composition that misses silicon "
            "rather than correcting it). Equal: every element equally abundant.");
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
        .describe("The peak table's measure taken for the line intensity.");
    params
        .choice("temperatureSource", "Temperature", &current.temperatureSource,
                {QString::fromLatin1(fittedTemperature), QString::fromLatin1(givenTemperature)})
        .describe(
            "Fitted: the common slope of every species' Boltzmann plot (robust: Theil-Sen "
            "start, points beyond 3 robust deviations dropped). Given: the kT below for every "
            "spectrum, the intercepts fitted at that slope.");
    params.real("temperature", "kT [eV]", &current.temperature, 3, 0.05, 20.0)
        .shownWhen("temperatureSource", {QString::fromLatin1(givenTemperature)})
        .describe("The plasma temperature.");
    params
        .choice("densitySource", "Electron density from", &current.densitySource,
                {"Saha balance", "Given"})
        .describe(
            "Saha balance: per spectrum, the geometric mean of the densities at which the Saha "
            "equation holds between the two stages' intercepts of each element measured in "
            "both (ne = S T^1.5 exp(-E_ion / kT) exp(q_I - q_II)); the given value where no "
            "element has both. Given: the value below.");
    params
        .real("electronDensity", "Electron density [cm^-3]", &current.electronDensity, 3, 1e10,
              1e22)
        .describe(
            "ne of the Saha balance that adds the unmeasured ion stage of an element (first "
            "ionization energies from the NIST ASD; 2 (2 pi m_e k / h^2)^1.5 = 4.8294e15 cm^-3 "
            "K^-1.5, CODATA 2018).");
    params.integer("minLines", "Minimum lines", &current.minimumLines, 1, 1000)
        .describe("A species with fewer assigned lines is left out.");
    params.choice("oxides", "Report", &current.oxides, {"Elements", "Oxides"})
        .describe(
            "Elements: mass fractions of the measured elements (wt_X, summing to 100 %). "
            "Oxides: also the oxides of rock analyses (wt_SiO2, ..., iron as Fe2O3, summing to "
            "100 %) and each element's share of the whole sample with the oxides' oxygen "
            "(rock_X, wt %), as certificates list them. Atomic weights: IUPAC; O 15.999.");
}

QVector<libsgraph::NodeBlock> CalibrationFreeNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Peak table",
             "The Peak table node's output with a line database chosen (columns spectrum, "
             "element, ion, line and the intensity measure).");
    addOutput(block, "2output(Matrix)", "Composition",
              "One row per spectrum: its metadata, spectrum, kT and kTError [eV], r2 of the "
              "common-slope fit, ne [cm^-3], lines and used (kept by the robust fit), species, "
              "then per element wt_X [wt %] and, with oxides, wt_<oxide> and rock_X [wt %].");
    return {block};
}

QStringList CalibrationFreeNode::fixedColumns() {
    return {"spectrum", "kT", "kTError", "r2", "ne", "lines", "used", "species"};
}

QStringList CalibrationFreeNode::parameterWarnings() const {
    try {
        plasmalines::selectedElements(current.elements, "elements");
    } catch (const std::exception& error) {
        return {QString::fromUtf8(error.what())};
    }
    return {};
}

QString CalibrationFreeNode::cacheKey(const Parameters& p) {
    QStringList parts = {QStringLiteral("CalibrationFree"),
                         p.db,
                         p.elements,
                         p.intensity,
                         p.temperatureSource,
                         p.oxides,
                         QString::number(p.minimumLines)};
    parts.append(p.assignment);
    parts.append(p.densitySource);
    parts.append(p.weights);
    for (double value :
         {p.temperature, p.electronDensity, p.tolerance, p.blendRatio, p.detectionFraction})
        parts.append(QString::number(value, 'g', 17));
    return parts.join(QLatin1Char(':'));
}

MatrixHeader CalibrationFreeNode::outputHeader(const MatrixHeader& input) const {
    MatrixHeader header = makeHeader();
    if (!input.isNull()) {
        header->metadata = input->metadata;
        for (const QString& column : plasmalines::spectrumColumns(input->table.columns()))
            header->table.addColumn(column);
    }
    for (const QString& column : fixedColumns())
        header->table.addColumn(column);
    return header;
}

void CalibrationFreeNode::input(Matrix matrix) {
    const Parameters p = current;
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error."));
}

namespace {

// One spectrum's plasma and composition.
struct Solution {
    kernels::LineFit fit;
    kernels::Temperature t;
    double ne = 0.0;
    std::size_t lines = 0;
    QStringList species;
    std::vector<kernels::ElementFraction> fractions;
    std::vector<int> rows;  // the peak-table rows of the lines used
};

Solution solve(const CalibrationFreeNode::Parameters& p, const plasmalines::Spectrum& spectrum,
               const std::vector<bool>& selected, const kernels::PartitionFunctions& partition,
               const std::vector<double>& masses) {
    Solution out;
    const bool given = p.temperatureSource == QLatin1String(CalibrationFreeNode::givenTemperature);
    std::map<std::pair<int, int>, int> count;
    for (const plasmalines::Line& line : spectrum.lines)
        if (std::size_t(line.element) < selected.size() && selected[std::size_t(line.element)] &&
            (line.stage == 1 || line.stage == 2))
            ++count[{line.element, line.stage}];
    std::map<std::pair<int, int>, int> groups;
    for (const auto& [species, n] : count)
        if (n >= p.minimumLines)
            groups.try_emplace(species, int(groups.size()));
    std::vector<double> x, y;
    std::vector<int> group;
    for (const plasmalines::Line& line : spectrum.lines) {
        const auto found = groups.find({line.element, line.stage});
        if (found == groups.end())
            continue;
        x.push_back(line.ek);
        y.push_back(std::log(line.intensity * line.wavelength / line.gkAki));
        group.push_back(found->second);
        out.rows.push_back(line.row);
    }
    std::vector<double> intercepts;
    std::vector<char> inlier;
    out.fit = kernels::commonSlopeFit(x.data(), y.data(), group.data(), x.size(),
                                      int(groups.size()), intercepts, &inlier);
    out.t = kernels::temperatureOf(out.fit);
    out.lines = x.size();
    if (given) {
        // The intercepts at the given slope: the median offset of each species' inliers.
        out.t.kT = p.temperature;
        out.t.error = std::nan("");
        std::vector<std::vector<double>> offsets(groups.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            offsets[std::size_t(group[i])].push_back(y[i] + x[i] / p.temperature);
        for (std::size_t g = 0; g < offsets.size(); ++g) {
            std::vector<double>& o = offsets[g];
            std::sort(o.begin(), o.end());
            intercepts[g] = o.empty()
                                ? std::nan("")
                                : (o.size() % 2 ? o[o.size() / 2]
                                                : 0.5 * (o[o.size() / 2 - 1] + o[o.size() / 2]));
        }
    }
    double ne = p.electronDensity;
    if (p.densitySource == QLatin1String("Saha balance") && out.t.kT > 0.0) {
        double logSum = 0.0;
        int n = 0;
        for (const auto& [key, g] : groups) {
            const auto ion = groups.find({key.first, 2});
            if (key.second != 1 || ion == groups.end())
                continue;
            const double value = kernels::sahaDensity(
                intercepts[std::size_t(g)], intercepts[std::size_t(ion->second)], out.t.kT,
                kernels::ionizationEnergy(key.first));
            if (value > 0.0 && std::isfinite(value)) {
                logSum += std::log(value);
                ++n;
            }
        }
        if (n > 0)
            ne = std::exp(logSum / n);
    }
    out.ne = ne;
    std::vector<kernels::SpeciesIntercept> species;
    for (const auto& [key, g] : groups) {
        species.push_back({key.first, key.second, intercepts[std::size_t(g)]});
        out.species.append(ElementTable::byNumber(key.first).symbol + QLatin1Char(' ') +
                           plasmalines::stageText(key.second));
    }
    if (out.t.kT > 0.0)
        out.fractions = kernels::closureComposition(species, out.t.kT, ne, partition, masses);
    return out;
}

// The abundance weights of the next assignment: each element's number fraction relative to
// an equal share of the elements found (so equal fractions weigh 1, as elements not in the
// composition do).
std::vector<double> abundanceOf(const std::vector<kernels::ElementFraction>& fractions) {
    std::vector<double> weights(128, 1.0);
    for (const kernels::ElementFraction& f : fractions)
        if (f.element > 0 && f.element < 128)
            weights[std::size_t(f.element)] = f.numberFraction * double(fractions.size());
    return weights;
}

}  // namespace

void CalibrationFreeNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    const std::vector<bool> selected = plasmalines::selectedElements(p.elements, "elements");
    const plasmalines::AtomicData atoms(Database::chosen(p.db));
    const kernels::PartitionFunctions partition(atoms.catalogue());
    const std::vector<double> masses = plasmalines::atomicMasses();
    const bool oxides = p.oxides == QLatin1String("Oxides");
    const bool iterate = p.assignment != QLatin1String("Peak table's") &&
                         p.weights == QLatin1String(iteratedWeights);

    // Lines assigned with equal abundances first; then, while the assignment changes, again
    // with the abundances the last composition found, so that a major element's line is not
    // dropped as a blend of a line of an element that is only expected as strong when all
    // are equally abundant.
    plasmalines::Reassignment reassign = reassignment(p);
    int skipped = 0, blends = 0;
    std::vector<plasmalines::Spectrum> spectra;
    std::vector<Solution> solutions;
    for (int round = 0; round < maximumWeightRounds; ++round) {
        spectra = plasmalines::readSpectra(in, &atoms, p.intensity, &skipped, reassign, &blends);
        std::vector<Solution> next;
        next.reserve(spectra.size());
        for (const plasmalines::Spectrum& spectrum : spectra) {
            processEvents(false);
            next.push_back(solve(p, spectrum, selected, partition, masses));
        }
        bool settled = round > 0 && next.size() == solutions.size();
        for (std::size_t s = 0; settled && s < next.size(); ++s)
            settled = next[s].rows == solutions[s].rows;
        solutions = std::move(next);
        if (!iterate || settled)
            break;
        reassign.abundance.clear();
        for (const Solution& solution : solutions)
            reassign.abundance.push_back(abundanceOf(solution.fractions));
    }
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

    // Columns for every element any spectrum measures, by atomic number.
    std::set<int> elements;
    for (const plasmalines::Spectrum& spectrum : spectra)
        for (const plasmalines::Line& line : spectrum.lines)
            if (std::size_t(line.element) < selected.size() && selected[std::size_t(line.element)])
                elements.insert(line.element);

    out->metadataValue("lastOperation") =
        QVariantMap{{"node", "CalibrationFreeNode"}, {"key", cacheKey(p)}};
    mergeMetadata(out->metadata(), in->metadata());
    out->setWavelengths(0);
    for (const QString& column : plasmalines::spectrumColumns(in->table()->columns()))
        out->table()->addColumn(column);
    for (const QString& column : fixedColumns())
        out->table()->addColumn(column);
    auto symbol = [](int z) { return ElementTable::byNumber(z).symbol; };
    for (int z : elements)
        out->table()->addColumn(QStringLiteral("wt_") + symbol(z));
    if (oxides) {
        for (int z : elements) {
            const kernels::Oxide* oxide = kernels::oxideOf(z);
            out->table()->addColumn(QStringLiteral("wt_") +
                                    (oxide ? QString::fromLatin1(oxide->name) : symbol(z)));
        }
        for (int z : elements)
            out->table()->addColumn(QStringLiteral("rock_") + symbol(z));
    }
    out->growSparse(spectra.size());

    for (std::size_t s = 0; s < spectra.size(); ++s) {
        const Solution& solution = solutions[s];
        const int k = int(s);
        plasmalines::copySpectrumCells(in, spectra[s].firstRow, out, k);
        out->cell(k, "spectrum") = spectra[s].key;
        out->cell(k, "kT") = number(solution.t.kT);
        out->cell(k, "kTError") = number(solution.t.error);
        out->cell(k, "r2") = number(solution.fit.r2);
        out->cell(k, "ne") = number(solution.ne);
        out->cell(k, "lines") = qint64(solution.lines);
        out->cell(k, "used") = qint64(solution.fit.used);
        out->cell(k, "species") = solution.species.join(QLatin1String("; "));
        for (const kernels::ElementFraction& f : solution.fractions)
            out->cell(k, QStringLiteral("wt_") + symbol(f.element)) = 100.0 * f.massFraction;
        if (oxides) {
            const std::vector<kernels::OxideFraction> rock =
                kernels::asOxides(solution.fractions, masses);
            for (const kernels::OxideFraction& o : rock) {
                const kernels::Oxide* oxide = kernels::oxideOf(o.element);
                out->cell(k, QStringLiteral("wt_") +
                                 (oxide ? QString::fromLatin1(oxide->name) : symbol(o.element))) =
                    100.0 * o.oxideFraction;
                out->cell(k, QStringLiteral("rock_") + symbol(o.element)) = 100.0 * o.rockFraction;
            }
        }
        setComputationProgress(double(s + 1) / double(spectra.size()));
    }
}
