#include "analysis/PlsRegressionNode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <stdexcept>

#include "data/DataFile.h"
#include "data/Ranges.h"
#include "data/RowView.h"

namespace {

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

QString rowText(const std::vector<int>& rows) {
    QStringList names;
    for (std::size_t i = 0; i < rows.size() && i < 10; ++i)
        names.append(QString::number(rows[i] + 1));
    QString text = (rows.size() == 1 ? QStringLiteral("row ") : QStringLiteral("rows ")) +
                   names.join(QStringLiteral(", "));
    if (rows.size() > 10)
        text += QStringLiteral(" and %1 more").arg(rows.size() - 10);
    return text;
}

std::vector<float> axisOf(const Matrix& m) {
    const quint64 width = m->wavelengths();
    const float* values = m->calibration();
    if (width > 0 && !values)
        fail(QStringLiteral("Can not map the calibration of %1").arg(m->metaFileName()));
    return std::vector<float>(values, values + width);
}

}  // namespace

PlsRegressionNode::PlsRegressionNode(QObject* parent) : CommonNode(parent) {
    params.text("y", "Concentration columns", &current.y, "Cr;Ni")
        .describe(
            "Metadata columns of the known concentrations, separated by \";\" (one model for "
            "all: PLS2). Rows with a number in each train the model; rows with an empty cell "
            "are only predicted.");
    params.text("ranges", "Wavelength ranges", &current.ranges, "270.0:290.0;")
        .describe("Only these intervals of the spectra, \"start:end;\" in nm; empty: all.");
    params
        .choice("scaling", "Scaling", &current.scaling,
                {QString::fromLatin1(centreAndScale), QString::fromLatin1(centre)})
        .describe(
            "Centre each wavelength and concentration on its mean and divide by its standard "
            "deviation, or only centre (strong lines then weigh more).");
    params.integer("components", "Most components", &current.components, 1, 50)
        .describe("Cross-validation tests 1 up to this many components.");
    params.integer("folds", "Folds", &current.folds, 2, 100)
        .describe("Contiguous groups of the training rows, each predicted from the others.");
    params
        .choice("rule", "Choice", &current.rule,
                {QString::fromLatin1(oneStandardError), QString::fromLatin1(minimum)})
        .describe(
            "Fewest components whose cross-validated error is within one standard error of "
            "the smallest (less overfitting), or the smallest error.");
}

QVector<libsgraph::NodeBlock> PlsRegressionNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Training dataset",
             "Spectra with the known concentrations in their metadata.");
    addInput(block, "1inputApply(Matrix)", "Dataset to predict",
             "Optional: spectra on the same wavelength axis whose concentrations the model "
             "predicts.");
    addOutput(block, "2output(Matrix)", "Predictions",
              "The training table with \"<y> predicted\" and, for the trained rows, \"<y> cv\"; "
              "metadata \"pls\": RMSECV and its standard error per number of components, the "
              "number chosen.");
    addOutput(block, "2outputModel(Matrix)", "Model",
              "Regression coefficients (one spectrum per concentration, with \"intercept\") "
              "and VIP scores (last spectrum).");
    addOutput(block, "2outputApplied(Matrix)", "Applied predictions",
              "The second input's table with \"<y> predicted\".");
    return {block};
}

QStringList PlsRegressionNode::targets(const Parameters& p) {
    QStringList names;
    for (const QString& part : p.y.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            names.append(part.trimmed());
    return names;
}

QString PlsRegressionNode::cacheKey(const Parameters& p) {
    QJsonArray parts;
    for (const QString& name : targets(p))
        parts.append(name);
    QString ranges;
    for (const Range& range : mergeRanges(rangesFromText(p.ranges)))
        ranges += QString::number(range.start, 'g', 17) + QLatin1Char('-') +
                  QString::number(range.end, 'g', 17) + QLatin1Char(';');
    const QJsonArray key = {parts, ranges, p.scaling, p.components, p.folds, p.rule};
    return QStringLiteral("PlsRegressionNode:") +
           QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact));
}

void PlsRegressionNode::input(Matrix matrix) {
    training = matrix;
    if (!isConnected(QStringLiteral("1inputApply(Matrix)")) || !applied.isNull())
        start();
}

void PlsRegressionNode::inputApply(Matrix matrix) {
    applied = matrix;
    if (!training.isNull())
        start();
}

void PlsRegressionNode::start() {
    const Parameters p = current;
    const Matrix in = training;
    const Matrix other = applied;
    startWorker([this, p, in, other] {
        runWorker(QStringLiteral("Unknown error."), [&] {
            if (in.isNull())
                throw std::runtime_error("No input dataset.");
            QString key;
            try {
                key = cacheKey(p);
            } catch (const std::invalid_argument& error) {
                fail(QStringLiteral("\"ranges\": %1").arg(QString::fromUtf8(error.what())));
            }
            const QList<Matrix> results = matrixCache()->get(
                in, QVariantList{key + QStringLiteral(":table"), key + QStringLiteral(":model")},
                [&](QList<Matrix> outs) { compute(p, in, outs.value(0), outs.value(1)); });
            emit output(results.value(0));
            emit outputModel(results.value(1));
            if (!other.isNull()) {
                const Matrix predicted =
                    matrixCache()->get(QList<Matrix>{results.value(1), other},
                                       QStringLiteral("PlsRegressionNode:apply"),
                                       [&](Matrix out) { apply(results.value(1), other, out); });
                emit outputApplied(predicted);
            }
            setComputationProgress(1.0);
        });
    });
}

