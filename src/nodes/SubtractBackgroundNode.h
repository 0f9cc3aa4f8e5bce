#pragma once

#include "common/TransformNode.h"

// Estimates the slowly varying background of every spectrum (continuum, detector
// offset) and subtracts it. "Minimum": straight lines through the minima of blocks of
// "window" samples. "Moving minimum": a running minimum over "window" samples smoothed
// by a running mean over "smooth" samples. The output has the input's shape,
// calibration and metadata; the kernels are in kernels/Background.h.
class SubtractBackgroundNode : public TransformNode {
    Q_OBJECT
public:
    explicit SubtractBackgroundNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    // Parameters of one run, read once so that the cache key and the computation agree.
    struct Parameters {
        QString method = QStringLiteral("Moving minimum");
        int window = 10;  // samples
        int smooth = 10;  // samples
    };
    Parameters parameters() const { return current; }
    // "SubstractBackgroundNode:<method>:<window>[:<smooth>]", smooth for "Moving minimum"
    // only.
    static QString cacheKey(const Parameters& p);
    // The cache key prefix keeps its historic spelling: stored cache entries are found
    // by it.
    static constexpr const char* cacheKeyPrefix = "SubstractBackgroundNode:";
    // Fills `out` from `in`; an unknown method throws "Invalid operation ..." naming the
    // methods, before anything is written.
    void compute(const Parameters& p, const Matrix& in, const Matrix& out);

public slots:
    void input(Matrix matrix);

private:
    Parameters current;
};
