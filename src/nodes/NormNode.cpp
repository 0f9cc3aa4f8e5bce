#include "nodes/NormNode.h"

#include <cmath>
#include <stdexcept>

#include "common/Services.h"
#include "common/ValueChecks.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/RowView.h"
#include "kernels/Standardization.h"
#include "nodes/KeyNumber.h"

namespace {

const QString none = QStringLiteral("None");
const QString snv = QStringLiteral("SNV");
const QString totalEmissivity = QStringLiteral("Total emissivity");
const QString peakIntensity = QStringLiteral("Peak intensity");
const QString metadataValue = QStringLiteral("Metadata value");
const QString rangesInput = QStringLiteral("1inputRanges(Ranges)");

const Range* findRange(const Ranges& ranges, const QString& name) {
    for (const Range& range : ranges)
        if (range.name == name)
            return &range;
    return nullptr;
}

const Range& requireRange(const Ranges& ranges, const QString& name) {
    const Range* range = findRange(ranges, name);
    if (!range)
        throw libsgraph::InfoException(QStringLiteral("There is no range called '") + name +
                                       QStringLiteral("'. Can not continue."));
    return *range;
}

// The column's value in every row, read without touching the input's table.
std::vector<double> columnValues(const Matrix& in, const QString& column) {
    const MetadataTable* table = in->table();
    if (column.isEmpty())
        throw libsgraph::ErrorException(
            QStringLiteral("No metadata column is chosen for \"Metadata value\" (parameter "
                           "\"meta\")."));
    const int index = table->columns().indexOf(column);
    if (index < 0)
        throw libsgraph::ErrorException(
            QStringLiteral("There is no metadata column '%1' in %2; its columns: %3")
                .arg(column, in->metaFileName(), table->columns().join(QStringLiteral(", "))));
    const quint64 rows = in->samples();
    std::vector<double> values(rows);
    for (quint64 r = 0; r < rows; ++r) {
        const QVariant cell = table->value(int(r), index);
        bool ok = false;
        values[r] = cell.toDouble(&ok);
        if (!ok)
            throw libsgraph::ErrorException(
                QStringLiteral("Spectrum %1 of %2 has %3 in the metadata column '%4', not a "
                               "number.")
                    .arg(r + 1)
                    .arg(in->metaFileName(),
                         cell.isValid() ? QLatin1Char('"') + MetadataTable::displayText(cell) +
                                              QLatin1Char('"')
                                        : QStringLiteral("no value"),
                         column));
    }
    return values;
}

}  // namespace

NormNode::NormNode(QObject* parent) : TransformNode(parent), copy(this) {
    forwardProgress(copy);

    params
        .choice("op", "Operation", &method,
                {none, snv, totalEmissivity, peakIntensity, metadataValue})
        .reconfigures()
        .describe(
            "Reference each spectrum is divided by: SNV (mean subtracted, population standard "
            "deviation), total sum, peak area less the width-scaled background area (intervals "
            "named peak and background), or a metadata value. A reference of 0 (a constant "
            "spectrum, a zero total, a metadata value of 0, a corrected peak area of 0) is not "
            "checked: that spectrum becomes inf or NaN.");
    const auto columnsKnown = [this] { return !guessedHeader.isNull() || !stored.isNull(); };
    params.label("Please input valid data").shownWhen("op", {metadataValue}).when([=] {
        return !columnsKnown();
    });
    const auto getColumn = [this] { return QVariant(column); };
    const auto setColumn = [this](const QVariant& value) { column = value.toString(); };
    params
        .custom(
            "meta", [this] { return makeHidden("meta", column); }, getColumn, setColumn)
        .shownWhen("op", {metadataValue})
        .when([=] { return !columnsKnown(); })
        .describe(
            "Metadata column whose value in a spectrum's row divides that spectrum "
            "(offered as a choice once the input's columns are known).");
    params
        .custom(
            "meta",
            [this] {
                return makeColumnParameter("meta", "Column", column, guessedHeader,
                                           stored.isNull() ? nullptr : stored->table());
            },
            getColumn, setColumn)
        .shownWhen("op", {metadataValue})
        .when(columnsKnown)
        .describe("Metadata column whose value in a spectrum's row divides that spectrum.");
    const auto ownRanges = [this] { return !rangesConnected(); };
    params.button("settings", "Select dialog", [this] { selectRanges(); })
        .reconfigures()
        .shownWhen("op", {peakIntensity})
        .when(ownRanges)
        .describe("Opens the range-selection dialog to draw the peak and background intervals.");
    params
        .custom(
            "lengths", [this] { return makeHidden("lengths", rangesToText(ranges, 2)); },
            [this] { return QVariant(rangesToText(ranges, 2)); },
            [this](const QVariant& value) { setLengths(value); })
        .shownWhen("op", {peakIntensity})
        .when(ownRanges)
        .describe(
            "The peak and background intervals as text, \"start:end:name;\" per interval in "
            "calibration units (nm), for example \"259.90:259.98:peak;260.20:260.40:"
            "background;\". Ignored while the ranges input is connected.");
    // The dialog's own name for the intervals.
    params.alias("lengthsSelected", "lengths").reconfigures();
}

