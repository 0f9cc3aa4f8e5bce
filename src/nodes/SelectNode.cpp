/*
 * Cuts every input spectrum down to the wavelength intervals kept as text in the "lengths"
 * parameter, and publishes those intervals, merged, as ranges. The text is written on the GUI
 * thread, by the dialog or by a value change, under lengthsLock, and each run reads it again on a
 * worker. A computation goes through computationStarted, which drops the stored dataset and
 * reports empty or unreadable text, and then input, which stores the dataset. If the dataset
 * output has a consumer, input then calls run. run takes the result from the matrix cache under
 * the merged intervals' key, or builds it with compute. The guessed input header is re-emitted as
 * the output header together with the readable intervals.
 */
#include "nodes/SelectNode.h"

#include <QMutexLocker>
#include <stdexcept>
#include <vector>

#include "common/Services.h"
#include "common/ValueChecks.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/RowView.h"
#include "kernels/Selection.h"
#include "nodes/KeyNumber.h"

namespace {

// Sent as info when a computation starts; a worker run throws it as its error when the intervals
// are empty.
const QString noRange = QStringLiteral("Please, select at least one range.");
// The port input checks for a consumer; it must match the name given in configuration.
const QString datasetOutput = QStringLiteral("2output(Matrix)");

}  // namespace

SelectNode::SelectNode(QObject* parent) : CommonNode(parent) {
    // The dialog works on `stored`, the last dataset received since the current computation
    // started.
    params.button("settings", "Select dialog", [this] { selectRanges(); })
        .describe("Opens the range-selection dialog on the last input dataset.");
    // A run reads the intervals on a worker thread.
    params
        .custom(
            "lengths", [this] { return makeHidden("lengths", lengthsValue()); },
            [this] { return lengthsValue(); },
            [this](const QVariant& value) {
                // The lock pairs with lengthsValue, which a worker run calls while this setter may
                // run on the GUI thread.
                QMutexLocker locker(&lengthsLock);
                lengths = value;
            })
        .onChange([this] { updateGuessedOutput(); })
        .describe(
            "The selected intervals as text, \"start:end:name;\" per interval in calibration "
            "units (nm), for example \"656.20:656.45:peak;\".");
    // The dialog's own name for the intervals.
    params.alias("lengthsSelected", "lengths").reconfigures();
}

QVector<libsgraph::NodeBlock> SelectNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset whose spectra will be cut into several ranges.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Dataset containing only intensities at selected wavelengths.");
    addOutput(block, "2outputRanges(Ranges)", "Output range",
              "Named ranges describing wavelength selection, usable in other nodes.");
    return {block};
}

Ranges SelectNode::mergedRanges(const QVariant& value) {
    // An invalid QVariant passes and reads as empty text, so it gives no intervals; any other
    // non-string type throws, with its type name in the message.
    if (value.isValid() && value.type() != QVariant::String)
        throw std::invalid_argument(
            QStringLiteral("the intervals must be a text such as \"500.00:510.00:peak;\", not %1")
                .arg(QString::fromLatin1(value.typeName()))
                .toStdString());
    // Errors from reading the text leave this function as exceptions; callers decide whether to
    // report them or swallow them.
    return mergeRanges(rangesFromText(value.toString()));
}

QString SelectNode::cacheKey(const Ranges& merged) {
    // Names are left out, so selections that differ only in names share a cached result; intervals
    // 500 to 510 give "Select;500:510;".
    QString key = QStringLiteral("Select;");
    for (const Range& range : merged)
        key += keyNumber(range.start, 'g', 6) + QLatin1Char(':') + keyNumber(range.end, 'g', 6) +
               QLatin1Char(';');
    return key;
}

QVariant SelectNode::lengthsValue() const {
    QMutexLocker locker(&lengthsLock);
    return lengths;
}

Ranges SelectNode::readableRanges() const {
    // Swallows every error so callers that only publish ranges never throw; computationStarted and
    // parameterWarnings report the error instead.
    try {
        return mergedRanges(lengthsValue());
    } catch (const std::exception&) {
        return Ranges();
    }
}

QStringList SelectNode::parameterWarnings() const {
    try {
        mergedRanges(lengthsValue());
    } catch (const std::exception& e) {
        return {QStringLiteral("\"lengths\": ") + QString::fromUtf8(e.what())};
    }
    // Empty when the text reads fine, including when the text is empty.
    return {};
}

void SelectNode::selectRanges() {
    try {
        if (!dependencyInjector)
            throw std::runtime_error("DIContainer not set.");
        // The text is checked as a run would check it, but the dialog gets the unmerged intervals,
        // so their names and order stay as written.
        const Ranges current = [this] {
            const QVariant value = lengthsValue();
            mergedRanges(value);  // the same check of the text as a run makes
            return rangesFromText(value.toString());
        }();
        // `stored` is null until a dataset arrives in this computation.
        const Ranges chosen =
            dependencyInjector->get<IRangeSelector>()->selectRanges(stored, current, {});
        // Written back through the dialog's alias only when the selection changed, at two
        // decimals.
        if (chosen != current)
            valueChanged(QStringLiteral("lengthsSelected"), rangesToText(chosen, 2));
    } catch (const std::exception& e) {
        emit error(QStringLiteral("Error in selectNode: ") + QString::fromUtf8(e.what()));
    }
}

