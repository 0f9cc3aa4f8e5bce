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

template <class NodeClass>
libsgraph::AbstractNodeFactory* factoryOf() {
    return new libsgraph::registerNode<NodeClass>();
}

}  // namespace

const QVector<NodeTableRow>& nodeTable() {
    static const QVector<NodeTableRow> table = {
        {"EditMetadataNode", "Edit metadata", "General",
         "Add a set of rules that will edit metadata of the input data.",
         factoryOf<EditMetadataNode>},
        {"SplitNode", "Split data", "General", "Remove spectra from computation by a set of rules.",
         factoryOf<SplitNode>},
        {"InputMatrixNode", "Input data", "General",
         "Input Quorlin data in the form of matrix of spectra.", factoryOf<InputMatrixNode>},
        {"IdentifyPeaks", "Identify peaks", "Spectroscopy",
         "Automatically assign spectral lines to all non-zero values in each spectrum.",
         factoryOf<IdentifyPeaks>},
        {"ShowEmmisionLinesNode", "Show emission lines", "Spectroscopy",
         "Search for peaks in atomic emission database.", factoryOf<ShowEmmisionLinesNode>},
        {"LineChartNode", "Line plot", "Visualizers", "Visualize spectra.",
         factoryOf<LineChartNode>},
        {"MathBinaryNode", "Binary operation", "Arithmetics",
         "Perform mathematical operations with whole spectra.", factoryOf<MathBinaryNode>},
        {"MathMetadata", "Metadata operation", "Arithmetics",
         "Perform mathematical operation with metadata columns.", factoryOf<MathMetadata>},
        {"MergeNode", "Merge data", "General", "Merge two datasets into one.",
         factoryOf<MergeNode>},
        {"NormNode", "Internal standardization", "Arithmetics",
         "Internal standardization of each spectrum.", factoryOf<NormNode>},
        {"PeakSearchNode", "Search peaks", "Spectroscopy",
         "Automatically searches possible spectral lines within spectrum, divides single "
         "spectrum into multiple one peak spectra",
         factoryOf<PeakSearchNode>},
        {"OutputDatasetNode", "Save data", "General", "Save data to drive in QVI format.",
         factoryOf<OutputDatasetNode>},
        {"OutputNode", "Export data", "General", "Export data to text file.",
         factoryOf<OutputNode>},
        {"ScatterPlotNode", "Scatter plot", "Visualizers",
         "Plot two metadata quantities in 2D scatter plot.", factoryOf<ScatterPlotNode>},
        {"SelectiveMathNode", "Interval operation", "Arithmetics",
         "Calculate selected statistics on each selection of each spectra.",
         factoryOf<SelectiveMathNode>},
        {"SelectNode", "Select wavelength", "General",
         "Select disjointed intervals of wavelengths.", factoryOf<SelectNode>},
        {"SNRNode", "Signal to noise", "Arithmetics",
         "Calculate Signal-to-noise or Signal-to-background ratio.", factoryOf<SNRNode>},
        {"SpectraOperationNode", "Spectra operation", "Arithmetics",
         "Combine multiple spectra using simple operation e.g. accumulate.",
         factoryOf<SpectraOperationNode>},
        {"SubtractBackgroundNode", "Subtract background", "Arithmetics",
         "Subtraction of estimated unwanted radiation.", factoryOf<SubtractBackgroundNode>},
    };
    return table;
}
