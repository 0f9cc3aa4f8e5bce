#include "nodes/PeakSearchNode.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "data/RowView.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "kernels/PeakSearch.h"

namespace {
const QString movingAverage = QStringLiteral("Moving average");
const QString alder = QStringLiteral("Alder");
const QString birch = QStringLiteral("Birch");
constexpr double slopeScale = 10000.0;  // "slope" is shown in 1/10000

}  // namespace

PeakSearchNode::PeakSearchNode(QObject* parent) : CommonNode(parent) {}

QVector<libsgraph::NodeBlock> PeakSearchNode::configuration() {
    libsgraph::NodeBlock block;
    block.inputs = {QStringLiteral("1input(Matrix)")};
    block.inputInfo.insert(
        "input", makePortDescription("Input dataset",
                                     "A single spectrum, which peaks should be searched to be "
                                     "considered as spectral lines."));
    block.outputs = {QStringLiteral("2output(Matrix)")};
    block.outputInfo.insert(
        "output",
        makePortDescription("Output dataset",
                            "New dataset with multiple spectra containing a single non-zero value "
                            "indicating position and intensity of a spectral line."));
    block.parameters.append(
        makeChoice("op", "Method", current.method, {movingAverage, alder, birch}));
    if (current.method == movingAverage) {
        block.parameters.append(
            makeReal("threshold", "Threshold", current.threshold, 2, 0.0, 100000.0));
        block.parameters.append(makeInteger("window", "Window size [samples]",
                                            qint64(current.leftWindow) + current.rightWindow, 2,
                                            100));
    } else if (current.method == alder) {
        block.parameters.append(
            makeInteger("leftWindowSize", "Left window", current.leftWindow, 1, 2147483647));
        block.parameters.append(
            makeInteger("rightWindowSize", "Right window", current.rightWindow, 1, 2147483647));
        block.parameters.append(
            makeReal("slope", "Minimal slope", current.slope * slopeScale, 2, 1.0, 10000.0));
    }
    return {block};
}

void PeakSearchNode::valueChanged(QString key, QVariant value) {
    if (key == QLatin1String("op")) {
        const QString old = current.method;
        current.method = value.toString();
        reportValueChange(key, old, value);
        emit configurationChanged();
    } else if (key == QLatin1String("threshold")) {
        const double old = current.threshold;
        current.threshold = value.toDouble();
        reportValueChange(key, old, value);
    } else if (key == QLatin1String("window")) {
        const qint64 old = qint64(current.leftWindow) + current.rightWindow;
        const int window = value.toInt();
        current.leftWindow = window / 2;
        current.rightWindow = window - window / 2;
        reportValueChange(key, old, value);
    } else if (key == QLatin1String("leftWindowSize")) {
        const int old = current.leftWindow;
        current.leftWindow = value.toInt();
        reportValueChange(key, old, value);
    } else if (key == QLatin1String("rightWindowSize")) {
        const int old = current.rightWindow;
        current.rightWindow = value.toInt();
        reportValueChange(key, old, value);
    } else if (key == QLatin1String("slope")) {
        const double old = current.slope * slopeScale;
        current.slope = value.toDouble() / slopeScale;
        reportValueChange(key, old, value);
    }
}

void PeakSearchNode::guessedInputHeader(MatrixHeader header) {
    if (header.data() == guessedHeader.data())
        return;
    guessedHeader = header;
    updateGuessedOutput();
}

void PeakSearchNode::updateGuessedOutput() {
    emit guessedOutputHeader(guessedHeader);
}

QString PeakSearchNode::cacheKey(const Parameters& p) {
    QString key = QStringLiteral("PeakSearchNode:") + p.method + QLatin1Char(':');
    if (p.method == movingAverage)
        key += QString::number(p.threshold, 'g', 6) + QLatin1Char(':') +
               QString::number(qint64(p.leftWindow) + p.rightWindow);
    else if (p.method == alder)
        key += QString::number(p.leftWindow) + QLatin1Char(':') + QString::number(p.rightWindow) +
               QLatin1Char(':') + QString::number(p.slope, 'g', 6);
    return key;
}

void PeakSearchNode::input(Matrix matrix) {
    // This node queues its run whatever its running state; a stopped node still
    // answers from the cache, and aborts at its first row otherwise.
    const Parameters p = current;
    queueWorker([this, p, matrix] {
        runWorker(QStringLiteral("Unknown error."), [this, p, matrix] {
            if (matrix.isNull())
                throw std::runtime_error("No input dataset.");
            Matrix result = matrixCache()->get(
                matrix, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); });
            setComputationProgress(1.0);
            emit output(result);
        });
    });
}

void PeakSearchNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    out->metadataValue("lastOperation") = QVariantMap{{"node", "PeakSearchNode"},
                                                      {"threshold", p.threshold},
                                                      {"leftWindow", p.leftWindow},
                                                      {"rightWindow", p.rightWindow},
                                                      {"slope", p.slope}};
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

    std::function<void(const float*, float*)> method;
    // Methods whose running sums run faster two spectra at a time give a pair form.
    std::function<void(const float*, const float*, float*, float*)> pairMethod;
    kernels::AlderBuffers alderBuffers;
    kernels::BirchBuffers birchBuffers;
    std::vector<double> wavelengths;
    if (p.method == movingAverage) {
        method = [&](const float* x, float* y) {
            kernels::movingAveragePeaks(x, y, width, p.leftWindow, p.rightWindow, p.threshold);
        };
        pairMethod = [&](const float* x0, const float* x1, float* y0, float* y1) {
            kernels::movingAveragePeaksPair(x0, x1, y0, y1, width, p.leftWindow, p.rightWindow,
                                            p.threshold);
        };
    } else if (p.method == alder) {
        method = [&](const float* x, float* y) {
            kernels::alderPeaks(x, y, width, p.leftWindow, p.rightWindow, p.slope, alderBuffers);
        };
    } else if (p.method == birch) {
        if (width > 0) {
            const float* calibration = in->calibration();
            wavelengths.assign(calibration, calibration + width);
        }
        method = [&](const float* x, float* y) {
            kernels::birchPeakRow(x, wavelengths.data(), y, width, birchBuffers);
        };
    } else {
        throw std::runtime_error("Invalid operation");
    }

    for (quint64 r = 0; r < rows;) {
        processEvents(false);
        if (pairMethod && r + 1 < rows) {
            const RowView x0(in, r), x1(in, r + 1);
            const RowView y0(out, r), y1(out, r + 1);
            pairMethod(x0.values, x1.values, y0.values, y1.values);
            r += 2;
        } else {
            const RowView x(in, r);
            const RowView y(out, r);
            method(x.values, y.values);
            r += 1;
        }
        setComputationProgress(double(r - 1) / double(rows));
    }
}