QVector<libsgraph::NodeBlock> NormNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    // A column the offered choices do not hold may be replaced by the choice's value.
    for (const QVariantMap& parameter : block.parameters)
        if (parameter.value("name").toString() == QLatin1String("meta") &&
            parameter.contains("enum") && parameter.value("value").toString() != column) {
            column = parameter.value("value").toString();
            emit configurationChanged();
        }
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset containing spectra with fluctuating intensities.");
    if (method == peakIntensity || rangesConnected())
        addInput(block, rangesInput, "Input range",
                 "Requires two ranges, named 'peak' and 'background', if those ranges are "
                 "selected within the node, this input is ignored.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "New dataset, where each spectrum is standardized according to the selected "
              "method. Metadata are preserved.");
    return {block};
}

void NormNode::setLengths(const QVariant& value) {
    rangesProblem.clear();
    try {
        if (value.isValid() && value.type() != QVariant::String)
            throw std::invalid_argument(
                QStringLiteral(
                    "the intervals must be a text such as \"500.00:510.00:peak;\", not %1")
                    .arg(QString::fromLatin1(value.typeName()))
                    .toStdString());
        ranges = rangesFromText(value.toString());
    } catch (const std::exception& e) {
        ranges = Ranges();
        rangesProblem = QString::fromUtf8(e.what());
    }
}

QStringList NormNode::parameterWarnings() {
    if (rangesProblem.isEmpty() || method != peakIntensity || rangesConnected())
        return {};
    return {QStringLiteral("\"lengths\": ") + rangesProblem};
}

void NormNode::selectRanges() {
    try {
        if (!dependencyInjector)
            throw std::runtime_error("DIContainer not set.");
        const Ranges chosen = dependencyInjector->get<IRangeSelector>()->selectRanges(
            stored, ranges, [](const Ranges& current) { return peakBackgroundName(current); });
        if (chosen != ranges)
            valueChanged(QStringLiteral("lengthsSelected"), rangesToText(chosen, 2));
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    }
}

bool NormNode::rangesConnected() {
    return isConnected(rangesInput);
}

void NormNode::connected(libsgraph::Edge* edge) {
    CommonNode::connected(edge);
    // The own interval selection is offered only while the ranges input is free.
    if (edge && edge->sink == this && edge->slot == rangesInput)
        emit configurationChanged();
}

void NormNode::disconnected(libsgraph::Edge* edge) {
    CommonNode::disconnected(edge);
    if (edge && edge->sink == this && edge->slot == rangesInput)
        emit configurationChanged();
}

void NormNode::computationStarted() {
    CommonNode::computationStarted();
    stored = Matrix();
    rangesReceived = false;
    emit configurationChanged();
}

void NormNode::stopComputation() {
    CommonNode::stopComputation();
    copy.stop();
}

void NormNode::input(Matrix matrix) {
    stored = matrix;
    emit configurationChanged();
    if (matrix.isNull())
        return;
    // Connected ranges are awaited: their arrival starts the run.
    if (method == peakIntensity && rangesConnected() && !rangesReceived)
        return;
    start();
}

void NormNode::inputRanges(Ranges received) {
    rangesReceived = true;
    ranges = received;
    rangesProblem.clear();
    if (method == peakIntensity && !stored.isNull())
        start();
}

void NormNode::start() {
    // The worker gets its own copy of what it reads; the GUI thread may change the
    // node's fields while it runs.
    const Run run{method, column, ranges, rangesProblem, stored};
    startWorker([this, run] {
        runWorker(QStringLiteral("Unknown error in NormNode"), [&] {
            const Matrix result = compute(run);
            setComputationProgress(1.0);
            emit output(result);
        });
    });
}

Matrix NormNode::compute(const Run& run) {
    if (run.input.isNull())
        throw std::runtime_error("No input dataset.");
    std::vector<double> values;
    if (run.method == metadataValue) {
        values = columnValues(run.input, run.column);
    } else if (run.method == peakIntensity) {
        if (!run.rangesProblem.isEmpty())
            throw libsgraph::ErrorException(QStringLiteral("\"lengths\": ") + run.rangesProblem);
        // Both looked up before anything is written, "peak" first.
        requireRange(run.ranges, QStringLiteral("peak"));
        requireRange(run.ranges, QStringLiteral("background"));
    }
    return matrixCache()->get(run.input, cacheKey(run.method, values, run.ranges),
                              [this, &run, &values](Matrix out) { fill(run, values, out); });
}

