#include "analysis/AnalysisNodeTable.h"

#include "analysis/IdentifyElementsNode.h"

// Each node class of the analysis package enters the table here once it exists, with
// how it divides over shards of spectra (libsgraph/Registry.h).
namespace {

using libsgraph::factoryOf;
[[maybe_unused]] constexpr auto perSpectrum = libsgraph::Sharding::PerSpectrum;
[[maybe_unused]] constexpr auto whole = libsgraph::Sharding::WholeDataset;

}  // namespace

const QVector<libsgraph::NodeTableRow>& analysisNodeTable() {
    static const QVector<libsgraph::NodeTableRow> table = {
        {"IdentifyElementsNode", "Identify elements", "Spectroscopy",
         "Rank the elements that explain the peaks of each spectrum, with presence calls.",
         // The mean mode needs every spectrum at once.
         factoryOf<IdentifyElementsNode>, whole},
    };
    return table;
}
