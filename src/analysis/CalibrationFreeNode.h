#pragma once

#include "common/TransformNode.h"

// Calibration-free composition (closure equation, Ciucci et al. 1999) of each spectrum of a
// peak table with line assignments: one Boltzmann plot of every species with a common
// slope (one temperature) and an intercept per species, the species' number densities from
// their intercepts and partition functions (computed from the levels of the database's
// lines), the missing ion stage of an element from the Saha equation, and the mass
// fractions of the measured elements that sum to 1 (kernels/Plasma.h). One output row per
// spectrum.
class CalibrationFreeNode : public TransformNode {
    Q_OBJECT
public:
    explicit CalibrationFreeNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    static constexpr const char* fittedTemperature = "Fitted";
    static constexpr const char* givenTemperature = "Given";
    static constexpr const char* iteratedWeights = "Iterated composition";
    static constexpr const char* equalWeights = "Equal abundances";
    static constexpr int maximumWeightRounds = 10;

    struct Parameters {
        QString db;
        QString elements;
        QString intensity = QStringLiteral("area");
        QString assignment = QStringLiteral("Strongest expected line");
        QString weights = QString::fromLatin1(equalWeights);
        double tolerance = 0.1;
        double blendRatio = 0.3;
        double detectionFraction = 0.05;
        QString temperatureSource = QString::fromLatin1(fittedTemperature);
        double temperature = 1.0;
        double electronDensity = 1e17;
        QString densitySource = QStringLiteral("Saha balance");
        int minimumLines = 2;
        QString oxides = QStringLiteral("Oxides");
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    static QStringList fixedColumns();
    void compute(const Parameters& p, const Matrix& in, const Matrix& out);

    Q_INVOKABLE QStringList parameterWarnings() const;

public slots:
    void input(Matrix matrix);

private:
    Parameters current;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
