#include "analysis/CalibrationCurveNode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <stdexcept>

#include "analysis/CalibrationModel.h"
#include "data/DataFile.h"

namespace {

const QStringList weights = {"None", "1/x", "1/x^2", "1/y^2"};

// "row 3", "rows 3, 5 and 9", "rows 3, 5, ... and 12 more" (from 1, as tables count).
QString rowText(const std::vector<int>& rows) {
    QStringList names;
    const std::size_t shown = std::min<std::size_t>(rows.size(), 10);
    for (std::size_t i = 0; i < shown; ++i)
        names.append(QString::number(rows[i] + 1));
    QString text = QString::fromLatin1(rows.size() == 1 ? "row " : "rows ");
    if (rows.size() > shown)
        return text + names.join(QStringLiteral(", ")) +
               QStringLiteral(" and %1 more").arg(rows.size() - shown);
    if (names.size() > 1)
        return text + QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) +
               QStringLiteral(" and ") + names.last();
    return text + names.join(QString());
}

bool isEmpty(const QVariant& value) {
    return !value.isValid() || value.isNull() ||
           (value.userType() == QMetaType::QString && value.toString().trimmed().isEmpty());
}

// A cell as a number; false for text that is not one (and for true/false).
bool numberOf(const QVariant& value, double& out) {
    if (value.userType() == QMetaType::Bool)
        return false;
    bool ok = false;
    out = value.userType() == QMetaType::QString ? value.toString().trimmed().toDouble(&ok)
                                                 : value.toDouble(&ok);
    return ok;
}

QVariant number(double value) {
    return std::isfinite(value) ? QVariant(value) : QVariant();
}

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

}  // namespace

CalibrationCurveNode::CalibrationCurveNode(QObject* parent) : CommonNode(parent) {
    params.text("x", "Signal column (x)", &current.x, "area")
        .describe(
            "Metadata column of the measured signal: a line's area, height or intensity "
            "ratio (from the peak-table or interval-statistics nodes).");
    params.text("y", "Concentration column (y)", &current.y, "Cr")
        .describe(
            "Metadata column of the standards' known concentrations; rows where it is empty "
            "are unknowns, whose concentration the curve gives.");
    params
        .choice("shape", "Curve", &current.shape,
                {QString::fromLatin1(linear), QString::fromLatin1(quadratic)})
        .describe(
            "The signal as a straight line or a parabola in the concentration (a parabola for "
            "self-absorbed lines that bend over).");
    params
        .choice("intercept", "Intercept", &current.intercept,
                {QString::fromLatin1(fitted), QString::fromLatin1(throughOrigin)})
        .describe(
            "Fit the signal at zero concentration, or force it to zero (for a signal from "
            "which the background was removed).");
    params.choice("weight", "Weights", &current.weight, weights)
        .describe(
            "Least-squares weights: none, 1/x or 1/x^2 (x: the signal; for an error that grows "
            "with the signal), or 1/y^2 (y: the concentration; needs no blanks).");
    params.real("confidence", "Confidence", &current.confidence, 3, 0.5, 0.999)
        .describe("Of the concentration intervals and of the curve's band on the scatter plot.");
}

QVector<libsgraph::NodeBlock> CalibrationCurveNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "A table with the signal and, for the standards, the concentration.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "The input's table without spectral axis, with \"<y> predicted\", \"<y> low\" "
              "and \"<y> high\": the concentration read from the curve and its confidence "
              "interval, for every row with a signal. Global metadata \"calibration\": the "
              "coefficients (constant first) and their standard errors, R2, RMSE and "
              "leave-one-out RMSE (concentration units), LOD and LOQ (3 and 10 sigma over the "
              "slope) with where sigma came from (blanks, the lowest standard or the "
              "residuals), the equation.");
    addOutput(block, "2outputModel(MathModel2D)", "Calibration model",
              "The curve (signal against concentration) with its band, for the scatter plot.");
    return {block};
}

QStringList CalibrationCurveNode::outputColumns(const QString& y) {
    return {y + QStringLiteral(" predicted"), y + QStringLiteral(" low"),
            y + QStringLiteral(" high")};
}

void CalibrationCurveNode::guessedInputHeader(MatrixHeader header) {
    guessedHeader = header;
    updateGuessedOutput();
}

void CalibrationCurveNode::updateGuessedOutput() {
    MatrixHeader header = guessedHeader.isNull() ? makeHeader() : cloneHeader(guessedHeader);
    for (const QString& column : outputColumns(current.y))
        header->table.addColumn(column);
    emit guessedOutputHeader(header);
}

