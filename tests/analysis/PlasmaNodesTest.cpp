// The plasma nodes on peak tables written by hand: lines of the NIST database with the
// intensities of an LTE plasma of known temperature and composition, H-alpha widths of a
// known electron density, and the errors for tables that are not peak tables.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "analysis/BoltzmannPlotNode.h"
#include "analysis/CalibrationFreeNode.h"
#include "analysis/ElectronDensityNode.h"
#include "data/DataFile.h"
#include "database/Database.h"
#include "database/Elements.h"
#include "kernels/ElementIdentification.h"
#include "kernels/Plasma.h"
#include "support/LineFixture.h"
#include "support/NodeHarness.h"

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new linefixture::LineFixtureEnvironment);

struct TableLine {
    int spectrum;
    int element, stage;
    double wavelength, area, fwhm;
};

// A peak table (table only) with the given lines and a "sample" metadata column.
Matrix peakTable(testsupport::NodeHost& host, const std::vector<TableLine>& lines) {
    Matrix in = host.dataset("peaks", {500.0f}, int(lines.size()), [](int, int) { return 0.0f; });
    for (const char* column :
         {"spectrum", "sample", "centre", "fwhm", "area", "element", "ion", "line"})
        in->table()->addColumn(column);
    for (int r = 0; r < int(lines.size()); ++r) {
        const TableLine& l = lines[std::size_t(r)];
        in->cell(r, "spectrum") = l.spectrum;
        in->cell(r, "sample") = QStringLiteral("shot %1").arg(l.spectrum);
        in->cell(r, "centre") = l.wavelength;
        in->cell(r, "fwhm") = l.fwhm;
        in->cell(r, "area") = l.area;
        in->cell(r, "element") = ElementTable::byNumber(l.element).symbol;
        in->cell(r, "ion") = l.stage == 1 ? "I" : "II";
        in->cell(r, "line") = l.wavelength;
    }
    return in;
}

QVariant cell(const Matrix& out, int row, const QString& column) {
    const MetadataTable& table = *out->table();
    return table.value(row, table.columns().indexOf(column));
}

// The LTE lines of the NIST database for mass fractions `composition` at kT and ne: per
// species its lines between 250 and 850 nm with Ek below 7 eV and within a factor 100 of
// the species' strongest, at most `perSpecies` of them, area n_s / U_s gk Aki / lambda
// exp(-Ek / kT).
std::vector<TableLine> lteTable(int spectrum, const std::map<int, double>& composition, double kT,
                                double ne, std::size_t perSpecies) {
    const kernels::LineCatalogue catalogue = Database::chosen("NIST").catalogue();
    const kernels::PartitionFunctions partition(catalogue);
    std::vector<TableLine> result;
    for (const auto& [element, fraction] : composition) {
        const double atoms = fraction / ElementTable::byNumber(element).atomicMass;
        const double ratio = kernels::plasma::sahaConstant *
                             std::pow(kT * kernels::plasma::kelvinPerElectronvolt, 1.5) / ne *
                             partition.value(element, 2, kT) / partition.value(element, 1, kT) *
                             std::exp(-kernels::ionizationEnergy(element) / kT);
        for (int stage = 1; stage <= 2; ++stage) {
            const double n = stage == 1 ? atoms / (1 + ratio) : atoms * ratio / (1 + ratio);
            std::vector<TableLine> lines;
            double strongest = 0.0;
            std::map<double, int> seen;
            for (std::size_t i = 0; i < catalogue.size(); ++i) {
                const kernels::CatalogueLine& l = catalogue.line(i);
                if (l.element != element || l.ionization != stage || l.wavelength < 250 ||
                    l.wavelength > 850 || !(l.aki > 0) || !(l.gk > 0) || !(l.ek > 0) || l.ek > 7 ||
                    ++seen[l.wavelength] > 1)
                    continue;
                const double area = n / partition.value(element, stage, kT) * l.gk * l.aki /
                                    l.wavelength * std::exp(-l.ek / kT);
                strongest = std::max(strongest, area);
                lines.push_back({spectrum, element, stage, l.wavelength, area, 0.1});
            }
            std::sort(lines.begin(), lines.end(),
                      [](const TableLine& a, const TableLine& b) { return a.area > b.area; });
            std::size_t kept = 0;
            for (const TableLine& line : lines)
                if (line.area > strongest / 100 && kept++ < perSpecies)
                    result.push_back(line);
        }
    }
    return result;
}

