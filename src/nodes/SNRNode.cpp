#include "nodes/SNRNode.h"

#include <algorithm>
#include <stdexcept>

#include "common/Services.h"
#include "common/ValueChecks.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "kernels/IntervalStatistics.h"
#include "nodes/IntervalValues.h"
#include "nodes/KeyNumber.h"

namespace {

const QString signalToNoise = QStringLiteral("SNR");
const QString signalToBackground = QStringLiteral("SBR");
const QString peakName = QStringLiteral("peak");
const QString backgroundName = QStringLiteral("background");

const Range* rangeNamed(const Ranges& ranges, const QString& name) {
    for (const Range& range : ranges)
        if (range.name == name)
            return &range;
    return nullptr;
}

QString missingRangeMessage(const QString& name) {
    return QStringLiteral("There is no range called '") + name +
           QStringLiteral("'. Can not continue.");
}

QString describe(const Range& range) {
    return QStringLiteral("The %1 interval (%2 to %3 nm)")
        .arg(range.name, QString::number(range.start, 'g', 6), QString::number(range.end, 'g', 6));
}

}  // namespace

SNRNode::SNRNode(QObject* parent) : TransformNode(parent) {
    params.choice("op", "Operation", &method, {signalToNoise, signalToBackground})
        .describe(
            "SNR: (largest peak sample - background mean) / background standard "
            "deviation; SBR: peak area / background area scaled to the peak's width.")
        .onChange([this] { updateGuessedOutput(); });
    params.button("dialog", "Select peak/noise", [this] { selectRanges(); })
        .describe("Opens the range-selection dialog to draw the peak and background intervals.");
    params
        .custom(
            "range", [this] { return makeHidden("range", rangesText); },
            [this] { return QVariant(rangesText); },
            [this](const QVariant& value) { setRangesText(value.toString()); })
        .describe(
            "Intervals named \"peak\" and \"background\" as start:end:name; records "
            "in nm (the dialog writes 2 decimals; bounds given with more are used as "
            "given).");
    // The dialog's own name for the intervals.
    params.alias("rangeChanged", "range").reconfigures();
}

QVector<libsgraph::NodeBlock> SNRNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset whose intesities will be used to estimate signal to background or signal "
             "to noise ratio.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Dataset with additional metadata describing either SNR or SBR values.");
    return {block};
}

void SNRNode::setRangesText(const QString& text) {
    // Kept as given and computed with the bounds as given; the cache key holds them in
    // full where the 2-decimal form would round them.
    rangesText = text;
    rangesProblem.clear();
    try {
        ranges = rangesFromText(text);
    } catch (const std::exception& e) {
        ranges.clear();
        rangesProblem = QString::fromUtf8(e.what());
    }
}

void SNRNode::selectRanges() {
    // A slot: failures are reported, never thrown back to the host.
    try {
        DIContainer* container = getDependencyInjector();
        if (!container)
            throw std::runtime_error("DIContainer not set.");
        auto* selector = container->get<IRangeSelector>();
        const Ranges initial = ranges;
        const Ranges chosen = selector->selectRanges(
            stored, initial, [](const Ranges& drawn) { return peakBackgroundName(drawn); });
        if (chosen != initial)
            valueChanged(QStringLiteral("rangeChanged"), rangesToText(chosen, 2));
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    }
}

MatrixHeader SNRNode::outputHeader(const MatrixHeader& input) const {
    MatrixHeader header = cloneHeader(input);
    if (!header.isNull())
        header->table.addColumn(method);
    return header;
}

QString SNRNode::cacheKey(const QString& method, const Ranges& ranges) {
    return QStringLiteral("SNRNode:") + method + QLatin1Char(':') + rangesKey(ranges);
}

