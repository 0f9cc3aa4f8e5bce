#pragma once

#include "common/TransformNode.h"
#include "data/Ranges.h"

// Estimates, for every spectrum, a signal-to-noise ratio ("SNR": the largest sample of
// the interval named "peak" less the mean of the interval named "background", over the
// background's standard deviation) or a signal-to-background ratio ("SBR": the peak's
// trapezoid area over the background's, scaled to the peak's width) into the metadata
// column "SNR" or "SBR". The last sample of each interval takes no part in the maximum,
// the mean, the deviation or the areas. The intervals are chosen in the range selection
// dialog and kept as text. The spectra pass through unchanged
// (kernels/IntervalStatistics.h).
class SNRNode : public TransformNode {
    Q_OBJECT
public:
    explicit SNRNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    // "SNRNode:<method>:<ranges as text, 2 decimals>", then every bound in full when the
    // 2 decimals round one of them (rangesKey).
    static QString cacheKey(const QString& method, const Ranges& ranges);
    // Fills `out` from `in` with the bounds as given. Throws for fewer than two intervals,
    // an unknown method, an interval that lies outside the wavelength range of `in`, and
    // intervals that hold too few samples of `in` for the method.
    void compute(const QString& method, const Ranges& ranges, const Matrix& in, const Matrix& out);
    QString currentMethod() const { return method; }
    Ranges currentRanges() const { return ranges; }

public slots:
    void input(Matrix matrix);

private:
    void setRangesText(const QString& text);
    void selectRanges();

    QString method = QStringLiteral("SNR");
    Ranges ranges;
    QString rangesText;     // as given, also when it did not read
    QString rangesProblem;  // why rangesText did not read, empty when it did
    Matrix stored;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
