#include "analysis/PeakTableNode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "data/DataFile.h"
#include "data/Ranges.h"
#include "data/RowView.h"
#include "database/Database.h"
#include "kernels/ElementIdentification.h"
#include "database/Elements.h"
#include "kernels/LineIdentification.h"

namespace {

// Spectra measured between two writes of the table: enough to keep every thread busy,
// few enough that their lines stay a few megabytes whatever the dataset's size.
constexpr quint64 spectraPerRound = 1024;

const QStringList measureColumns = {"centre",        "centre_channel", "height",   "fwhm",
                                    "fwhm_channels", "area",           "baseline", "noise",
                                    "snr",           "saturated",      "overlap"};
const QStringList assignmentColumns = {"element", "ion", "line", "offset"};

// JSON has no NaN or infinity: such a measure is an empty cell.
QVariant number(double value) {
    return std::isfinite(value) ? QVariant(value) : QVariant();
}

QString exact(double value) {
    return QString::number(value, 'g', 17);
}

// The selected atomic numbers of an element text (";Fe;Cr"; empty: every element).
std::vector<bool> selectedElements(const QString& text) {
    std::vector<bool> selected(256, text.trimmed().isEmpty());
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const Element& element = ElementTable::bySymbol(part.trimmed());
        if (element.atomicNumber == 0)
            throw std::invalid_argument(
                QStringLiteral("\"elements\": \"%1\" is not an element symbol")
                    .arg(part.trimmed())
                    .toStdString());
        selected[element.atomicNumber] = true;
    }
    return selected;
}

// Spectra before the input's first: a shard's rows are numbered as in the whole input.
quint64 spectrumOffset(const Matrix& in) {
    const QVariant offset = in->metadata().value(QLatin1String(DataFile::kShardFirstKey));
    bool ok = false;
    const double value = offset.toDouble(&ok);
    return ok && value > 0.0 && value < 9007199254740992.0 ? quint64(value) : 0;
}

QString ionText(int stage) {
    // The stage as spectroscopists write it after the symbol ("II" for Fe II).
    static const char* const roman[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII"};
    return stage >= 1 && stage <= 8 ? QString::fromLatin1(roman[stage - 1])
                                    : QString::number(stage);
}

}  // namespace

PeakTableNode::PeakTableNode(QObject* parent) : TransformNode(parent) {
    params.real("threshold", "Threshold [noise]", &current.threshold, 1, 0.5, 1000.0)
        .describe(
            "A line's height over its local baseline must reach this many local noises "
            "(the standard deviation of a sample, from the first differences of the line-free "
            "neighbourhood). Gaussian noise alone passes 5 about once in a million samples, 3 "
            "about once in a thousand.");
    params.real("minWidth", "Minimum width [channels]", &current.minimumWidth, 2, 0.0, 10000.0)
        .describe(
            "Smallest FWHM of a line, in channels (samples); single-channel spikes have about "
            "1.");
    params.real("saturation", "Saturation level", &current.saturation, 1, 0.0, 1e30)
        .describe(
            "The detector's ceiling in the input's units (65535 for 16-bit converters): a line "
            "whose highest sample reaches 99 % of it is flagged \"saturated\", as is a top of "
            "3 or more equal samples; 0 leaves only the flat-top test. Set it for "
            "background-subtracted or scaled spectra.");
    params.text("ranges", "Wavelength ranges", &current.ranges, "224.00:260.00;")
        .describe(
            "Only lines whose apex lies in one of these intervals, \"start:end;\" in nm "
            "(names allowed, \"start:end:name;\"); empty: the whole spectrum.");
    QStringList databases = {QString::fromLatin1(noDatabase)};
    databases += Database::databases();
    params.choice("db", "Line database", &current.db, databases)
        .reconfigures()
        .describe(
            "Assigns each line the nearest database line within the search range: "
            "\"element\", \"ion\", \"line\" (its wavelength) and \"offset\" (centre - line, "
            "nm). None: no assignment.");
    params.real("searchRange", "Search range [nm]", &current.searchRange, 3, 0.001, 10.0)
        .shownUnless("db", {QString::fromLatin1(noDatabase)})
        .describe("Database lines farther than this from a line's centre are not assigned.");
    params.text("elements", "Elements", &current.elements, ";Fe;Cr;Ni")
        .shownUnless("db", {QString::fromLatin1(noDatabase)})
        .describe(
            "Only lines of these elements, as symbols each after \";\"; empty: every "
            "element.");
    params
        .choice("spectra", "Spectra", &current.spectra,
                {QString::fromLatin1(lineSamples), QString::fromLatin1(tableOnly)})
        .describe(
            "Line samples: each row's spectrum holds its line's samples over the input's "
            "wavelengths, zero elsewhere (for the plot and identification nodes; a page of disk "
            "per line). Table only: the rows have no wavelengths, for a table that is only "
            "exported.");
}

