#pragma once

#include "common/TransformNode.h"

// Boltzmann plots of the assigned lines of a peak table (the "Peak table" node's output with
// a line database): per spectrum and species (or, in the Saha-Boltzmann mode, per element
// with its neutral and ion lines on one plot), the points ln(I lambda / (gk Aki)) against Ek
// of the database line, a robust straight line (kernels/Plasma.h) and the temperature from
// its slope. The output has no spectral axis: one row per fit ("Temperatures") or per point
// ("Points", for the plots).
class BoltzmannPlotNode : public TransformNode {
    Q_OBJECT
public:
    explicit BoltzmannPlotNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    static constexpr const char* eachStage = "Each stage";
    static constexpr const char* sahaBoltzmann = "Saha-Boltzmann";
    static constexpr const char* temperatures = "Temperatures";
    static constexpr const char* points = "Points";

    struct Parameters {
        QString db;
        QString elements;
        QString mode = QString::fromLatin1(eachStage);
        QString intensity = QStringLiteral("area");
        QString assignment = QStringLiteral("Strongest expected line");
        double tolerance = 0.1;
        double blendRatio = 0.3;
        double detectionFraction = 0.05;
        double electronDensity = 1e17;
        int minimumLines = 3;
        QString output = QString::fromLatin1(temperatures);
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    static QStringList fitColumns();
    static QStringList pointColumns();
    void compute(const Parameters& p, const Matrix& in, const Matrix& out);

    Q_INVOKABLE QStringList parameterWarnings() const;

public slots:
    void input(Matrix matrix);

private:
    Parameters current;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
