#pragma once

#include "common/CommonNode.h"
#include "kernels/Calibration.h"

// A calibration curve from the metadata of a dataset (kernels/Calibration.h fits it): the
// x column holds a measured signal (a line's area, height or ratio), the y column the
// known concentration of the standards; rows with an empty y are unknowns. The output is
// the input's table without spectral axis, with "<y> predicted", "<y> low" and
// "<y> high" (the inverse prediction and its confidence interval) for every row with a
// signal, and the fit's figures as the global metadata "calibration". The model port
// gives the curve to the scatter plot.
class CalibrationCurveNode : public CommonNode {
    Q_OBJECT
public:
    explicit CalibrationCurveNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    void updateGuessedOutput() override;

    static constexpr const char* linear = "Linear";
    static constexpr const char* quadratic = "Quadratic";
    static constexpr const char* fitted = "Fitted";
    static constexpr const char* throughOrigin = "Through origin";

    struct Parameters {
        QString x;
        QString y;
        QString shape = QString::fromLatin1(linear);
        QString intercept = QString::fromLatin1(fitted);
        QString weight = QStringLiteral("None");
        double confidence = 0.95;
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    static kernels::CalibrationOptions kernelOptions(const Parameters& p);
    // The output columns for the concentration column `y`.
    static QStringList outputColumns(const QString& y);
    // Fills `out` (a new dataset) from `in`; throws naming the column and rows at fault.
    static void compute(const Parameters& p, const Matrix& in, const Matrix& out);

public slots:
    void input(Matrix matrix);
    void guessedInputHeader(MatrixHeader header);

signals:
    void output(Matrix);
    void outputModel(MathModel2D);
    void guessedOutputHeader(MatrixHeader);

private:
    Parameters current;
    MatrixHeader guessedHeader;
};