testsupport::NodeRun run(TransformNode& node, const Matrix& in) {
    return testsupport::runNode(
        node, [&] { QMetaObject::invokeMethod(&node, "input", Q_ARG(Matrix, in)); });
}

}  // namespace

TEST(BoltzmannPlotNode, TemperaturePerSpectrumAndPoints) {
    testsupport::NodeHost host;
    std::vector<TableLine> lines = lteTable(1, {{26, 1.0}}, 0.8, 1e17, 30);
    for (const TableLine& line : lteTable(2, {{26, 1.0}}, 1.2, 1e17, 30))
        lines.push_back(line);
    // A self-absorbed line far below its place: the robust fit leaves it out.
    lines[0].area /= 20;
    Matrix in = peakTable(host, lines);
    BoltzmannPlotNode node;
    host.attach(node);
    node.valueChanged("db", "NIST");
    node.valueChanged("elements", "");
    node.valueChanged("assignment", "Peak table's");
    testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    Matrix out = result.matrices().first();
    EXPECT_EQ(out->wavelengths(), 0u);
    // Fe I and Fe II of each spectrum.
    ASSERT_EQ(out->samples(), 4u);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const double kT = cell(out, r, "spectrum").toInt() == 1 ? 0.8 : 1.2;
        EXPECT_EQ(cell(out, r, "sample").toString(),
                  QStringLiteral("shot %1").arg(cell(out, r, "spectrum").toInt()));
        EXPECT_EQ(cell(out, r, "element").toString(), "Fe");
        EXPECT_NEAR(cell(out, r, "kT").toDouble() / kT, 1.0, 0.05);
        EXPECT_NEAR(cell(out, r, "temperature").toDouble(),
                    cell(out, r, "kT").toDouble() * 11604.518, 1e-6);
        EXPECT_GT(cell(out, r, "r2").toDouble(), 0.99);
    }
    EXPECT_LT(cell(out, 0, "used").toInt(), cell(out, 0, "lines").toInt());

    // Saha-Boltzmann: one plot per element and spectrum.
    node.valueChanged("mode", "Saha-Boltzmann");
    result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    out = result.matrices().first();
    ASSERT_EQ(out->samples(), 2u);
    EXPECT_EQ(cell(out, 0, "ion").toString(), "I+II");
    EXPECT_NEAR(cell(out, 0, "kT").toDouble() / 0.8, 1.0, 0.05);
    EXPECT_NEAR(cell(out, 1, "kT").toDouble() / 1.2, 1.0, 0.05);

    // Points: one row per line, the outlier flagged.
    node.valueChanged("mode", "Each stage");
    node.valueChanged("output", "Points");
    result = run(node, in);
    out = result.matrices().first();
    ASSERT_EQ(out->samples(), quint64(lines.size()));
    int outliers = 0;
    for (int r = 0; r < int(out->samples()); ++r)
        if (!cell(out, r, "inlier").toBool()) {
            ++outliers;
            EXPECT_DOUBLE_EQ(cell(out, r, "line").toDouble(), lines[0].wavelength);
        }
    EXPECT_EQ(outliers, 1);
}

