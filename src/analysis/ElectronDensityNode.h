#pragma once

#include <vector>

#include "common/TransformNode.h"
#include "kernels/Plasma.h"

// The electron density of each spectrum from the Stark widths of the peak table's lines
// that have Stark parameters (the shipped hydrogen Balmer fits and the user's entries),
// with the instrument width taken off, and McWhirter's LTE criterion at that density. One
// output row per spectrum.
class ElectronDensityNode : public TransformNode {
    Q_OBJECT
public:
    explicit ElectronDensityNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    static constexpr const char* givenWidth = "Given";
    static constexpr const char* narrowestLines = "Narrowest lines";

    struct Parameters {
        QString starkLines;
        double tolerance = 0.05;
        QString instrument = QString::fromLatin1(givenWidth);
        double instrumentWidth = 0.1;
        QString profile = QStringLiteral("Voigt");
        double temperature = 1.0;
        double energyGap = 0.0;
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    static QStringList outputColumns();
    // The shipped table and the entries of `text` ("Ca II 393.366 0.0157 1 1e16;": element,
    // stage, wavelength [nm], FWHM [nm] at the reference density, exponent, reference
    // density [cm^-3]); throws std::invalid_argument naming the entry.
    static std::vector<kernels::StarkParameter> starkTable(const QString& text);
    void compute(const Parameters& p, const Matrix& in, const Matrix& out);

    Q_INVOKABLE QStringList parameterWarnings() const;

public slots:
    void input(Matrix matrix);

private:
    Parameters current;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
