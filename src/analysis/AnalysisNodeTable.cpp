#include "analysis/AnalysisNodeTable.h"

#include "analysis/ExportTableNode.h"
#include "analysis/PeakTableNode.h"

namespace {

template <class NodeClass>
libsgraph::AbstractNodeFactory* factoryOf() {
    return new libsgraph::registerNode<NodeClass>();
}

constexpr auto whole = libsgraph::Sharding::WholeDataset;

}  // namespace

const QVector<AnalysisNodeTableRow>& analysisNodeTable() {
    static const QVector<AnalysisNodeTableRow> table = {
        {"PeakTableNode", "Peak table", "Spectroscopy",
         "Measure every line of every spectrum: centre, height, FWHM, area, noise, SNR, "
         "saturation and overlap, one row per line.",
         // Each spectrum's lines depend on that spectrum alone, but the "spectrum" column
         // counts rows of the whole dataset, which a shard does not know.
         factoryOf<PeakTableNode>, whole},
        {"ExportTableNode", "Export table", "General",
         "Write the metadata table of a dataset as CSV at full precision.",
         factoryOf<ExportTableNode>, whole},
    };
    return table;
}
