#include "data/MatrixRecalibration.h"

#include <cmath>
#include <cstring>

#include "data/DataFile.h"
#include "core/Exceptions.h"

namespace recalibration {

namespace {
template <class F>
std::vector<float> mapValues(const std::vector<float>& x, F f) {
    std::vector<float> result(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        result[i] = float(f(double(x[i])));
    return result;
}
}  // namespace

std::vector<float> linear(const std::vector<float>& x, double multiplier, double offset) {
    return mapValues(x, [&](double v) { return v * multiplier + offset; });
}

std::vector<float> quadratic(const std::vector<float>& x, double a2, double a1, double a0) {
    return mapValues(x, [&](double v) { return a2 * v * v + a1 * v + a0; });
}

std::vector<float> cubic(const std::vector<float>& x, double a3, double a2, double a1, double a0) {
    return mapValues(x, [&](double v) { return a3 * v * v * v + a2 * v * v + a1 * v + a0; });
}

std::vector<float> manual(std::size_t count, double delta, double start) {
    std::vector<float> result(count);
    for (std::size_t i = 0; i < count; ++i)
        result[i] = float(double(i) * delta + start);
    return result;
}

double centralStart(std::size_t count, double central, double delta) {
    return central - double(count / 2) * delta;
}

std::vector<float> fromMeters(const std::vector<float>& x) {
    if (!x.empty() && x.back() >= 1e6f)
        return x;
    return mapValues(x, [](double v) { return v * 1e9; });
}

std::vector<float> fromAngstrom(const std::vector<float>& x) {
    if (!x.empty() && x.front() <= 1e-6f)
        return x;
    return mapValues(x, [](double v) { return v * 0.1; });
}

std::vector<float> fromWavenumbers(const std::vector<float>& x) {
    for (float v : x)
        if (v == 0.0f)
            throw CommonException("Zero encountered as calibration (wavenumber) value.");
    return mapValues(x, [](double v) { return 1e7 / v; });
}

QString coefficientText(const std::vector<double>& coefficients) {
    QStringList parts;
    for (double c : coefficients)
        parts << QString::number(c, 'g', 6);
    return "(" + parts.join(", ") + ")";
}

std::vector<float> applyFit(const std::vector<float>& x, const std::vector<double>& c) {
    for (double v : c)
        if (!std::isfinite(v))
            return {};
    switch (c.size()) {
        case 2:
            return linear(x, c[1], c[0]);
        case 3:
            return quadratic(x, c[2], c[1], c[0]);
        case 4:
            return cubic(x, c[3], c[2], c[1], c[0]);
        default:
            return {};
    }
}

}  // namespace recalibration

MatrixRecalibration::MatrixRecalibration(const Matrix& dataset, QObject* parent)
    : AlgorithmOperation(parent), dataset(dataset) {}

std::vector<float> MatrixRecalibration::current() const {
    if (dataset.isNull() || dataset->wavelengths() == 0)
        return {};
    const float* axis = dataset->calibration();
    if (!axis)
        return {};
    return std::vector<float>(axis, axis + dataset->wavelengths());
}

std::vector<float> MatrixRecalibration::store(std::vector<float> values) {
    calibration = std::move(values);
    return calibration;
}

std::vector<float> MatrixRecalibration::linear(double multiplier, double offset) {
    return store(recalibration::linear(current(), multiplier, offset));
}
std::vector<float> MatrixRecalibration::quadratic(double a2, double a1, double a0) {
    return store(recalibration::quadratic(current(), a2, a1, a0));
}
std::vector<float> MatrixRecalibration::cubic(double a3, double a2, double a1, double a0) {
    return store(recalibration::cubic(current(), a3, a2, a1, a0));
}
std::vector<float> MatrixRecalibration::manual(double delta, double start) {
    return store(
        recalibration::manual(dataset.isNull() ? 0 : dataset->wavelengths(), delta, start));
}
std::vector<float> MatrixRecalibration::fromMeters() {
    return store(recalibration::fromMeters(current()));
}
std::vector<float> MatrixRecalibration::fromAngstrom() {
    return store(recalibration::fromAngstrom(current()));
}
std::vector<float> MatrixRecalibration::fromWavenumbers() {
    return store(recalibration::fromWavenumbers(current()));
}
std::vector<float> MatrixRecalibration::given(const std::vector<float>& values) {
    const quint64 expected = dataset.isNull() ? 0 : dataset->wavelengths();
    if (values.size() != expected)
        throw CommonException(
            "Calibration you attempted to use has different size than matrix calibration.");
    return store(values);
}

void MatrixRecalibration::compute() {
    if (dataset.isNull() || calibration.size() != dataset->wavelengths())
        throw CommonException(
            "Different calibration size in matrix vs recalibration. Have you changed input "
            "matrix after recalibrating?");
    if (!calibration.empty()) {
        float* axis = dataset->calibration();
        if (!axis)
            throw CommonException("Can not map the calibration of " + dataset->metaFileName());
        std::memcpy(axis, calibration.data(), calibration.size() * sizeof(float));
    }
    setComputationProgress(1.0);
    processEvents();
}