TEST(PlasmaNodes, RefuseTablesThatAreNotPeakTables) {
    testsupport::NodeHost host;
    Matrix in = host.dataset("spectra", {500.0f, 501.0f}, 1, [](int, int) { return 1.0f; });
    BoltzmannPlotNode boltzmann;
    ElectronDensityNode density;
    CalibrationFreeNode composition;
    for (TransformNode* node :
         {static_cast<TransformNode*>(&boltzmann), static_cast<TransformNode*>(&density),
          static_cast<TransformNode*>(&composition)}) {
        host.attach(*node);
        const testsupport::NodeRun result = run(*node, in);
        ASSERT_EQ(result.errors.size(), 1) << node->metaObject()->className();
        EXPECT_TRUE(result.errors.first().contains("spectra.qvi has no column \"spectrum\""))
            << result.errors.first().toStdString();
        EXPECT_TRUE(result.matrices().isEmpty());
    }
    composition.valueChanged("elements", ";Si;Xx");
    EXPECT_EQ(composition.parameterWarnings(),
              QStringList{"\"elements\": \"Xx\" is not an element symbol"});
    density.valueChanged("starkLines", "Ca II 393.37 0.01;");
    ASSERT_EQ(density.parameterWarnings().size(), 1);
    EXPECT_TRUE(density.parameterWarnings().first().contains("\"Ca II 393.37 0.01\""));
}

TEST(ElectronDensityNode, HydrogenAlphaAndMcWhirter) {
    testsupport::NodeHost host;
    // Spectrum 1: H-alpha at 5e16 cm^-3 through a 0.1 nm instrument; spectrum 2: no line
    // with Stark parameters; spectrum 3: a user's line at 2e17 cm^-3.
    const double lorentz = 1.098 * std::pow(5e16 / 1e17, 0.67965);
    const double voigt = 0.5346 * lorentz + std::sqrt(0.2166 * lorentz * lorentz + 0.01);
    Matrix in = peakTable(host, {{1, 1, 1, 656.279, 100.0, voigt},
                                 {1, 26, 1, 404.5813, 50.0, 0.1},
                                 {2, 26, 1, 404.5813, 50.0, 0.1},
                                 {3, 20, 2, 393.366, 50.0, 0.1 + 0.04}});
    ElectronDensityNode node;
    host.attach(node);
    node.valueChanged("instrumentWidth", 0.1);
    node.valueChanged("starkLines", "Ca II 393.366 0.02 1 1e17;");
    node.valueChanged("profile", "Lorentzian");
    testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    ASSERT_EQ(result.warnings.size(), 1);
    EXPECT_TRUE(result.warnings.first().startsWith("1 of 3 spectra"));
    Matrix out = result.matrices().first();
    ASSERT_EQ(out->samples(), 3u);
    EXPECT_NEAR(cell(out, 2, "ne").toDouble(), 2e17 * 0.04 / 0.02 / 2, 1e12);  // Lorentzian
    EXPECT_FALSE(cell(out, 1, "ne").isValid());
    EXPECT_EQ(cell(out, 1, "lines").toInt(), 0);

    node.valueChanged("profile", "Voigt");
    result = run(node, in);
    out = result.matrices().first();
    EXPECT_NEAR(cell(out, 0, "ne").toDouble() / 5e16, 1.0, 0.01);
    EXPECT_EQ(cell(out, 0, "starkLines").toString(), "H I 656.28");
    // The McWhirter density at kT 1 eV with the largest photon energy hc / 404.58 nm.
    const double gap = 1239.84198 / 404.5813;
    EXPECT_NEAR(cell(out, 0, "energyGap").toDouble(), gap, 1e-9);
    EXPECT_NEAR(cell(out, 0, "mcWhirter").toDouble(),
                1.6e12 * std::sqrt(11604.518) * gap * gap * gap, 1e6);
    EXPECT_TRUE(cell(out, 0, "lte").toBool());
    // A given gap of 10 eV asks for 1.7e17 cm^-3: not met at 5e16.
    node.valueChanged("energyGap", 10.0);
    out = run(node, in).matrices().first();
    EXPECT_FALSE(cell(out, 0, "lte").toBool());
}