void SNRNode::input(Matrix matrix) {
    if (!processEvents(true))
        return;
    stored = matrix;
    if (!rangesProblem.isEmpty()) {
        emit error(QStringLiteral("The stored intervals \"%1\" do not read: %2")
                       .arg(rangesText, rangesProblem));
        return;
    }
    for (const QString& name : {peakName, backgroundName})
        if (!rangeNamed(ranges, name)) {
            emit info(missingRangeMessage(name));
            return;
        }
    const QString m = method;
    const Ranges r = ranges;
    runCached(
        {matrix}, cacheKey(m, r), [this, m, r, matrix](Matrix out) { compute(m, r, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error in SNRNode"));
}

void SNRNode::compute(const QString& method, const Ranges& ranges, const Matrix& in,
                      const Matrix& out) {
    if (ranges.size() < 2)
        throw std::runtime_error("At least peak and background has to be selected.");
    if (method != signalToNoise && method != signalToBackground)
        throw std::runtime_error("unknown operation");
    const Range* peak = rangeNamed(ranges, peakName);
    const Range* background = rangeNamed(ranges, backgroundName);
    for (const QString& name : {peakName, backgroundName})
        if (!rangeNamed(ranges, name))
            throw libsgraph::InfoException(missingRangeMessage(name));
    const std::size_t width = std::size_t(in->wavelengths());
    if (width == 0)
        throw libsgraph::ErrorException(
            QStringLiteral("The dataset %1 has no wavelengths to take intervals from.")
                .arg(in->metaFileName()));
    const float* axis = in->calibration();
    if (!axis)
        throw std::runtime_error("Can not map the calibration of " +
                                 in->metaFileName().toStdString());
    valuechecks::requireAscendingAxis(in, QStringLiteral("Signal to noise"));
    for (const Range* range : {peak, background})
        if (rangeOutsideAxis(*range, axis, width)) {
            const auto [low, high] = std::minmax_element(axis, axis + width);
            throw libsgraph::ErrorException(
                describe(*range) +
                QStringLiteral(" lies outside the wavelength range (%1 to %2 nm) of %3.")
                    .arg(QString::number(*low, 'g', 6), QString::number(*high, 'g', 6),
                         in->metaFileName()));
        }
    const kernels::SampleInterval p = rangeIndexes(*peak, axis, width);
    const kernels::SampleInterval b = rangeIndexes(*background, axis, width);
    // The last sample of an interval takes no part, so the deviation of the background
    // needs three samples; fewer would give an undefined ratio for every spectrum.
    if (p.empty())
        throw libsgraph::ErrorException(
            describe(*peak) + QStringLiteral(" covers no sample of %1.").arg(in->metaFileName()));
    if (method == signalToNoise && b.size() < 3)
        throw libsgraph::ErrorException(
            describe(*background) +
            QStringLiteral(" covers %1 sample(s) of %2; SNR needs at least 3 (the last one "
                           "takes no part).")
                .arg(b.size())
                .arg(in->metaFileName()));
    if (b.empty())
        throw libsgraph::ErrorException(
            describe(*background) +
            QStringLiteral(" covers no sample of %1.").arg(in->metaFileName()));

    prepareOutputLike(
        in, out, {{"node", "SNRNode"}, {"operation", method}, {"ranges", rangesToText(ranges, 2)}});
    const float* wavelengths = out->calibration();
    MetadataTable* table = out->table();
    const bool noise = method == signalToNoise;
    valuechecks::NonFiniteTally tally;
    passSpectraThrough(*this, in, out, [&](quint64 r, const float* x) {
        const double value = noise ? kernels::signalToNoise(x, width, p, b)
                                   : kernels::signalToBackground(x, wavelengths, width, p, b);
        table->cell(int(r), method) = metadataNumber(value);
        if (valuechecks::allFinite(x, width))
            tally.value(r, method, value);
    });
    warnNonFinite(tally, out,
                  QStringLiteral("value(s) are NaN or infinite although their spectrum is "
                                 "finite (a background of no spread or no area; stored as "
                                 "\"NaN\", \"inf\" or \"-inf\")"));
}