void SelectNode::updateGuessedOutput() {
    // The header goes out as received; the ranges are empty when the text cannot be read.
    emit guessedOutputHeader(guessedHeader);
    emit outputRanges(readableRanges());
}

void SelectNode::guessedInputHeader(MatrixHeader header) {
    // The same shared header data means there is nothing new to emit.
    if (header.data() == guessedHeader.data())
        return;
    guessedHeader = header;
    updateGuessedOutput();
}

void SelectNode::connected(libsgraph::Edge* edge) {
    CommonNode::connected(edge);
    // A new consumer gets the header and the intervals at once.
    if (edge && edge->source == this)
        updateGuessedOutput();
}

void SelectNode::computationStarted() {
    CommonNode::computationStarted();
    // Dropping the dataset keeps the dialog from being offered one from an earlier computation.
    stored = Matrix();
    try {
        if (mergedRanges(lengthsValue()).isEmpty())
            emit info(noRange);
    } catch (const std::exception& e) {
        emit error(QStringLiteral("Error in selectNode: \"lengths\": ") +
                   QString::fromUtf8(e.what()));
    }
}

// Publishes readable intervals so range consumers get them even without a dataset; returns true
// even when there are none.
bool SelectNode::process() {
    const Ranges merged = readableRanges();
    if (!merged.isEmpty()) {
        emit outputRanges(merged);
        setComputationProgress(1.0);
    }
    return true;
}

void SelectNode::input(Matrix matrix) {
    if (!processEvents(true))
        return;
    // The dataset is kept for the dialog even when no cut follows.
    stored = matrix;
    // Empty or unreadable intervals were reported when the computation started.
    const Ranges merged = readableRanges();
    if (merged.isEmpty() || matrix.isNull())
        return;
    // With no consumer on the dataset output, the cut is skipped and only the intervals are
    // published.
    if (!isConnected(datasetOutput)) {
        emit outputRanges(merged);
        setComputationProgress(1.0);
        return;
    }
    run(matrix);
}

void SelectNode::run(const Matrix& dataset) {
    // The lambda holds its own copy of the dataset, so replacing `stored` later does not affect
    // the run.
    startWorker([this, dataset] {
        try {
            processEvents(false);
            // Read again: a change made while the run waited applies to it.
            const Ranges merged = mergedRanges(lengthsValue());
            if (merged.isEmpty())
                throw std::runtime_error(noRange.toStdString());
            // compute runs only when the cache holds no entry for this dataset and key; it fills
            // the cache's `out` in place.
            const Matrix result = matrixCache()->get(
                dataset, cacheKey(merged),
                [this, merged, dataset](Matrix out) { compute(merged, dataset, out); });
            setComputationProgress(1.0);
            emit output(result);
            emit outputRanges(merged);
        } catch (const ComputationAborted&) {
        } catch (const std::exception& e) {
            emit error(QStringLiteral("Error in selectNode: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            emit error(QStringLiteral("Error in SelectNode"));
        }
    });
}

void SelectNode::compute(const Ranges& merged, const Matrix& in, const Matrix& out) {
    // The width and axis checks come before any write to `out`. compute raises ComputationAborted,
    // which the run ignores, after reporting an empty axis through info.
    const quint64 width = in->wavelengths();
    if (width == 0) {
        emit info(QStringLiteral("SelectNode needs at least one value in input spectra data"));
        throw ComputationAborted();
    }
    valuechecks::requireAscendingAxis(in, QStringLiteral("Select wavelength"));
    const float* calibration = in->calibration();
    if (!calibration)
        throw std::runtime_error("Can not map the calibration of " +
                                 in->metaFileName().toStdString());
    const std::vector<kernels::SampleInterval> intervals =
        rangeIndexes(merged, calibration, std::size_t(width));
    const std::size_t columns = kernels::selectedCount(intervals);
    // Samples, metadata and table are set before the zero-column test, so an empty selection still
    // yields every spectrum's metadata but no wavelengths.
    out->setWavelengths(columns);
    out->setSamples(in->samples());
    mergeMetadata(out->metadata(), in->metadata());
    out->table()->assign(*in->table());
    if (columns == 0)
        return;
    // The calibration is cut with the same intervals as the rows, so every output wavelength lines
    // up with its value.
    kernels::selectIntervals(calibration, out->calibration(), intervals);
    // Rows are independent: row r of `in` feeds only row r of `out`. The last argument is the byte
    // size of one input row.
    forEachRowInParallel(
        in->samples(),
        [&](quint64 r) {
            const RowView x(in, r);
            const RowView y(out, r);
            kernels::selectIntervals(x.values, y.values, intervals);
        },
        width * sizeof(float));
}
