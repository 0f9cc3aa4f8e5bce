#include "nodes/SubtractBackgroundNode.h"

#include <algorithm>
#include <stdexcept>

#include "data/RowView.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "kernels/Background.h"

namespace {
const QString minimum = QStringLiteral("Minimum");
const QString movingMinimum = QStringLiteral("Moving minimum");

}  // namespace

SubtractBackgroundNode::SubtractBackgroundNode(QObject* parent) : CommonNode(parent) {}

QVector<libsgraph::NodeBlock> SubtractBackgroundNode::configuration() {
    libsgraph::NodeBlock block;
    block.inputs = {QStringLiteral("1input(Matrix)")};
    block.inputInfo.insert(
        "input", makePortDescription(
                     "Input dataset",
                     "Dataset containing unwanted radiation or background noise from detector."));
    block.outputs = {QStringLiteral("2output(Matrix)")};
    block.outputInfo.insert(
        "output",
        makePortDescription("Output dataset", "A new dataset without unwanted radiation."));
    block.parameters.append(
        makeChoice("op", "Operation", current.method, {minimum, movingMinimum}));
    if (current.method == minimum) {
        block.parameters.append(makeInteger("window", "Window size", current.window, 2, 100000));
    } else if (current.method == movingMinimum) {
        block.parameters.append(
            makeInteger("window", "Min window size", current.window, 2, 100000));
        block.parameters.append(
            makeInteger("smooth", "Smooth window size", current.smooth, 2, 100000));
    }
    return {block};
}

void SubtractBackgroundNode::valueChanged(QString key, QVariant value) {
    if (key == QLatin1String("op")) {
        const QString old = current.method;
        current.method = value.toString();
        reportValueChange(key, old, value);
        emit configurationChanged();
    } else if (key == QLatin1String("window")) {
        const int old = current.window;
        current.window = value.toInt();
        reportValueChange(key, old, value);
    } else if (key == QLatin1String("smooth")) {
        const int old = current.smooth;
        current.smooth = value.toInt();
        reportValueChange(key, old, value);
    }
}

void SubtractBackgroundNode::guessedInputHeader(MatrixHeader header) {
    if (header.data() == guessedHeader.data())
        return;
    guessedHeader = header;
    updateGuessedOutput();
}

void SubtractBackgroundNode::updateGuessedOutput() {
    emit guessedOutputHeader(guessedHeader);
}

QString SubtractBackgroundNode::cacheKey(const Parameters& p) {
    QString key = QStringLiteral("SubstractBackgroundNode:") + p.method + QLatin1Char(':') +
                  QString::number(p.window);
    if (p.method == movingMinimum)
        key += QLatin1Char(':') + QString::number(p.smooth);
    return key;
}

void SubtractBackgroundNode::input(Matrix matrix) {
    const Parameters p = current;
    startWorker([this, p, matrix] {
        runWorker(QStringLiteral("Unknown error in SubstractBackgroundNode"), [this, p, matrix] {
            if (matrix.isNull())
                throw std::runtime_error("No input dataset.");
            Matrix result = matrixCache()->get(
                matrix, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); });
            setComputationProgress(1.0);
            emit output(result);
        });
    });
}

void SubtractBackgroundNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    out->metadataValue("lastOperation") = QVariantMap{{"node", "SubtractBackgroundNode"},
                                                      {"operation", p.method},
                                                      {"windowSize", p.window},
                                                      {"smoothSize", p.smooth}};
    const quint64 width = in->wavelengths();
    const quint64 rows = in->samples();
    out->setWavelengths(width);
    out->setSamples(rows);
    mergeMetadata(out->metadata(), in->metadata());
    out->table()->assign(*in->table());
    if (width > 0) {
        const float* from = in->calibration();
        float* to = out->calibration();
        if (!from || !to)
            throw std::runtime_error("Can not map the calibration of " +
                                     in->metaFileName().toStdString());
        std::copy(from, from + width, to);
    }
    if (p.method != minimum && p.method != movingMinimum)
        return;

    kernels::MovingMinimumBuffers buffers;
    const auto blockDone = [this] { processEvents(false); };
    for (quint64 r = 0; r < rows;) {
        processEvents(false);
        if (p.method == movingMinimum && r + 1 < rows) {
            // Two spectra at a time: the smoothing sums of both advance side by side.
            const RowView x0(in, r), x1(in, r + 1);
            const RowView y0(out, r), y1(out, r + 1);
            kernels::subtractMovingMinimumPair(x0.values, x1.values, y0.values, y1.values, width,
                                               p.window, p.smooth, buffers);
            r += 2;
        } else {
            const RowView x(in, r);
            const RowView y(out, r);
            if (p.method == minimum)
                kernels::subtractMinimumBackground(x.values, y.values, width, p.window, blockDone);
            else
                kernels::subtractMovingMinimum(x.values, y.values, width, p.window, p.smooth,
                                               buffers);
            r += 1;
        }
        setComputationProgress(double(r - 1) / double(rows));
    }
}