void PlsRegressionNode::compute(const Parameters& p, const Matrix& in, const Matrix& table,
                                const Matrix& model) {
    const QStringList names = targets(p);
    if (names.isEmpty())
        fail(QStringLiteral("\"y\": name at least one concentration column"));
    const QStringList columns = in->table()->columns();
    for (const QString& name : names)
        if (!columns.contains(name))
            fail(QStringLiteral("\"y\": the column \"%1\" is not in the dataset (its columns: %2)")
                     .arg(name, columns.join(QStringLiteral(", "))));
    const std::vector<float> axis = axisOf(in);
    std::vector<std::size_t> selected;
    const Ranges ranges = mergeRanges(rangesFromText(p.ranges));
    for (std::size_t j = 0; j < axis.size(); ++j) {
        bool inside = ranges.isEmpty();
        for (const Range& range : ranges)
            inside = inside || (axis[j] >= range.start && axis[j] <= range.end);
        if (inside)
            selected.push_back(j);
    }
    if (selected.empty())
        fail(QStringLiteral("\"ranges\": no wavelength of %1 lies in \"%2\"")
                 .arg(in->metaFileName(), p.ranges));

    // Known rows: a number in every concentration column; an empty cell: predicted only.
    const int rows = int(in->samples());
    const std::size_t m = std::size_t(names.size());
    std::vector<int> known;
    std::vector<double> y;
    for (const QString& name : names) {
        std::vector<int> bad;
        const int column = columns.indexOf(name);
        for (int r = 0; r < rows; ++r) {
            const QVariant cell = in->table()->value(r, column);
            bool ok = true;
            if (cell.isValid() && !cell.isNull() && !cell.toString().trimmed().isEmpty())
                cell.toString().trimmed().toDouble(&ok);
            if (!ok || cell.userType() == QMetaType::Bool)
                bad.push_back(r);
        }
        if (!bad.empty())
            fail(QStringLiteral("The concentration column \"%1\" holds values that are not "
                                "numbers in %2")
                     .arg(name, rowText(bad)));
    }
    for (int r = 0; r < rows; ++r) {
        std::vector<double> values;
        for (const QString& name : names) {
            const QVariant cell = in->table()->value(r, columns.indexOf(name));
            if (!cell.isValid() || cell.isNull() || cell.toString().trimmed().isEmpty())
                break;
            values.push_back(cell.toString().trimmed().toDouble());
        }
        if (values.size() == m) {
            known.push_back(r);
            y.insert(y.end(), values.begin(), values.end());
        }
    }
    if (int(known.size()) < std::max(p.folds, 3))
        fail(QStringLiteral("PLS needs at least %1 rows with all of %2 (for %3 folds), got %4")
                 .arg(std::max(p.folds, 3))
                 .arg(names.join(QStringLiteral(", ")))
                 .arg(p.folds)
                 .arg(known.size()));

    const std::size_t features = selected.size();
    std::vector<double> x(std::size_t(rows) * features);
    for (int r = 0; r < rows; ++r) {
        processEvents(false);
        const RowView view(in, quint64(r));
        for (std::size_t j = 0; j < features; ++j)
            x[std::size_t(r) * features + j] = view.values[selected[j]];
    }
    std::vector<double> trainX;
    trainX.reserve(known.size() * features);
    for (int r : known)
        trainX.insert(trainX.end(), x.begin() + std::ptrdiff_t(std::size_t(r) * features),
                      x.begin() + std::ptrdiff_t(std::size_t(r + 1) * features));

    kernels::PlsOptions options;
    options.scale = p.scaling == QLatin1String(centreAndScale);
    options.threads = rowThreads();
    options.components = std::min<int>(p.components, int(features));
    const kernels::PlsCrossValidation cv = kernels::crossValidatePls(
        trainX.data(), y.data(), known.size(), features, m, options, p.folds,
        p.rule == QLatin1String(minimum) ? kernels::ComponentRule::Minimum
                                         : kernels::ComponentRule::OneStandardError);
    setComputationProgress(0.8);
    options.components = cv.chosen;
    const kernels::PlsModel fit =
        kernels::fitPls(trainX.data(), y.data(), known.size(), features, m, options);
    const int used = fit.components;
    const std::vector<double> predicted =
        kernels::predictPls(fit, used, x.data(), std::size_t(rows));
    const std::vector<double> vip = kernels::plsVip(fit, used);

    QVariantList rmsecv, errors;
    for (std::size_t a = 0; a < cv.rmsecv.size(); ++a) {
        rmsecv.append(cv.rmsecv[a]);
        errors.append(cv.standardError[a]);
    }
    const QVariantMap figures{
        {"targets", names},          {"components", used},   {"rule", p.rule},
        {"folds", p.folds},          {"scaling", p.scaling}, {"trainingRows", int(known.size())},
        {"features", int(features)}, {"rmsecv", rmsecv},     {"rmsecvStandardError", errors},
        {"algorithm", "NIPALS"}};
    const QVariantMap lastOperation{{"node", "PlsRegressionNode"}, {"key", cacheKey(p)}};

    table->metadataValue("lastOperation") = lastOperation;
    mergeMetadata(table->metadata(), in->metadata());
    table->metadataValue("pls") = figures;
    table->setWavelengths(0);
    table->growSparse(quint64(rows));
    table->table()->assign(*in->table());
    for (std::size_t t = 0; t < m; ++t) {
        const QString column = names[int(t)] + QStringLiteral(" predicted");
        for (int r = 0; r < rows; ++r)
            table->cell(r, column) = predicted[std::size_t(r) * m + t];
    }
    for (std::size_t t = 0; t < m; ++t) {
        const QString column = names[int(t)] + QStringLiteral(" cv");
        table->table()->addColumn(column);
        for (std::size_t i = 0; i < known.size(); ++i)
            table->cell(known[i], column) = cv.predictions[i * m + t];
    }

    model->metadataValue("lastOperation") = lastOperation;
    mergeMetadata(model->metadata(), in->metadata());
    model->metadataValue("pls") = figures;
    model->setWavelengths(axis.size());
    model->setSamples(quint64(m + 1));
    std::copy(axis.begin(), axis.end(), model->calibration());
    const std::vector<double>& coefficients = fit.coefficients[std::size_t(used - 1)];
    for (std::size_t row = 0; row <= m; ++row) {
        float* values = model->mapRow(0, row);
        std::fill(values, values + axis.size(), 0.0f);
        for (std::size_t j = 0; j < features; ++j)
            values[selected[j]] = float(row < m ? coefficients[j * m + row] : vip[j]);
        model->unmap(values);
        model->cell(int(row), QStringLiteral("kind")) =
            row < m ? QStringLiteral("coefficients") : QStringLiteral("VIP");
        model->cell(int(row), QStringLiteral("target")) = row < m ? names[int(row)] : QString();
        model->cell(int(row), QStringLiteral("intercept")) =
            row < m ? QVariant(fit.intercepts[std::size_t(used - 1)][row]) : QVariant();
    }
}

