#pragma once

#include "common/TransformNode.h"

// Finds spectral lines in every spectrum: the output has the input's shape, calibration
// and metadata, and keeps only the intensities of the samples chosen as peaks (0
// elsewhere). Methods: "Moving average" (threshold above the local mean, window split
// into left and right halves), "Alder" (slope of neighbouring sums, relative minimal
// slope) and "Birch" (first-derivative shape over the wavelengths). Windows are in
// samples; the kernels are in kernels/PeakSearch.h.
class PeakSearchNode : public TransformNode {
    Q_OBJECT
public:
    explicit PeakSearchNode(QObject* parent = nullptr);
    // The largest window the Alder method accepts (samples).
    static constexpr qint64 maxAlderWindow = 2147483647;

    QVector<libsgraph::NodeBlock> configuration() override;

    // Parameters of one run, read once so that the cache key and the computation agree.
    struct Parameters {
        QString method = QStringLiteral("Alder");
        double threshold = 1000.0;
        int leftWindow = 5;
        int rightWindow = 5;
        double slope = 0.001;  // fraction; shown x 10000
    };
    Parameters parameters() const { return current; }
    // "PeakSearchNode:<method>:..." with doubles in 'g' form, 6 digits.
    static QString cacheKey(const Parameters& p);
    // Fills `out` from `in` (record, shape, metadata, calibration, peak rows); throws
    // "Invalid operation" for an unknown method.
    void compute(const Parameters& p, const Matrix& in, const Matrix& out);

public slots:
    void input(Matrix matrix);

private:
    Parameters current;
};
