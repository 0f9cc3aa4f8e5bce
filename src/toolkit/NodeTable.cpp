#include "toolkit/NodeTable.h"

#include "libsgraph/Registry.h"
#include "nodes/EditMetadataNode.h"
#include "nodes/IdentifyPeaks.h"
#include "nodes/InputMatrixNode.h"
#include "nodes/LineChartNode.h"
#include "nodes/MathBinaryNode.h"
#include "nodes/MathMetadata.h"
#include "nodes/MergeNode.h"
#include "nodes/NormNode.h"
#include "nodes/OutputDatasetNode.h"
#include "nodes/OutputNode.h"
#include "nodes/PeakSearchNode.h"
#include "nodes/SNRNode.h"
#include "nodes/SelectNode.h"
#include "nodes/SelectiveMathNode.h"
#include "nodes/ShowEmmisionLinesNode.h"
#include "nodes/ScatterPlotNode.h"
#include "nodes/SpectraOperationNode.h"
#include "nodes/SplitNode.h"
#include "nodes/SubtractBackgroundNode.h"

// Each node class enters the table here once it exists.
namespace {

using libsgraph::factoryOf;

// How each node divides over shards of spectra (sgraph run --shard): the metadata
// editors, the spectral transforms and the sample-wise arithmetic treat every spectrum
// on its own; reductions, merging, plots and the nodes that write files need them all.
constexpr auto source = libsgraph::Sharding::Source;
constexpr auto perSpectrum = libsgraph::Sharding::PerSpectrum;
constexpr auto whole = libsgraph::Sharding::WholeDataset;

}  // namespace

const QVector<NodeTableRow>& nodeTable() {
    static const QVector<NodeTableRow> table = {
        {"EditMetadataNode", "Edit metadata", "General",
         "Add a set of rules that will edit metadata of the input data.",
         factoryOf<EditMetadataNode>, perSpectrum},
        {"SplitNode", "Split data", "General", "Remove spectra from computation by a set of rules.",
         factoryOf<SplitNode>, perSpectrum},
        {"InputMatrixNode", "Input data", "General",
         "Input Quorlin data in the form of matrix of spectra.", factoryOf<InputMatrixNode>,
         source},
        {"IdentifyPeaks", "Identify peaks", "Spectroscopy",
         "Automatically assign spectral lines to all non-zero values in each spectrum.",
         // Spectrum by spectrum in principle, but run after the gather until the shard
         // comparison test (tests/host/ShardsTest.cpp) covers it with a line database.
         factoryOf<IdentifyPeaks>, whole},
        {"ShowEmmisionLinesNode", "Show emission lines", "Spectroscopy",
         "Search for peaks in atomic emission database.", factoryOf<ShowEmmisionLinesNode>, whole},
        {"LineChartNode", "Line plot", "Visualizers", "Visualize spectra.",
         factoryOf<LineChartNode>, whole},
        {"MathBinaryNode", "Binary operation", "Arithmetics",
         "Perform mathematical operations with whole spectra.", factoryOf<MathBinaryNode>,
         perSpectrum},
        {"MathMetadata", "Metadata operation", "Arithmetics",
         "Perform mathematical operation with metadata columns.", factoryOf<MathMetadata>,
         perSpectrum},
        {"MergeNode", "Merge data", "General", "Merge two datasets into one.", factoryOf<MergeNode>,
         whole},
        {"NormNode", "Internal standardization", "Arithmetics",
         "Internal standardization of each spectrum.", factoryOf<NormNode>, perSpectrum},
        {"PeakSearchNode", "Search peaks", "Spectroscopy",
         "Automatically searches possible spectral lines within spectrum, divides single "
         "spectrum into multiple one peak spectra",
         factoryOf<PeakSearchNode>, perSpectrum},
        {"OutputDatasetNode", "Save data", "General", "Save data to drive in QVI format.",
         factoryOf<OutputDatasetNode>, whole},
        {"OutputNode", "Export data", "General", "Export data to text file.", factoryOf<OutputNode>,
         whole},
        {"ScatterPlotNode", "Scatter plot", "Visualizers",
         "Plot two metadata quantities in 2D scatter plot.", factoryOf<ScatterPlotNode>, whole},
        {"SelectiveMathNode", "Interval operation", "Arithmetics",
         "Calculate selected statistics on each selection of each spectra.",
         factoryOf<SelectiveMathNode>, perSpectrum},
        {"SelectNode", "Select wavelength", "General",
         "Select disjointed intervals of wavelengths.", factoryOf<SelectNode>, perSpectrum},
        {"SNRNode", "Signal to noise", "Arithmetics",
         "Calculate Signal-to-noise or Signal-to-background ratio.", factoryOf<SNRNode>,
         perSpectrum},
        {"SpectraOperationNode", "Spectra operation", "Arithmetics",
         "Combine multiple spectra using simple operation e.g. accumulate.",
         factoryOf<SpectraOperationNode>, whole},
        {"SubtractBackgroundNode", "Subtract background", "Arithmetics",
         "Subtraction of estimated unwanted radiation.", factoryOf<SubtractBackgroundNode>,
         perSpectrum},
    };
    return table;
}
