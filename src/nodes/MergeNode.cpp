#include "nodes/MergeNode.h"

#include <cstring>

#include "data/DataFile.h"
#include "core/Exceptions.h"

MergeNode::MergeNode(QObject* parent) : CommonNode(parent) {}

void MergeNode::computationStarted() {
    CommonNode::computationStarted();
    // Each run waits for two fresh datasets.
    inputFirst.reset();
    inputSecond.reset();
}

void MergeNode::input1(Matrix matrix) {
    inputFirst = matrix;
    startWhenReady();
}

void MergeNode::input2(Matrix matrix) {
    inputSecond = matrix;
    startWhenReady();
}

void MergeNode::guessedInput1Header(MatrixHeader header) {
    header1 = header;
    updateGuessedOutput();
}

void MergeNode::guessedInput2Header(MatrixHeader header) {
    header2 = header;
    updateGuessedOutput();
}

void MergeNode::updateGuessedOutput() {
    if (header1.isNull()) {
        emit guessedOutputHeader(header2);
        return;
    }
    if (header2.isNull()) {
        emit guessedOutputHeader(header1);
        return;
    }
    MatrixHeader merged = cloneHeader(header1);
    mergeMetadata(merged->metadata, header2->metadata);
    for (const QString& column : header2->table.columns())
        merged->table.addColumn(column);
    emit guessedOutputHeader(merged);
}

void MergeNode::startWhenReady() {
    if (inputFirst.isNull() || inputSecond.isNull())
        return;
    const Matrix first = inputFirst, second = inputSecond;
    runCached(
        {first, second}, QStringLiteral("MergeNode"),
        [this, first, second](Matrix out) { merge({first, second}, out, this); },
        [this](Matrix result) { emit output(result); },
        QStringLiteral("Unknown error in MergeNode"));
}

void MergeNode::merge(const QList<Matrix>& inputs, Matrix out, CommonNode* node) {
    if (inputs.isEmpty())
        return;
    // The datasets as received, not opened again by name: a data link to some rows of a
    // dataset is named by its link file, which is no dataset of its own.
    QStringList files;
    for (const Matrix& input : inputs)
        files.append(input->metaFileName());
    const QVariantMap lastOperation{{"node", "MergeNode"}, {"files", QVariant(files)}};
    out->metadataValue("lastOperation") = lastOperation;

    const quint64 width = inputs.first()->wavelengths();
    for (const Matrix& input : qAsConst(inputs))
        if (input->wavelengths() != width)
            throw libsgraph::ErrorException(
                QStringLiteral("Matrix does not have the same number of values in row"));
    const float* calibration = inputs.first()->calibration();
    quint64 total = 0;
    for (const Matrix& input : qAsConst(inputs)) {
        const float* other = input->calibration();
        if (width &&
            (!calibration || !other || std::memcmp(other, calibration, width * sizeof(float)) != 0))
            throw libsgraph::ErrorException(QStringLiteral("Matrix calibration is different"));
        total += input->samples();
    }
    out->setWavelengths(width);
    if (width)
        std::memcpy(out->calibration(), calibration, width * sizeof(float));
    out->setSamples(total);

    quint64 offset = 0;
    for (const Matrix& input : qAsConst(inputs)) {
        const QStringList columns = input->table()->columns();
        for (quint64 r = 0; r < input->samples(); ++r) {
            if (node)
                node->processEvents();
            float* from = input->mapRow(0, r, width);
            float* to = out->mapRow(0, offset + r, width);
            std::memcpy(to, from, width * sizeof(float));
            for (int c = 0; c < columns.size(); ++c)
                out->cell(int(offset + r), columns[c]) = input->table()->value(int(r), c);
            input->unmap(from);
            out->unmap(to);
            if (node)
                node->setComputationProgress(double(offset + r) / double(total));
        }
        offset += input->samples();
    }

    // Global values shared by every input; the output's own bookkeeping stays its own.
    const QVariantMap& firstMetadata = inputs.first()->metadata();
    for (auto it = firstMetadata.cbegin(); it != firstMetadata.cend(); ++it) {
        if (it.key() == QLatin1String("lastOperation") || it.key() == QLatin1String("cached"))
            continue;
        bool shared = true;
        for (const Matrix& input : qAsConst(inputs))
            if (!input->metadata().contains(it.key()) ||
                input->metadata().value(it.key()) != it.value())
                shared = false;
        if (shared)
            out->metadataValue(it.key()) = it.value();
    }
    // The cache writes the metadata when it records the result.
    if (node)
        node->setComputationProgress(1.0);
}
