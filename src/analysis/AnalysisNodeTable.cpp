#include "analysis/AnalysisNodeTable.h"

#include "analysis/JoinSpectrometersNode.h"
#include "analysis/WavelengthScaleNode.h"
#include "analysis/ExportTableNode.h"
#include "analysis/PeakTableNode.h"
#include "analysis/IdentifyElementsNode.h"
#include "analysis/CalibrationCurveNode.h"
#include "analysis/PcaNode.h"
#include "analysis/PlsRegressionNode.h"
#include "analysis/FigureNode.h"
#include "analysis/BoltzmannPlotNode.h"
#include "analysis/ElectronDensityNode.h"
#include "analysis/CalibrationFreeNode.h"

// Each node class of the analysis package enters the table here once it exists, with
// how it divides over shards of spectra (libsgraph/Registry.h).
namespace {

using libsgraph::factoryOf;
[[maybe_unused]] constexpr auto perSpectrum = libsgraph::Sharding::PerSpectrum;
[[maybe_unused]] constexpr auto whole = libsgraph::Sharding::WholeDataset;

}  // namespace

const QVector<libsgraph::NodeTableRow>& analysisNodeTable() {
    static const QVector<libsgraph::NodeTableRow> table = {
        // The mean-spectrum fit needs every spectrum; the join pairs rows across datasets.
        {"WavelengthScaleNode", "Wavelength scale", "Spectroscopy",
         "Convert wavelengths between air and vacuum and correct a spectrometer's shift and "
         "stretch from its strongest peaks.",
         factoryOf<WavelengthScaleNode>, whole},
        {"JoinSpectrometersNode", "Join spectrometers", "General",
         "Join the spectra of one shot from two or three spectrometers into one spectrum.",
         factoryOf<JoinSpectrometersNode>, whole},
        {"PeakTableNode", "Peak table", "Spectroscopy",
         "Measure every line of every spectrum: centre, height, FWHM, area, noise, SNR, "
         "saturation and overlap, one row per line.",
         // Each spectrum's lines depend on that spectrum alone; a shard's input carries
         // its first spectrum, so the "spectrum" column counts the whole input's rows.
         factoryOf<PeakTableNode>, perSpectrum},
        {"ExportTableNode", "Export table", "General",
         "Write the metadata table of a dataset as CSV at full precision.",
         factoryOf<ExportTableNode>, whole},
        {"IdentifyElementsNode", "Identify elements", "Spectroscopy",
         "Rank the elements that explain the peaks of each spectrum, with presence calls.",
         // The mean mode needs every spectrum at once.
         factoryOf<IdentifyElementsNode>, whole},
        {"CalibrationCurveNode", "Calibration curve", "Quantification",
         "Fit a calibration curve of a signal against the standards' concentrations and read "
         "the concentrations of unknowns, with confidence intervals, LOD and LOQ.",
         // The fit needs every standard.
         factoryOf<CalibrationCurveNode>, whole},
        {"PcaNode", "PCA", "Quantification",
         "Principal component analysis of the spectra: scores as metadata, loadings as "
         "spectra, explained variance; exact or randomized for large datasets.",
         // The components come from every spectrum at once.
         factoryOf<PcaNode>, whole},
        {"PlsRegressionNode", "PLS regression", "Quantification",
         "Predict concentrations from spectra by partial least squares, the number of "
         "components chosen by cross-validation; coefficients and VIP as spectra.",
         // Training and cross-validation need every spectrum.
         factoryOf<PlsRegressionNode>, whole},
        {"FigureNode", "Figure", "Visualizers",
         "Draw spectra with their identified lines as a report figure (PNG, SVG or PDF), labels "
         "placed without overlaps.",
         // A figure shows every spectrum at once.
         factoryOf<FigureNode>, whole},
        // Each spectrum's plasma is its own, but the "spectrum" cells of a peak table count
        // the rows of the whole input (see the peak table).
        {"BoltzmannPlotNode", "Boltzmann plot", "Spectroscopy",
         "Plasma temperature per spectrum from the Boltzmann (or Saha-Boltzmann) plot of the "
         "peak table's assigned lines, robust fit, uncertainty and R2.",
         factoryOf<BoltzmannPlotNode>, whole},
        {"ElectronDensityNode", "Electron density", "Spectroscopy",
         "Electron density per spectrum from Stark widths (H-alpha and tabulated lines), the "
         "instrument width taken off, and the McWhirter LTE criterion.",
         factoryOf<ElectronDensityNode>, whole},
        {"CalibrationFreeNode", "Calibration-free composition", "Quantification",
         "Element (and oxide) mass fractions per spectrum without standards: Boltzmann plots "
         "with a common temperature and the closure equation.",
         factoryOf<CalibrationFreeNode>, whole},
    };
    return table;
}