void PlsRegressionNode::apply(const Matrix& model, const Matrix& in, const Matrix& out) {
    const std::vector<float> axis = axisOf(model);
    const std::vector<float> other = axisOf(in);
    if (axis.size() != other.size())
        fail(QStringLiteral("%1 has %2 wavelengths, the model's axis %3: a PLS model applies "
                            "only to spectra on its own axis")
                 .arg(in->metaFileName())
                 .arg(other.size())
                 .arg(axis.size()));
    for (std::size_t j = 0; j < axis.size(); ++j)
        if (std::abs(axis[j] - other[j]) > 1e-6f * std::max(1.0f, std::abs(axis[j])))
            fail(QStringLiteral("The wavelength %1 of %2 (sample %3) differs from the model's "
                                "%4 nm: a PLS model applies only to spectra on its own axis")
                     .arg(double(other[j]), 0, 'g', 9)
                     .arg(in->metaFileName())
                     .arg(j + 1)
                     .arg(double(axis[j]), 0, 'g', 9));
    const MetadataTable* modelTable = model->table();
    const QStringList modelColumns = modelTable->columns();
    QStringList names;
    std::vector<double> intercepts;
    std::vector<std::vector<float>> coefficients;
    for (int row = 0; row < int(model->samples()); ++row) {
        if (modelTable->value(row, modelColumns.indexOf(QStringLiteral("kind"))).toString() !=
            QLatin1String("coefficients"))
            continue;
        names.append(
            modelTable->value(row, modelColumns.indexOf(QStringLiteral("target"))).toString());
        intercepts.push_back(
            modelTable->value(row, modelColumns.indexOf(QStringLiteral("intercept"))).toDouble());
        const RowView view(model, quint64(row));
        coefficients.emplace_back(view.values, view.values + axis.size());
    }
    out->metadataValue("lastOperation") = QVariantMap{{"node", "PlsRegressionNode"}};
    mergeMetadata(out->metadata(), in->metadata());
    out->metadataValue("pls") = model->metadata().value(QStringLiteral("pls"));
    out->setWavelengths(0);
    out->growSparse(in->samples());
    out->table()->assign(*in->table());
    for (int t = 0; t < names.size(); ++t)
        out->table()->addColumn(names[t] + QStringLiteral(" predicted"));
    for (quint64 r = 0; r < in->samples(); ++r) {
        const RowView view(in, r);
        for (int t = 0; t < names.size(); ++t) {
            double sum = intercepts[std::size_t(t)];
            const std::vector<float>& b = coefficients[std::size_t(t)];
            for (std::size_t j = 0; j < axis.size(); ++j)
                sum += double(b[j]) * double(view.values[j]);
            out->cell(int(r), names[t] + QStringLiteral(" predicted")) = sum;
        }
    }
}
