#include "analysis/CalibrationModel.h"

#include <cmath>

namespace {

QVariantList listOf(const std::vector<double>& values) {
    QVariantList list;
    for (double v : values)
        list.append(v);
    return list;
}

bool readList(const QVariant& value, std::vector<double>& out) {
    out.clear();
    for (const QVariant& item : value.toList()) {
        bool ok = false;
        out.push_back(item.toDouble(&ok));
        if (!ok)
            return false;
    }
    return true;
}

const char* const weightNames[] = {"None", "1/x", "1/x^2", "1/y^2"};

}  // namespace

CalibrationModel2D::CalibrationModel2D(const QString& signalName, const QString& concentrationName,
                                       const kernels::CalibrationFit& fit)
    : fit(fit) {
    xName = concentrationName;
    yName = signalName;
}

std::pair<float, float> CalibrationModel2D::evaluate(double x) const {
    const double value = kernels::calibrationSignal(fit, x);
    const double error = fit.t * kernels::calibrationSignalError(fit, x, determinations);
    return {float(value), float(error)};
}

QString CalibrationModel2D::equation() const {
    QString text = yName + QStringLiteral(" =");
    bool first = true;
    for (std::size_t k = fit.coefficients.size(); k-- > 0;) {
        const double value = fit.coefficients[k];
        if (k == 0 && fit.throughOrigin)
            break;
        text += first ? (std::signbit(value) ? QStringLiteral(" -") : QString())
                      : (std::signbit(value) ? QStringLiteral(" -") : QStringLiteral(" +"));
        text += QLatin1Char(' ') + QString::number(std::abs(value), 'g', 6);
        if (k >= 1)
            text += QLatin1Char(' ') + xName;
        if (k >= 2)
            text += QStringLiteral("^") + QString::number(k);
        first = false;
    }
    return text;
}

QVariantMap CalibrationModel2D::toMap() const {
    return calibrationFigures(yName, xName, fit);
}

QString detectionBasisText(const kernels::CalibrationFit& fit) {
    switch (fit.basis) {
        case kernels::DetectionBasis::Blanks:
            return QStringLiteral("standard deviation of the signal of %1 blanks")
                .arg(fit.basisRows);
        case kernels::DetectionBasis::LowestStandard:
            return QStringLiteral(
                       "no blanks: standard deviation of the residuals of the %1 rows at the "
                       "lowest standard (%2)")
                .arg(fit.basisRows)
                .arg(fit.lowestStandard, 0, 'g', 10);
        case kernels::DetectionBasis::ResidualError:
            break;
    }
    return QStringLiteral(
        "no blanks and one row at the lowest standard: residual standard error of the fit");
}

QVariantMap calibrationFigures(const QString& signalName, const QString& concentrationName,
                               const kernels::CalibrationFit& fit) {
    QVariantMap map{{"x", signalName},
                    {"y", concentrationName},
                    {"degree", fit.degree},
                    {"throughOrigin", fit.throughOrigin},
                    {"weight", QString::fromLatin1(weightNames[int(fit.weight)])},
                    {"confidence", fit.confidence},
                    {"coefficients", listOf(fit.coefficients)},
                    {"standardErrors", listOf(fit.standardErrors)},
                    {"covariance", listOf(fit.covariance)},
                    {"residualVariance", fit.residualVariance},
                    {"standards", fit.standards},
                    {"parameters", fit.parameters},
                    {"t", fit.t},
                    {"detectionBasis", detectionBasisText(fit)},
                    {"basisRows", fit.basisRows},
                    {"lowConcentration", fit.lowConcentration},
                    {"highConcentration", fit.highConcentration}};
    // JSON has no NaN: a figure that does not exist is left out.
    const std::pair<const char*, double> figures[] = {{"rSquared", fit.rSquared},
                                                      {"rmse", fit.rmse},
                                                      {"looRmse", fit.looRmse},
                                                      {"lod", fit.lod},
                                                      {"loq", fit.loq},
                                                      {"sigma", fit.sigma},
                                                      {"lowestStandard", fit.lowestStandard}};
    for (const auto& [key, value] : figures)
        if (std::isfinite(value))
            map.insert(QString::fromLatin1(key), value);
    map.insert(QStringLiteral("equation"),
               CalibrationModel2D(signalName, concentrationName, fit).equation());
    return map;
}

MathModel2D CalibrationModel2D::fromResult(const QVariantMap& map) {
    kernels::CalibrationFit fit;
    const auto number = [&map](const char* key) {
        bool ok = false;
        const double value = map.value(QString::fromLatin1(key)).toDouble(&ok);
        return ok ? value : std::nan("");
    };
    fit.degree = map.value(QStringLiteral("degree")).toInt();
    fit.throughOrigin = map.value(QStringLiteral("throughOrigin")).toBool();
    const QString weight = map.value(QStringLiteral("weight")).toString();
    for (int w = 0; w < 4; ++w)
        if (weight == QLatin1String(weightNames[w]))
            fit.weight = kernels::CalibrationWeight(w);
    fit.confidence = number("confidence");
    const std::size_t size = std::size_t(fit.degree + 1);
    if ((fit.degree != 1 && fit.degree != 2) ||
        !readList(map.value(QStringLiteral("coefficients")), fit.coefficients) ||
        !readList(map.value(QStringLiteral("standardErrors")), fit.standardErrors) ||
        !readList(map.value(QStringLiteral("covariance")), fit.covariance) ||
        fit.coefficients.size() != size || fit.covariance.size() != size * size)
        return MathModel2D();
    fit.residualVariance = number("residualVariance");
    fit.standards = map.value(QStringLiteral("standards")).toInt();
    fit.parameters = map.value(QStringLiteral("parameters")).toInt();
    fit.t = number("t");
    fit.rSquared = number("rSquared");
    fit.rmse = number("rmse");
    fit.looRmse = number("looRmse");
    fit.lod = number("lod");
    fit.loq = number("loq");
    fit.sigma = number("sigma");
    fit.basisRows = map.value(QStringLiteral("basisRows")).toInt();
    fit.lowestStandard = number("lowestStandard");
    fit.lowConcentration = number("lowConcentration");
    fit.highConcentration = number("highConcentration");
    return MathModel2D(QSharedPointer<AbstractMathModel2D>(
        new CalibrationModel2D(map.value(QStringLiteral("x")).toString(),
                               map.value(QStringLiteral("y")).toString(), fit)));
}
