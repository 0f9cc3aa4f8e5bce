#pragma once

#include "common/CommonNode.h"
#include "kernels/Pls.h"

// PLS regression of concentrations on spectra (kernels/Pls.h). Rows with a number in
// every concentration column train the model; the number of components is chosen by
// k-fold cross-validation. Outputs: the input's table without spectral axis with
// "<y> predicted" (every row) and "<y> cv" (the cross-validated prediction, trained rows);
// the model: per concentration a spectrum of regression coefficients (units of the
// data; zero outside the wavelength selection) with its "intercept", and the VIP scores
// as a last spectrum; with a dataset on the second input (the same wavelength axis), its
// table with "<y> predicted". The global metadata "pls" holds the RMSECV per component
// and the choice.
class PlsRegressionNode : public CommonNode {
    Q_OBJECT
public:
    explicit PlsRegressionNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    static constexpr const char* centreAndScale = "Centre and scale";
    static constexpr const char* centre = "Centre";
    static constexpr const char* oneStandardError = "One standard error";
    static constexpr const char* minimum = "Minimum";

    struct Parameters {
        QString y = QStringLiteral("Cr");
        QString ranges;
        QString scaling = QString::fromLatin1(centreAndScale);
        int components = 10;
        int folds = 5;
        QString rule = QString::fromLatin1(oneStandardError);
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    static QStringList targets(const Parameters& p);
    // Fits, cross-validates and writes the table and the model datasets.
    void compute(const Parameters& p, const Matrix& in, const Matrix& table, const Matrix& model);
    // Predicts the spectra of `in` with a model dataset made by compute().
    static void apply(const Matrix& model, const Matrix& in, const Matrix& out);

public slots:
    void input(Matrix matrix);
    void inputApply(Matrix matrix);

signals:
    void output(Matrix);
    void outputModel(Matrix);
    void outputApplied(Matrix);

private:
    void start();

    Parameters current;
    Matrix training;
    Matrix applied;
};
