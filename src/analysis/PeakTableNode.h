#pragma once

#include <QVector>

#include "common/TransformNode.h"
#include "kernels/PeakTable.h"

struct Element;

// The line table of a dataset: one output row per line found in any input spectrum
// (kernels/PeakTable.h measures them). The output's metadata table is the table:
// "spectrum" (the input row, from 1), the input spectrum's metadata columns, then
// "centre" (nm), "centre_channel", "height", "fwhm" (nm), "fwhm_channels", "area"
// (intensity x nm), "baseline", "noise", "snr", "saturated", "overlap" and, with a line
// database chosen, the nearest database line within the search range: "element",
// "ion" ("II"), "line" (nm) and "offset" (centre - line, nm). Measures the kernel leaves
// undefined (a FWHM without half-height crossings, the SNR of a noise-free row) are empty
// cells. The output's spectra have the input's calibration and are zero except for the
// samples of the row's line, so the plot and identification nodes can take them; each
// takes a page of disk (4 KiB) however narrow, so "Table only" leaves them out (no
// wavelengths) when only the table is wanted.
class PeakTableNode : public TransformNode {
    Q_OBJECT
public:
    explicit PeakTableNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    static constexpr const char* noDatabase = "None";
    static constexpr const char* lineSamples = "Line samples";
    static constexpr const char* tableOnly = "Table only";

    struct Parameters {
        double threshold = 5.0;
        double minimumWidth = 1.5;
        double saturation = 65535.0;
        QString ranges;
        QString db = QString::fromLatin1(noDatabase);
        double searchRange = 0.1;
        QString elements;
        QString spectra = QString::fromLatin1(lineSamples);
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    // The kernel's options; throws std::invalid_argument for an unreadable range text.
    static kernels::PeakTableOptions kernelOptions(const Parameters& p);
    // Fills `out` (a new dataset) from `in`.
    void compute(const Parameters& p, const Matrix& in, const Matrix& out);

    void setComputationProgress(double p) override;

    // An unreadable range text, for the host's check of a graph file.
    Q_INVOKABLE QStringList parameterWarnings() const;

public slots:
    void input(Matrix matrix);

private:
    Parameters current;
    // Progress of a part of the run: reported as offset + scale x the part's progress.
    double progressOffset = 0.0;
    double progressScale = 1.0;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