QVector<libsgraph::NodeBlock> PeakTableNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Spectra, with or without the background removed (each line gets its own local "
             "linear baseline).");
    addOutput(block, "2output(Matrix)", "Peak table",
              "One row per line: its measures as metadata, and a spectrum holding the line's "
              "samples (zero elsewhere).");
    return {block};
}

QStringList PeakTableNode::parameterWarnings() const {
    try {
        kernelOptions(current);
        if (current.db != QLatin1String(noDatabase))
            selectedElements(current.elements);
    } catch (const std::exception& error) {
        return {QString::fromUtf8(error.what())};
    }
    return {};
}

MatrixHeader PeakTableNode::outputHeader(const MatrixHeader& input) const {
    MatrixHeader header = makeHeader();
    header->table.addColumn(QStringLiteral("spectrum"));
    if (!input.isNull()) {
        header->metadata = input->metadata;
        for (const QString& column : input->table.columns())
            header->table.addColumn(column);
    }
    for (const QString& column : measureColumns)
        header->table.addColumn(column);
    if (current.db != QLatin1String(noDatabase))
        for (const QString& column : assignmentColumns)
            header->table.addColumn(column);
    return header;
}

QString PeakTableNode::cacheKey(const Parameters& p) {
    QString key = QStringLiteral("PeakTableNode:") + exact(p.threshold) + QLatin1Char(':') +
                  exact(p.minimumWidth) + QLatin1Char(':') + exact(p.saturation) + QLatin1Char(':');
    // The merged intervals without their names, which change nothing.
    for (const Range& range : mergeRanges(rangesFromText(p.ranges)))
        key += exact(range.start) + QLatin1Char('-') + exact(range.end) + QLatin1Char(';');
    key += QLatin1Char(':') + p.db;
    if (p.db != QLatin1String(noDatabase))
        key += QLatin1Char(':') + exact(p.searchRange) + QLatin1Char(':') + p.elements;
    if (p.spectra != QLatin1String(lineSamples))
        key += QLatin1Char(':') + p.spectra;
    return key;
}

kernels::PeakTableOptions PeakTableNode::kernelOptions(const Parameters& p) {
    kernels::PeakTableOptions options;
    options.threshold = p.threshold;
    options.minimumWidth = p.minimumWidth;
    options.saturationLevel = p.saturation;
    Ranges ranges;
    try {
        ranges = mergeRanges(rangesFromText(p.ranges));
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument("\"ranges\": " + std::string(error.what()));
    }
    for (const Range& range : ranges)
        options.ranges.emplace_back(range.start, range.end);
    return options;
}

