#pragma once

#include "common/TransformNode.h"

// Ranks the chemical elements that explain the peaks of each spectrum (the output of the
// peak search: zero except at the peaks, or the Peak table's lines: "centre" with "area" or
// "height", grouped by "spectrum"), scored by kernels::ElementIdentifier from the
// expected LTE line intensities of the chosen line database. The output has no spectral
// axis: one row per spectrum and element with expected lines in the measured range (or,
// in the mean mode, one row per element with the spectra's mean score and counts, present
// when present in at least half of them), best first, with the input spectrum's metadata and
// "spectrum" (input row), "element", "rank", "score", "present", "expectedLines",
// "linesFound", "strongMissing", "offset" [nm], "offsetSlope" and "temperature" [eV]. Line
// wavelengths (air) are converted to
// vacuum when the dataset's "wavelengthMedium" is "vacuum".
class IdentifyElementsNode : public TransformNode {
    Q_OBJECT
public:
    explicit IdentifyElementsNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    struct Parameters {
        QString db;
        double tolerance = 0.1;          // nm
        double maxOffset = 0.25;         // nm
        double temperature = 1.0;        // eV
        double temperatureSpread = 0.4;  // of kT, the cooling plasma's range
        double detectionFraction = 0.1;
        double threshold = 0.3;
        QString temperatureMode;  // fitted from the lines or fixed
        QString prior;
        QString mode;
        QString intensity;  // of a peak table's lines: area or height
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    static QStringList outputColumns();
    // A spectrum with more non-zero samples than this (and over a quarter of its samples)
    // is taken for a full spectrum, not a peak list, and warned about.
    static constexpr quint64 peakListLimit = 1000;
    // Fills `out` (a new dataset) from `in`; throws when the database is unknown.
    void identify(const Parameters& p, const Matrix& in, const Matrix& out);

public slots:
    void input(Matrix matrix);

private:
    Parameters current;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
