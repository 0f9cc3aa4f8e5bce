#include "nodes/SubtractBackgroundNode.h"

#include "data/DataFile.h"
#include "kernels/Background.h"

#include <stdexcept>

namespace {
const QString minimum = QStringLiteral("Minimum");
const QString movingMinimum = QStringLiteral("Moving minimum");

}  // namespace

SubtractBackgroundNode::SubtractBackgroundNode(QObject* parent) : TransformNode(parent) {
    params.choice("op", "Operation", &current.method, {minimum, movingMinimum})
        .reconfigures()
        .describe(
            "Minimum: straight lines through the minima of consecutive blocks of window "
            "samples; Moving minimum: a running minimum over window samples smoothed by a "
            "running mean over smooth samples.");
    params.integer("window", "Window size", &current.window, 2, 100000)
        .shownWhen("op", {minimum})
        .describe("Block length in samples (not nm); lines join the minima of the blocks.");
    params.integer("window", "Min window size", &current.window, 2, 100000)
        .shownWhen("op", {movingMinimum})
        .describe("Running-minimum window in samples (not nm).");
    params.integer("smooth", "Smooth window size", &current.smooth, 2, 100000)
        .shownWhen("op", {movingMinimum})
        .describe("Running-mean window in samples applied to the running minimum.");
}

QVector<libsgraph::NodeBlock> SubtractBackgroundNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset containing unwanted radiation or background noise from detector.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "A new dataset without unwanted radiation.");
    return {block};
}

QString SubtractBackgroundNode::cacheKey(const Parameters& p) {
    QString key =
        QLatin1String(cacheKeyPrefix) + p.method + QLatin1Char(':') + QString::number(p.window);
    if (p.method == movingMinimum)
        key += QLatin1Char(':') + QString::number(p.smooth);
    return key;
}

void SubtractBackgroundNode::input(Matrix matrix) {
    const Parameters p = current;
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) { emit output(result); },
        QStringLiteral("Unknown error in SubstractBackgroundNode"));
}

void SubtractBackgroundNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    // An unknown method would leave a dataset of zeros that looks like a result.
    if (p.method != minimum && p.method != movingMinimum)
        throw std::runtime_error(QString("Invalid operation \"%1\"; the operations are \"%2\" "
                                         "and \"%3\"")
                                     .arg(p.method, minimum, movingMinimum)
                                     .toStdString());
    prepareOutputLike(in, out,
                      {{"node", "SubtractBackgroundNode"},
                       {"operation", p.method},
                       {"windowSize", p.window},
                       {"smoothSize", p.smooth}});
    const quint64 width = in->wavelengths();
    if (p.method == minimum) {
        transformRows(in, out, [this, p, width] {
            return RowKernel{[this, p, width](const float* x, float* y) {
                kernels::subtractMinimumBackground(x, y, width, p.window,
                                                   [this] { processEvents(false); });
            }};
        });
    } else if (p.method == movingMinimum) {
        transformRows(in, out, [p, width] {
            auto buffers = std::make_shared<kernels::MovingMinimumBuffers>();
            return RowKernel{[=](const float* x, float* y) {
                                 kernels::subtractMovingMinimum(x, y, width, p.window, p.smooth,
                                                                *buffers);
                             },
                             [=](const float* x0, const float* x1, float* y0, float* y1) {
                                 kernels::subtractMovingMinimumPair(x0, x1, y0, y1, width, p.window,
                                                                    p.smooth, *buffers);
                             }};
        });
    }
}