void PeakTableNode::input(Matrix matrix) {
    const Parameters p = current;
    QString key;
    try {
        key = cacheKey(p);
    } catch (const std::exception&) {
        key = QStringLiteral("PeakTableNode:unreadable");  // compute() reports it
    }
    runCached(
        {matrix}, key, [this, p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error."));
}

void PeakTableNode::setComputationProgress(double p) {
    CommonNode::setComputationProgress(progressOffset + progressScale * p);
}

void PeakTableNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    const kernels::PeakTableOptions options = kernelOptions(p);
    const bool assigns = p.db != QLatin1String(noDatabase);
    const std::vector<bool> selected = assigns ? selectedElements(p.elements) : std::vector<bool>();
    kernels::LineCatalogue catalogue;
    if (assigns)
        catalogue = Database::chosen(p.db).catalogue();

    out->metadataValue("lastOperation") = QVariantMap{
        {"node", "PeakTableNode"},      {"threshold", p.threshold}, {"minWidth", p.minimumWidth},
        {"saturation", p.saturation},   {"ranges", p.ranges},       {"db", p.db},
        {"searchRange", p.searchRange}, {"elements", p.elements},   {"spectra", p.spectra}};
    const quint64 width = in->wavelengths();
    const quint64 spectra = in->samples();
    const bool keepSamples = p.spectra == QLatin1String(lineSamples);
    out->setWavelengths(keepSamples ? width : 0);
    mergeMetadata(out->metadata(), in->metadata());
    std::vector<double> wavelengths(width);
    if (width > 0) {
        const float* from = in->calibration();
        float* to = keepSamples ? out->calibration() : nullptr;
        if (!from || (keepSamples && !to))
            throw std::runtime_error("Can not map the calibration of " +
                                     in->metaFileName().toStdString());
        if (keepSamples)
            std::copy(from, from + width, to);
        std::copy(from, from + width, wavelengths.begin());
        // A table without the spectral axis still says what was measured: the element
        // identification expects only the lines inside that range.
        double low = INFINITY, high = -INFINITY;
        for (double w : wavelengths)
            if (std::isfinite(w)) {
                low = std::min(low, w);
                high = std::max(high, w);
            }
        if (low < high)
            out->metadataValue("wavelengthRange") = QVariantList{low, high};
        // And where the axis jumps between spectrometers, each of which may carry an
        // offset of its own.
        QVariantList breaks;
        for (double b : kernels::spectrometerBreaks(std::vector<float>(from, from + width)))
            breaks.append(b);
        if (!breaks.isEmpty())
            out->metadataValue("wavelengthBreaks") = breaks;
    }

    MetadataTable* table = out->table();
    const QStringList inputColumns = in->table()->columns();
    // Every row is built as one vector of cells by column index: a lookup by name and a
    // lock per cell cost more than measuring the lines.
    const int spectrumColumn = table->addColumn(QStringLiteral("spectrum"));
    std::vector<int> inputIndex;
    for (const QString& column : inputColumns)
        inputIndex.push_back(table->addColumn(column));
    std::vector<int> measureIndex;
    for (const QString& column : measureColumns)
        measureIndex.push_back(table->addColumn(column));
    std::vector<int> assignmentIndex;
    if (assigns)
        for (const QString& column : assignmentColumns)
            assignmentIndex.push_back(table->addColumn(column));
    const int tableWidth = table->columns().size();
    const quint64 firstSpectrum = spectrumOffset(in);

    const int threads = spectra > 2 ? rowThreads() : 1;
    const std::size_t workers = std::size_t(std::max(threads, 1));
    std::vector<kernels::PeakTableBuffers> buffers(workers);
    std::vector<std::vector<std::size_t>> nearby(workers);
    std::vector<std::vector<kernels::PeakLine>> found;
    // The rows of each spectrum of a round, built by the thread that measured it.
    std::vector<std::vector<QVector<QVariant>>> built;
    // One row of the table for `line` of input spectrum `spectrum`.
    const auto rowOf = [&](const kernels::PeakLine& line, quint64 spectrum,
                           const QVector<QVariant>& cells, std::vector<std::size_t>& near) {
        QVector<QVariant> rowCells(tableWidth);
        rowCells[spectrumColumn] = qint64(firstSpectrum + spectrum + 1);
        for (int c = 0; c < cells.size() && c < inputColumns.size(); ++c)
            rowCells[inputIndex[std::size_t(c)]] = cells[c];
        const QVariant values[] = {number(line.centre),
                                   number(line.centreChannel),
                                   number(line.height),
                                   number(line.fwhm),
                                   number(line.fwhmChannels),
                                   number(line.area),
                                   number(line.baseline),
                                   number(line.noise),
                                   number(line.snr),
                                   line.saturated,
                                   line.overlap};
        for (std::size_t c = 0; c < measureIndex.size(); ++c)
            rowCells[measureIndex[c]] = values[c];
        if (assigns) {
            catalogue.nearest(line.centre, p.searchRange, near);
            auto match = std::find_if(near.begin(), near.end(), [&](std::size_t i) {
                return selected[std::size_t(catalogue.line(i).element) & 255];
            });
            if (match != near.end()) {
                const kernels::CatalogueLine& known = catalogue.line(*match);
                rowCells[assignmentIndex[0]] = ElementTable::byNumber(known.element).symbol;
                rowCells[assignmentIndex[1]] = ionText(known.ionization);
                rowCells[assignmentIndex[2]] = known.wavelength;
                rowCells[assignmentIndex[3]] = line.centre - known.wavelength;
            }
        }
        return rowCells;
    };
    quint64 row = 0;
    for (quint64 start = 0; start < spectra; start += spectraPerRound) {
        const quint64 count = std::min(spectraPerRound, spectra - start);
        found.resize(count);
        built.resize(count);
        // Measuring and building the rows is most of the work: the spectra of a round are
        // done in parallel, then their rows are put in the table in order.
        progressOffset = double(start) / double(spectra);
        progressScale = double(count) / double(spectra);
        runRowBlocks(count, 8, threads, [&](int slot, quint64 first, quint64 end) {
            for (quint64 r = first; r < end; ++r) {
                processEvents(false);
                {
                    const RowView view(in, start + r);
                    kernels::measureLines(view.values, wavelengths.data(), width, options, found[r],
                                          buffers[std::size_t(slot)]);
                }
                built[r].clear();
                if (found[r].empty())
                    continue;
                const QVector<QVariant> cells = in->table()->rowCells(int(start + r));
                for (const kernels::PeakLine& line : found[r])
                    built[r].push_back(rowOf(line, start + r, cells, nearby[std::size_t(slot)]));
            }
        });
        progressOffset = 0.0;
        progressScale = 1.0;

        for (quint64 r = 0; r < count; ++r) {
            const std::vector<kernels::PeakLine>& lines = found[r];
            if (lines.empty())
                continue;
            if (row + lines.size() > quint64(std::numeric_limits<int>::max()))
                throw std::runtime_error("Too many lines for one table in " +
                                         in->metaFileName().toStdString());
            processEvents(false);
            out->growSparse(row + lines.size());
            std::unique_ptr<RowView> view;
            if (keepSamples)
                view = std::make_unique<RowView>(in, start + r);
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const kernels::PeakLine& line = lines[k];
                table->setRow(int(row), std::move(built[r][k]));
                // New spectra read as zeros: only the line's own samples are written.
                if (keepSamples)
                    out->writeValues(row, line.first, view->values + line.first,
                                     line.last - line.first + 1);
                ++row;
            }
        }
        setComputationProgress(double(start + count) / double(spectra));
    }
}