QString CalibrationCurveNode::cacheKey(const Parameters& p) {
    // Column names may hold any character: a JSON array keeps the parts apart.
    const QJsonArray parts = {p.x,         p.y,      p.shape,
                              p.intercept, p.weight, QString::number(p.confidence, 'g', 17)};
    return QStringLiteral("CalibrationCurveNode:") +
           QString::fromUtf8(QJsonDocument(parts).toJson(QJsonDocument::Compact));
}

kernels::CalibrationOptions CalibrationCurveNode::kernelOptions(const Parameters& p) {
    kernels::CalibrationOptions options;
    options.degree = p.shape == QLatin1String(quadratic) ? 2 : 1;
    options.throughOrigin = p.intercept == QLatin1String(throughOrigin);
    options.weight = kernels::CalibrationWeight(std::max(0, int(weights.indexOf(p.weight))));
    options.confidence = p.confidence;
    return options;
}

void CalibrationCurveNode::input(Matrix matrix) {
    const Parameters p = current;
    runCached(
        {matrix}, cacheKey(p), [p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) {
            emit output(result);
            emit outputModel(CalibrationModel2D::fromResult(
                result->metadata().value(QStringLiteral("calibration")).toMap()));
        },
        QStringLiteral("Unknown error."));
}

void CalibrationCurveNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    const MetadataTable* table = in->table();
    const QStringList columns = table->columns();
    for (const auto& [key, name] : {std::pair<const char*, QString>{"x", p.x}, {"y", p.y}})
        if (!columns.contains(name))
            fail(QStringLiteral("\"%1\": the column \"%2\" is not in the dataset (its columns: %3)")
                     .arg(QString::fromLatin1(key), name, columns.join(QStringLiteral(", "))));
    const int xColumn = columns.indexOf(p.x);
    const int yColumn = columns.indexOf(p.y);
    const int rows = int(in->samples());

    // Standards have a concentration; every standard needs a signal, and a value that is
    // there must be a number.
    std::vector<double> signal, concentration;
    std::vector<int> standardRows, badX, badY, missingX;
    std::vector<double> measured(std::size_t(rows), std::nan(""));
    for (int r = 0; r < rows; ++r) {
        const QVariant xCell = table->value(r, xColumn);
        const QVariant yCell = table->value(r, yColumn);
        double x = 0, y = 0;
        const bool hasX = !isEmpty(xCell);
        if (hasX && !numberOf(xCell, x))
            badX.push_back(r);
        else if (hasX)
            measured[std::size_t(r)] = x;
        if (isEmpty(yCell))
            continue;
        if (!numberOf(yCell, y)) {
            badY.push_back(r);
            continue;
        }
        if (!hasX)
            missingX.push_back(r);
        else if (numberOf(xCell, x)) {
            standardRows.push_back(r);
            signal.push_back(x);
            concentration.push_back(y);
        }
    }
    if (!badY.empty())
        fail(QStringLiteral(
                 "The concentration column \"%1\" holds values that are not numbers in %2")
                 .arg(p.y, rowText(badY)));
    if (!badX.empty())
        fail(QStringLiteral("The signal column \"%1\" holds values that are not numbers in %2")
                 .arg(p.x, rowText(badX)));
    if (!missingX.empty())
        fail(
            QStringLiteral("Standards without a signal in \"%1\": %2").arg(p.x, rowText(missingX)));

    kernels::CalibrationFit fit;
    kernels::CalibrationError error;
    if (!kernels::fitCalibration(signal, concentration, kernelOptions(p), fit, error)) {
        std::vector<int> named;
        for (std::size_t i : error.rows)
            named.push_back(standardRows[i]);
        QString text = QStringLiteral("Calibration of \"%1\" against \"%2\": %3")
                           .arg(p.x, p.y, QString::fromStdString(error.message));
        if (!named.empty())
            text += QStringLiteral(" (%1)").arg(rowText(named));
        if (error.rows.empty() && error.message.find("needs at least") != std::string::npos)
            text += QStringLiteral(" (standards: rows with a number in \"%1\")").arg(p.y);
        fail(text);
    }

    out->metadataValue("lastOperation") =
        QVariantMap{{"node", "CalibrationCurveNode"}, {"key", cacheKey(p)}};
    mergeMetadata(out->metadata(), in->metadata());
    out->metadataValue("calibration") = calibrationFigures(p.x, p.y, fit);
    out->setWavelengths(0);
    out->growSparse(quint64(rows));
    out->table()->assign(*table);
    const QStringList added = outputColumns(p.y);
    for (const QString& column : added)
        out->table()->addColumn(column);
    for (int r = 0; r < rows; ++r) {
        const double x = measured[std::size_t(r)];
        if (!std::isfinite(x))
            continue;
        const kernels::InversePrediction c = kernels::predictConcentration(fit, x);
        out->cell(r, added[0]) = number(c.concentration);
        out->cell(r, added[1]) = number(c.low);
        out->cell(r, added[2]) = number(c.high);
    }
}
