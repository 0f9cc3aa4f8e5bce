/*
 * Computes one statistic per wavelength interval for every spectrum and stores it in new metadata
 * columns; the spectra pass through. operationTable supplies the choice list, the column suffix
 * and the kernel statistic, so all three agree for each operation. The dataset and the ranges
 * arrive on separate slots. Each slot stores its value and calls start, which runs only when both
 * are present. start snapshots the operation, ranges and dataset for runCached, keyed by operation
 * and interval bounds and names. computationStarted clears both inputs, so a new computation waits
 * for fresh ones.
 */
#include "nodes/SelectiveMathNode.h"

#include <stdexcept>

#include "common/ValueChecks.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "kernels/IntervalStatistics.h"
#include "nodes/IntervalValues.h"
#include "nodes/KeyNumber.h"

namespace {

// Name matched exactly (case included) against the operation parameter, column suffix, and the
// kernel statistic.
struct OperationRow {
    const char* name;
    const char* suffix;
    kernels::IntervalStatistic statistic;
};

const OperationRow operationTable[] = {
    {"Sum", "_SUM", kernels::IntervalStatistic::Sum},
    {"Max", "_MAX", kernels::IntervalStatistic::Max},
    {"Int", "_INT", kernels::IntervalStatistic::Integral},
    {"Mean", "_MEAN", kernels::IntervalStatistic::Mean},
    {"SD", "_SD", kernels::IntervalStatistic::StandardDeviation},
};

// Returns nullptr for an unknown name; suffix turns that into empty text and compute into an
// exception.
const OperationRow* operationRow(const QString& operation) {
    for (const OperationRow& row : operationTable)
        if (operation == QLatin1String(row.name))
            return &row;
    return nullptr;
}

}  // namespace

SelectiveMathNode::SelectiveMathNode(QObject* parent) : CommonNode(parent) {
    QStringList names;
    // The choices follow the table's order.
    for (const OperationRow& row : operationTable)
        names << row.name;
    params.choice("operation", "Operation", &operation, names)
        .describe(
            "Statistic of every interval, per spectrum, into the column interval name + "
            "_SUM, _MAX, _INT, _MEAN or _SD.")
        .onChange([this] { updateGuessedOutput(); });
}

QVector<libsgraph::NodeBlock> SelectiveMathNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1inputData(Matrix)", "Input dataset",
             "Dataset whose spectra will be used for calculations of metadata in selected "
             "ranges.");
    addInput(block, "1inputRanges(Ranges)", "Input range",
             "Named ranges of wavelength for mathematical operations.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "A new dataset with new metadata columns according to input ranges and selected "
              "operation.");
    return {block};
}

QString SelectiveMathNode::suffix(const QString& operation) {
    const OperationRow* row = operationRow(operation);
    return row ? QString::fromLatin1(row->suffix) : QString();
}

void SelectiveMathNode::computationStarted() {
    CommonNode::computationStarted();
    input.reset();
    ranges.clear();
}

void SelectiveMathNode::guessedInputDataHeader(MatrixHeader header) {
    if (header.data() == guessedHeader.data())
        return;
    guessedHeader = header;
    updateGuessedOutput();
}

void SelectiveMathNode::updateGuessedOutput() {
    // The header is cloned so the added columns do not touch the received header. With intervals
    // "Fe" and "Ca" and "Mean", the columns "Fe_MEAN" and "Ca_MEAN" are added.
    MatrixHeader header = cloneHeader(guessedHeader);
    if (!header.isNull() && !ranges.isEmpty()) {
        const QString ending = suffix(operation);
        for (const Range& range : ranges)
            header->table.addColumn(range.name + ending);
    }
    emit guessedOutputHeader(header);
}

void SelectiveMathNode::inputData(Matrix matrix) {
    input = matrix;
    start();
}

void SelectiveMathNode::inputRanges(Ranges received) {
    // The same shared list again (a re-emitted selection) changes nothing.
    if (received.constData() == ranges.constData() && received.size() == ranges.size())
        return;
    ranges = received;
    updateGuessedOutput();
    start();
}

void SelectiveMathNode::start() {
    if (input.isNull() || ranges.isEmpty())
        return;
    // Copies for the queued run: later changes to these members do not alter it.
    const QString op = operation;
    const Ranges intervals = ranges;
    const Matrix in = input;
    runCached(
        {in}, cacheKey(op, intervals),
        [this, op, intervals, in](Matrix out) { compute(op, intervals, in, out); },
        [this](Matrix result) { emit output(result); },
        QStringLiteral("Unknown error in SelectiveMathNode"));
}

QString SelectiveMathNode::cacheKey(const QString& operation, const Ranges& ranges) {
    // Names are part of the key because they name the output columns. "Sum" with one interval 500
    // to 510 named "peak" gives "SelectiveMathNode:Sum:500->510=peak".
    QString key = QStringLiteral("SelectiveMathNode:") + operation;
    for (const Range& range : ranges)
        key += QLatin1Char(':') + keyNumber(range.start, 'g', 6) + QStringLiteral("->") +
               keyNumber(range.end, 'g', 6) + QLatin1Char('=') + range.name;
    return key;
}

void SelectiveMathNode::compute(const QString& operation, const Ranges& ranges, const Matrix& in,
                                const Matrix& out) {
    // The operation and axis checks come before prepareOutputLike, so a bad operation or axis
    // stops the run before `out` is prepared.
    const OperationRow* row = operationRow(operation);
    if (!row)
        throw std::runtime_error("Unknown operation in SelectiveMathNode.");
    const quint64 width = in->wavelengths();
    if (width == 0)
        throw libsgraph::ErrorException(
            QStringLiteral("The dataset %1 has no wavelengths to take intervals from.")
                .arg(in->metaFileName()));
    valuechecks::requireAscendingAxis(in, QStringLiteral("Interval operation"));
    prepareOutputLike(in, out,
                      {{"node", "SelectiveMathNode"},
                       {"operation", operation},
                       {"ranges", rangesToText(ranges, 2)}});

    // Wavelengths are read from `out`, so prepareOutputLike must have run first.
    const float* wavelengths = out->calibration();
    const std::vector<kernels::SampleInterval> intervals =
        rangeIndexes(ranges, wavelengths, std::size_t(width));
    // columns[i] pairs with intervals[i], so both lists follow the order of `ranges`.
    QStringList columns;
    for (const Range& range : ranges)
        columns << range.name + QLatin1String(row->suffix);
    const kernels::IntervalStatistic statistic = row->statistic;
    MetadataTable* table = out->table();
    // Non-finite results are tallied only for spectra whose samples are all finite. A NaN that
    // comes from the input's own NaNs raises no warning; the SD of a one-sample interval does.
    valuechecks::NonFiniteTally tally;
    passSpectraThrough(*this, in, out, [&](quint64 r, const float* x) {
        const bool finite = valuechecks::allFinite(x, std::size_t(width));
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            const double value = kernels::intervalStatistic(statistic, x, wavelengths,
                                                            std::size_t(width), intervals[i]);
            // Every result is stored, including non-finite ones.
            table->cell(int(r), columns[int(i)]) = metadataNumber(value);
            if (finite)
                tally.value(r, columns[int(i)], value);
        }
    });
    warnNonFinite(tally, out,
                  QStringLiteral("value(s) are NaN or infinite although their spectrum is "
                                 "finite (stored as \"NaN\", \"inf\" or \"-inf\")"));
}
