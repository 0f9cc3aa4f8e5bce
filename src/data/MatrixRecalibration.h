#pragma once

#include <vector>

#include "core/AlgorithmOperation.h"
#include "data/Matrix.h"

// Rules for a new wavelength calibration (nm) from the current one. Arithmetic in
// double, each result rounded to float. Qt-free so that dialogs and tools share them.
namespace recalibration {
std::vector<float> linear(const std::vector<float>& x, double multiplier, double offset);
std::vector<float> quadratic(const std::vector<float>& x, double a2, double a1, double a0);
std::vector<float> cubic(const std::vector<float>& x, double a3, double a2, double a1, double a0);
// i * delta + start for every index of x.
std::vector<float> manual(std::size_t count, double delta, double start);
// Start of a manual calibration centred on `central`: central - (count / 2) * delta.
double centralStart(std::size_t count, double central, double delta);
// Meters to nm, unless the last value is already >= 1e6 (then x is returned as is).
std::vector<float> fromMeters(const std::vector<float>& x);
// Ångström to nm, unless the first value is <= 1e-6 (then x is returned as is).
std::vector<float> fromAngstrom(const std::vector<float>& x);
// cm^-1 to nm; throws CommonException on a zero value.
std::vector<float> fromWavenumbers(const std::vector<float>& x);

// Least-squares polynomial through (x, y) pairs by singular value decomposition.
// Coefficients from the constant upwards; degree + 1 values.
std::vector<double> fitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                                  int degree);
// "(c0, c1, ...)" with 'g' format and 6 significant digits.
QString coefficientText(const std::vector<double>& coefficients);
// Applies the fitted polynomial (constant first) as the linear/quadratic/cubic rule;
// empty when a coefficient is not finite.
std::vector<float> applyFit(const std::vector<float>& x, const std::vector<double>& coefficients);
}  // namespace recalibration

// Computes a new calibration by one rule, then writes it into the dataset on start().
class MatrixRecalibration : public AlgorithmOperation {
    Q_OBJECT
public:
    explicit MatrixRecalibration(const Matrix& dataset = Matrix(), QObject* parent = nullptr);

    void setDataset(const Matrix& matrix) { dataset = matrix; }
    const std::vector<float>& getCalibration() const { return calibration; }

    std::vector<float> linear(double multiplier, double offset);
    std::vector<float> quadratic(double a2, double a1, double a0);
    std::vector<float> cubic(double a3, double a2, double a1, double a0);
    std::vector<float> manual(double delta, double start);
    std::vector<float> fromMeters();
    std::vector<float> fromAngstrom();
    std::vector<float> fromWavenumbers();
    std::vector<float> given(const std::vector<float>& values);

    // The dataset's current calibration.
    std::vector<float> current() const;

protected:
    void compute() override;

private:
    std::vector<float> store(std::vector<float> values);
    Matrix dataset;
    std::vector<float> calibration;
};