TEST(CalibrationFreeNode, BasaltCompositionFromSyntheticLines) {
    testsupport::NodeHost host;
    // BHVO-2's major cations (USGS certificate), oxygen as the oxides' balance.
    const std::map<int, double> basalt = {{14, 0.2333}, {13, 0.0714}, {26, 0.0861},
                                          {20, 0.0815}, {12, 0.0436}, {22, 0.0164}};
    Matrix in = peakTable(host, lteTable(1, basalt, 0.9, 5e16, 10));
    CalibrationFreeNode node;
    host.attach(node);
    node.valueChanged("db", "NIST");
    node.valueChanged("elements", "");
    node.valueChanged("assignment", "Peak table's");
    node.valueChanged("electronDensity", 5e16);
    const testsupport::NodeRun result = run(node, in);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    const Matrix out = result.matrices().first();
    ASSERT_EQ(out->samples(), 1u);
    EXPECT_NEAR(cell(out, 0, "kT").toDouble() / 0.9, 1.0, 0.05);
    double oxygenFree = 0.0;
    for (const auto& [z, w] : basalt)
        oxygenFree += w;
    double sum = 0.0, oxides = 0.0;
    for (const auto& [z, w] : basalt) {
        const QString symbol = ElementTable::byNumber(z).symbol;
        SCOPED_TRACE(symbol.toStdString());
        sum += cell(out, 0, "wt_" + symbol).toDouble();
        EXPECT_NEAR(cell(out, 0, "wt_" + symbol).toDouble(), 100 * w / oxygenFree, 1.0);
        oxides += cell(out, 0, "wt_" + QString::fromLatin1(kernels::oxideOf(z)->name)).toDouble();
        // The oxides here sum to about 88 % of the rock (no Na, K, Mn, P): the rock shares
        // come out as the certified ones over that sum.
        EXPECT_GT(cell(out, 0, "rock_" + symbol).toDouble(), 100 * w);
    }
    EXPECT_NEAR(sum, 100.0, 1e-9);
    EXPECT_NEAR(oxides, 100.0, 1e-9);
}

// A major element's line beside a minor element's stronger-per-atom line: with every
// element equally abundant the peak is a blend and left out; weighed by the composition
// found, the major element keeps it.
TEST(CalibrationFreeNode, IteratedWeightsKeepAMajorElementsLine) {
    testsupport::NodeHost host;
    const std::map<int, double> basalt = {{14, 0.2333}, {13, 0.0714}, {26, 0.0861},
                                          {20, 0.0815}, {12, 0.0436}, {22, 0.0164}};
    Matrix in = peakTable(host, lteTable(1, basalt, 0.9, 5e16, 10));
    std::map<QString, int> lines;
    std::map<QString, double> silicon;
    for (const char* weights : {"Equal abundances", "Iterated composition"}) {
        CalibrationFreeNode node;
        host.attach(node);
        node.valueChanged("db", "NIST");
        node.valueChanged("elements", "");
        node.valueChanged("weights", weights);
        node.valueChanged("electronDensity", 5e16);
        const testsupport::NodeRun result = run(node, in);
        ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
        const Matrix out = result.matrices().first();
        lines[weights] = cell(out, 0, "lines").toInt();
        silicon[weights] = cell(out, 0, "wt_Si").toDouble();
    }
    // Equal weights lose such lines less often since the expected strengths are spread
    // over the cooling plasma's temperatures; the iteration must never lose one.
    EXPECT_GE(lines["Iterated composition"], lines["Equal abundances"]);
    EXPECT_GT(lines["Equal abundances"], 0);
    // The lines kept are the plasma's own: the composition stays right.
    double oxygenFree = 0.0;
    for (const auto& [z, w] : basalt)
        oxygenFree += w;
    EXPECT_NEAR(silicon["Iterated composition"], 100 * 0.2333 / oxygenFree, 1.0);
}
