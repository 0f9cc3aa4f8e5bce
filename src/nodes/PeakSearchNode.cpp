#include "nodes/PeakSearchNode.h"

#include <stdexcept>
#include <vector>

#include "data/DataFile.h"
#include "kernels/PeakSearch.h"

namespace {
const QString movingAverage = QStringLiteral("Moving average");
const QString alder = QStringLiteral("Alder");
const QString birch = QStringLiteral("Birch");
constexpr double slopeScale = 10000.0;  // "slope" is shown in 1/10000

}  // namespace

PeakSearchNode::PeakSearchNode(QObject* parent) : TransformNode(parent) {
    params.choice("op", "Method", &current.method, {movingAverage, alder, birch})
        .reconfigures()
        .describe(
            "Moving average: a sample exceeding the mean of its window by the threshold; "
            "Alder: a rise of the right window sum over the left one steeper than the minimal "
            "slope; Birch: the shape of the first derivative, no further parameters. Only the "
            "peak samples keep their intensity, all others become 0.");
    params.real("threshold", "Threshold", &current.threshold, 2, 0.0, 100000.0)
        .shownWhen("op", {movingAverage})
        .describe("Intensity a sample must exceed above the mean of its window.");
    params
        .custom(
            "window",
            [this] {
                return makeInteger("window", "Window size [samples]",
                                   qint64(current.leftWindow) + current.rightWindow, 2, 100);
            },
            [this] { return QVariant(qint64(current.leftWindow) + current.rightWindow); },
            [this](const QVariant& value) {
                const int window = value.toInt();
                current.leftWindow = window / 2;
                current.rightWindow = window - window / 2;
            })
        .shownWhen("op", {movingAverage})
        .describe(
            "Samples around each sample whose mean is the local level; split into a "
            "left and a right half.");
    params.integer("leftWindowSize", "Left window", &current.leftWindow, 1, maxAlderWindow)
        .shownWhen("op", {alder})
        .describe("Samples summed on the left of each sample.");
    params.integer("rightWindowSize", "Right window", &current.rightWindow, 1, maxAlderWindow)
        .shownWhen("op", {alder})
        .describe("Samples summed on the right of each sample.");
    params
        .custom(
            "slope",
            [this] {
                return makeReal("slope", "Minimal slope", current.slope * slopeScale, 2, 1.0,
                                10000.0);
            },
            [this] { return QVariant(current.slope * slopeScale); },
            [this](const QVariant& value) { current.slope = value.toDouble() / slopeScale; })
        .shownWhen("op", {alder})
        .describe("Minimal relative rise of the window sums, in units of 1/10000.");
}

QVector<libsgraph::NodeBlock> PeakSearchNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "A single spectrum, which peaks should be searched to be considered as spectral "
             "lines.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "New dataset with multiple spectra containing a single non-zero value indicating "
              "position and intensity of a spectral line.");
    return {block};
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
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error."),
        WhenStopped::Run);
}

void PeakSearchNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    prepareOutputLike(in, out,
                      {{"node", "PeakSearchNode"},
                       {"threshold", p.threshold},
                       {"leftWindow", p.leftWindow},
                       {"rightWindow", p.rightWindow},
                       {"slope", p.slope}});
    const quint64 width = in->wavelengths();
    std::function<RowKernel()> makeKernel;
    if (p.method == movingAverage) {
        makeKernel = [p, width] {
            RowKernel kernel;
            kernel.single = [p, width](const float* x, float* y) {
                kernels::movingAveragePeaks(x, y, width, p.leftWindow, p.rightWindow, p.threshold);
            };
            kernel.pair = [p, width](const float* x0, const float* x1, float* y0, float* y1) {
                kernels::movingAveragePeaksPair(x0, x1, y0, y1, width, p.leftWindow, p.rightWindow,
                                                p.threshold);
            };
            return kernel;
        };
    } else if (p.method == alder) {
        makeKernel = [p, width] {
            auto buffers = std::make_shared<kernels::AlderQuadBuffers>();
            RowKernel kernel;
            kernel.single = [=](const float* x, float* y) {
                kernels::alderPeaks(x, y, width, p.leftWindow, p.rightWindow, p.slope,
                                    buffers->lanes[0]);
            };
            kernel.quad = [=](const float* const* x, float* const* y) {
                kernels::alderPeaksQuad(x, y, width, p.leftWindow, p.rightWindow, p.slope,
                                        *buffers);
            };
            return kernel;
        };
    } else if (p.method == birch) {
        auto wavelengths = std::make_shared<std::vector<double>>();
        if (width > 0)
            wavelengths->assign(in->calibration(), in->calibration() + width);
        makeKernel = [width, wavelengths] {
            auto buffers = std::make_shared<kernels::BirchBuffers>();
            return RowKernel{[=](const float* x, float* y) {
                kernels::birchPeakRow(x, wavelengths->data(), y, width, *buffers);
            }};
        };
    } else {
        throw std::runtime_error("Invalid operation");
    }
    transformRows(in, out, makeKernel);
}