QString NormNode::cacheKey(const QString& method, const std::vector<double>& values,
                           const Ranges& ranges) {
    QString key = QStringLiteral("NormNode") + method;
    if (method == metadataValue) {
        for (double value : values)
            key += QLatin1Char(':') + keyNumber(value, 'g', 6);
    } else if (method == peakIntensity) {
        key += QLatin1Char(':') + rangesKey(ranges);
    }
    return key;
}

void NormNode::fill(const Run& run, const std::vector<double>& values, const Matrix& out) {
    const Matrix& in = run.input;
    if (run.method == none) {
        std::lock_guard<std::mutex> lock(copyLock);
        processEvents(false);
        copy.setSource(in);
        copy.setDestination(out);
        copy.setOptions(MatrixCopy::All);
        // The copy must not keep either dataset open after the run.
        struct Release {
            MatrixCopy& copy;
            ~Release() {
                copy.setSource(Matrix());
                copy.setDestination(Matrix());
            }
        } release{copy};
        copy.start();
        return;
    }
    if (run.method != snv && run.method != totalEmissivity && run.method != metadataValue &&
        run.method != peakIntensity)
        throw std::runtime_error("Unknown operation");
    prepareOutputLike(in, out, {});
    out->flush(false);
    const std::size_t width = std::size_t(in->wavelengths());
    if (run.method == snv) {
        transformRows(in, out, [width] {
            return RowKernel{
                [width](const float* x, float* y) { kernels::standardNormalVariate(x, y, width); }};
        });
    } else if (run.method == totalEmissivity) {
        // The total is a single-precision sum: one that overflows makes every sample 0.
        valuechecks::NonFiniteTally tally, overflow;
        forEachRowInParallel(
            in->samples(),
            [&](quint64 r) {
                const RowView x(in, r);
                const RowView y(out, r);
                const float total = kernels::divideByTotal(x.values, y.values, width);
                tally.row(r, y.values, width, x.values, width);
                if (std::isinf(total) && valuechecks::allFinite(x.values, width))
                    overflow.event(r, 0, width);
            },
            width * sizeof(float));
        warnNonFinite(tally, out);
        warnNonFinite(overflow, out,
                      QStringLiteral("sample(s) are 0 because the total of their spectrum "
                                     "overflows single precision (kept as computed)"));
    } else if (run.method == metadataValue) {
        valuechecks::NonFiniteTally tally;
        forEachRowInParallel(
            in->samples(),
            [&](quint64 r) {
                const RowView x(in, r);
                const RowView y(out, r);
                kernels::divideByValue(x.values, y.values, width, values[r]);
                if (std::isfinite(values[r]))
                    tally.row(r, y.values, width, x.values, width);
            },
            width * sizeof(float));
        warnNonFinite(tally, out);
    } else if (width > 0) {
        valuechecks::requireAscendingAxis(in, QStringLiteral("\"Peak intensity\""));
        const float* wavelengths = in->calibration();
        if (!wavelengths)
            throw std::runtime_error("Can not map the calibration of " +
                                     in->metaFileName().toStdString());
        const kernels::SampleInterval peak =
            rangeIndexes(requireRange(run.ranges, QStringLiteral("peak")), wavelengths, width);
        const kernels::SampleInterval background = rangeIndexes(
            requireRange(run.ranges, QStringLiteral("background")), wavelengths, width);
        // The areas are single-precision sums: one that overflows makes every sample 0.
        valuechecks::NonFiniteTally tally, overflow;
        forEachRowInParallel(
            in->samples(),
            [&](quint64 r) {
                const RowView x(in, r);
                const RowView y(out, r);
                const float reference = kernels::divideByPeakIntensity(
                    x.values, y.values, width, wavelengths, peak, background);
                tally.row(r, y.values, width, x.values, width);
                if (std::isinf(reference) && valuechecks::allFinite(x.values, width))
                    overflow.event(r, 0, width);
            },
            width * sizeof(float));
        warnNonFinite(tally, out);
        warnNonFinite(overflow, out,
                      QStringLiteral("sample(s) are 0 because the peak or background area of "
                                     "their spectrum overflows single precision (kept as "
                                     "computed)"));
    }
}

void NormNode::inputHeaderChanged() {
    emit configurationChanged();
}
