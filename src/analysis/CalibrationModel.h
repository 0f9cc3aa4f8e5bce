#pragma once

#include <QVariantMap>

#include "data/MathModel2D.h"
#include "kernels/Calibration.h"

// The calibration curve of the "Calibration curve" node as a scatter-plot model: the
// signal (yName, the node's x column) as a function of the concentration (xName, the
// node's y column), so a plot of signal against concentration draws it as it is and a
// plot of concentration against signal draws it mirrored. evaluate(c) gives the signal
// and the half width of its prediction interval at the fit's confidence (t times the
// uncertainty of the mean of the determination count's measurements).
class CalibrationModel2D : public AbstractMathModel2D {
public:
    CalibrationModel2D(const QString& signalName, const QString& concentrationName,
                       const kernels::CalibrationFit& fit);
    // From toMap()'s map (a result's "calibration" metadata); null when it is not one.
    static MathModel2D fromResult(const QVariantMap& map);

    std::pair<float, float> evaluate(double x) const override;
    double minX() const override { return fit.lowConcentration; }
    double maxX() const override { return fit.highConcentration; }
    void setDeterminationCount(int count) override { determinations = count < 1 ? 1 : count; }
    double rSquared() const override { return fit.rSquared; }
    QVariantMap toMap() const override;
    QString equation() const override;

    const kernels::CalibrationFit& curve() const { return fit; }

private:
    kernels::CalibrationFit fit;
    int determinations = 1;
};

// The figures of a fit for a result's metadata (NaN: left out); the model's fields too.
QVariantMap calibrationFigures(const QString& signalName, const QString& concentrationName,
                               const kernels::CalibrationFit& fit);
// How the detection limits' sigma was found, for people.
QString detectionBasisText(const kernels::CalibrationFit& fit);
