#include "analysis/PcaNode.h"

#include <algorithm>
#include <stdexcept>

#include "data/DataFile.h"
#include "data/RowView.h"

PcaNode::PcaNode(QObject* parent) : CommonNode(parent) {
    params.integer("components", "Components", &current.components, 1, 100)
        .describe("Number of principal components kept (at most the spectra less one).");
    params
        .choice("method", "Method", &current.method,
                {QString::fromLatin1(automatic), QString::fromLatin1(exact),
                 QString::fromLatin1(randomized)})
        .reconfigures()
        .describe(
            "Exact: the singular value decomposition of the whole centred matrix (in memory). "
            "Randomized: a few passes over the spectra, block by block, for datasets larger "
            "than memory. Automatic: exact up to 4194304 values (spectra x samples), "
            "randomized beyond.");
    params.integer("iterations", "Power iterations", &current.iterations, 0, 30)
        .shownUnless("method", {QString::fromLatin1(exact)})
        .describe(
            "Of the randomized method: each takes two passes over the spectra and sharpens "
            "components whose variances lie close together.");
}

QVector<libsgraph::NodeBlock> PcaNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset", "Spectra on one wavelength axis.");
    addOutput(block, "2output(Matrix)", "Scores",
              "The input's table without spectral axis, with the scores PC1 .. PCk; global "
              "metadata \"pca\": method, explained variances and their shares.");
    addOutput(block, "2outputLoadings(Matrix)", "Loadings",
              "One spectrum per component (unit length, its largest value positive) with "
              "\"component\", \"explainedVariance\" and \"explainedVarianceRatio\".");
    return {block};
}

void PcaNode::guessedInputHeader(MatrixHeader header) {
    guessedHeader = header;
    updateGuessedOutput();
}

void PcaNode::updateGuessedOutput() {
    MatrixHeader header = guessedHeader.isNull() ? makeHeader() : cloneHeader(guessedHeader);
    for (int c = 1; c <= current.components; ++c)
        header->table.addColumn(QStringLiteral("PC%1").arg(c));
    emit guessedOutputHeader(header);
}

QString PcaNode::cacheKey(const Parameters& p) {
    return QStringLiteral("PcaNode:%1:%2:%3")
        .arg(p.components)
        .arg(p.method)
        .arg(p.method == QLatin1String(exact) ? 0 : p.iterations);
}

void PcaNode::input(Matrix matrix) {
    const Parameters p = current;
    const QString key = cacheKey(p);
    startWorker([this, p, matrix, key] {
        runWorker(QStringLiteral("Unknown error."), [&] {
            if (matrix.isNull())
                throw std::runtime_error("No input dataset.");
            const QList<Matrix> results = matrixCache()->get(
                matrix,
                QVariantList{key + QStringLiteral(":scores"), key + QStringLiteral(":loadings")},
                [&](QList<Matrix> outs) { compute(p, matrix, outs.value(0), outs.value(1)); });
            setComputationProgress(1.0);
            emit output(results.value(0));
            emit outputLoadings(results.value(1));
        });
    });
}

void PcaNode::compute(const Parameters& p, const Matrix& in, const Matrix& scores,
                      const Matrix& loadings) {
    const quint64 width = in->wavelengths();
    const quint64 rows = in->samples();
    if (rows < 2 || width < 1)
        throw std::runtime_error(QStringLiteral("Principal components need at least 2 spectra "
                                                "with samples; %1 has %2 spectra of %3 samples")
                                     .arg(in->metaFileName())
                                     .arg(rows)
                                     .arg(width)
                                     .toStdString());
    kernels::PcaOptions options;
    options.components = p.components;
    options.method = p.method == QLatin1String(exact)        ? kernels::PcaMethod::Exact
                     : p.method == QLatin1String(randomized) ? kernels::PcaMethod::Randomized
                                                             : kernels::PcaMethod::Automatic;
    options.powerIterations = p.iterations;
    options.exactLimit = exactLimit;
    options.threads = rowThreads();
    options.progress = [this](double share) {
        processEvents(false);  // a stop ends the analysis here
        setComputationProgress(0.95 * share);
    };
    const kernels::PcaResult result = kernels::principalComponents(
        rows, width,
        [&in, width](std::size_t first, std::size_t count, float* out) {
            for (std::size_t r = 0; r < count; ++r) {
                const RowView view(in, first + r);
                std::copy(view.values, view.values + width, out + r * width);
            }
        },
        options);

    const int k = result.components;
    QVariantList variance, ratio;
    for (int c = 0; c < k; ++c) {
        variance.append(result.explainedVariance[std::size_t(c)]);
        ratio.append(result.explainedVarianceRatio[std::size_t(c)]);
    }
    const QString method = result.randomized
                               ? QStringLiteral(
                                     "randomized (%1 power iterations, %2 passes over "
                                     "the spectra)")
                                     .arg(p.iterations)
                                     .arg(result.passes)
                               : QStringLiteral("exact (singular value decomposition in memory)");
    const QVariantMap figures{{"method", method},
                              {"randomized", result.randomized},
                              {"components", k},
                              {"explainedVariance", variance},
                              {"explainedVarianceRatio", ratio},
                              {"totalVariance", result.totalVariance}};
    const QVariantMap lastOperation{{"node", "PcaNode"}, {"key", cacheKey(p)}};

    scores->metadataValue("lastOperation") = lastOperation;
    mergeMetadata(scores->metadata(), in->metadata());
    scores->metadataValue("pca") = figures;
    scores->setWavelengths(0);
    scores->growSparse(rows);
    scores->table()->assign(*in->table());
    for (int c = 0; c < k; ++c) {
        const QString column = QStringLiteral("PC%1").arg(c + 1);
        for (quint64 r = 0; r < rows; ++r)
            scores->cell(int(r), column) = result.scores[r * std::size_t(k) + std::size_t(c)];
    }

    loadings->metadataValue("lastOperation") = lastOperation;
    mergeMetadata(loadings->metadata(), in->metadata());
    loadings->metadataValue("pca") = figures;
    loadings->setWavelengths(width);
    loadings->setSamples(quint64(k));
    const float* from = in->calibration();
    float* to = loadings->calibration();
    if (!from || !to)
        throw std::runtime_error("Can not map the calibration of " +
                                 in->metaFileName().toStdString());
    std::copy(from, from + width, to);
    for (int c = 0; c < k; ++c) {
        float* row = loadings->mapRow(0, quint64(c));
        const double* loading = result.loadings.data() + std::size_t(c) * width;
        std::transform(loading, loading + width, row, [](double v) { return float(v); });
        loadings->unmap(row);
        loadings->cell(c, QStringLiteral("component")) = c + 1;
        loadings->cell(c, QStringLiteral("explainedVariance")) = variance[c];
        loadings->cell(c, QStringLiteral("explainedVarianceRatio")) = ratio[c];
    }
    setComputationProgress(1.0);
}
