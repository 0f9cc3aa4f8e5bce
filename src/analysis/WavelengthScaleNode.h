#pragma once

#include <vector>

#include "common/CommonNode.h"
#include "kernels/AirVacuum.h"
#include "kernels/ScaleFit.h"

// Puts a dataset's wavelengths on the true scale: converts them between air and vacuum
// (the dataset's "wavelengthMedium", air when absent) and corrects a spectrometer's shift
// and stretch found from its strongest peaks and a list of reference lines
// (kernels/ScaleFit.h). "Mean spectrum" fits once and corrects the calibration; "Each
// spectrum" fits every spectrum and moves its values onto the calibration (ascending
// axes only). Every output spectrum gets the columns "scaleOffset" and "scaleStretch"
// (the correction: true = measured + offset + stretch * (measured - centre), centre the
// middle of the axis, in nm), "scaleLines" (matched lines) and "scaleRms" (nm). A fit that
// matches fewer than "minLines" lines is an error naming the spectrum.
class WavelengthScaleNode : public CommonNode {
    Q_OBJECT
public:
    explicit WavelengthScaleNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    void updateGuessedOutput() override;

    struct Parameters {
        QString medium = QStringLiteral("as input");
        QString correction = QStringLiteral("Mean spectrum");
        QString lines;
        int peaks = 40;
        int window = 20;  // samples
        double range = 0.5;
        double tolerance = 0.05;
        int minimum = 4;
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    // The default "lines" text: kernels::commonLibsLines as "Ca II 393.3663; ...".
    static QString defaultLineText();
    // The wavelengths (nm) of a "lines" text, ascending: each part between ";" ends in a
    // number (a label before it is allowed); anything else throws naming the part.
    static std::vector<double> parseLines(const QString& text);
    void compute(const Parameters& p, const Matrix& in, const Matrix& out);

public slots:
    void input(Matrix matrix);
    void guessedInputHeader(MatrixHeader header);

signals:
    void output(Matrix);
    void guessedOutputHeader(MatrixHeader);

private:
    Parameters current;
    MatrixHeader guessedHeader;
};
