#include "analysis/JoinSpectrometersNode.h"

#include <QHash>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "data/DataFile.h"
#include "data/MetadataTable.h"
#include "data/RowView.h"
#include "data/WavelengthMedium.h"
#include "kernels/AxisJoin.h"

namespace {
std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}
}  // namespace

JoinSpectrometersNode::JoinSpectrometersNode(QObject* parent) : TransformNode(parent) {
    params.integer("inputs", "Spectrometers", &current.inputs, 2, 3)
        .reconfigures()
        .describe("How many datasets are joined (the third input is used with 3).");
    params.text("key", "Pairing column", &current.key, "row order")
        .describe(
            "The metadata column whose values tie the rows of one shot together (the lab "
            "files' time stamp \"label 2\"); empty: rows are paired by their order.");
}

QVector<libsgraph::NodeBlock> JoinSpectrometersNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1inputFirst(Matrix)", "First spectrometer",
             "Its rows give the output's order and first metadata columns.");
    addInput(block, "1inputSecond(Matrix)", "Second spectrometer",
             "Spectra of the same shots in another wavelength range.");
    if (current.inputs >= 3)
        addInput(block, "1inputThird(Matrix)", "Third spectrometer",
                 "Spectra of the same shots in a third wavelength range.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "One spectrum per shot over the joined, ascending wavelength axis.");
    return {block};
}

void JoinSpectrometersNode::computationStarted() {
    CommonNode::computationStarted();
    for (Matrix& m : received)
        m.reset();
}

MatrixHeader JoinSpectrometersNode::outputHeader(const MatrixHeader& input) const {
    return input.isNull() ? makeHeader() : cloneHeader(input);
}

void JoinSpectrometersNode::inputFirst(Matrix matrix) {
    received[0] = matrix;
    tryRun();
}

void JoinSpectrometersNode::inputSecond(Matrix matrix) {
    received[1] = matrix;
    tryRun();
}

void JoinSpectrometersNode::inputThird(Matrix matrix) {
    received[2] = matrix;
    tryRun();
}

QString JoinSpectrometersNode::cacheKey(const Parameters& p, const QList<Matrix>& inputs) {
    // The cache compares its sources as a set: the order of the inputs goes into the key.
    QString key = QStringLiteral("JoinSpectrometers:%1:").arg(p.inputs) + p.key;
    for (const Matrix& m : inputs)
        key += QLatin1Char('|') + (m.isNull() ? QString() : m->metaFileName());
    return key;
}

void JoinSpectrometersNode::tryRun() {
    QList<Matrix> inputs;
    for (int i = 0; i < current.inputs; ++i) {
        if (received[i].isNull())
            return;
        inputs << received[i];
    }
    const Parameters p = current;
    runCached(
        inputs, cacheKey(p, inputs), [this, p, inputs](Matrix out) { compute(p, inputs, out); },
        [this](Matrix result) { emit output(result); },
        QStringLiteral("Unknown error in JoinSpectrometersNode"));
}

void JoinSpectrometersNode::compute(const Parameters& p, const QList<Matrix>& inputs,
                                    const Matrix& out) {
    const int count = inputs.size();
    const Matrix& first = inputs[0];
    const quint64 rows = first->samples();
    const auto name = [&](int i) { return inputs[i]->metaFileName(); };

    // Same medium everywhere: joining air and vacuum axes would mix scales in one spectrum.
    const kernels::WavelengthMedium medium =
        wavelengthMedium::ofDataset(first->metadata(), name(0));
    for (int i = 1; i < count; ++i)
        if (wavelengthMedium::ofDataset(inputs[i]->metadata(), name(i)) != medium)
            throw failure(QStringLiteral("%1 is on the %2 scale, %3 on the %4 scale; convert one "
                                         "with the Wavelength scale node")
                              .arg(name(0), wavelengthMedium::text(medium), name(i),
                                   wavelengthMedium::text(wavelengthMedium::ofDataset(
                                       inputs[i]->metadata(), name(i)))));

    // rowOf[i][r]: the row of input i that joins row r of the first.
    std::vector<std::vector<quint64>> rowOf(count, std::vector<quint64>(rows));
    for (int i = 0; i < count; ++i)
        if (inputs[i]->samples() != rows)
            throw failure(QStringLiteral("%1 has %2 spectra, %3 has %4: every spectrometer needs "
                                         "one spectrum per shot")
                              .arg(name(0))
                              .arg(rows)
                              .arg(name(i))
                              .arg(inputs[i]->samples()));
    for (int i = 0; i < count; ++i) {
        if (p.key.isEmpty()) {
            for (quint64 r = 0; r < rows; ++r)
                rowOf[i][r] = r;
            continue;
        }
        const MetadataTable& table = *inputs[i]->table();
        const int column = table.columns().indexOf(p.key);
        if (column < 0)
            throw failure(QStringLiteral("%1 has no metadata column \"%2\"").arg(name(i), p.key));
        QHash<QString, quint64> rowByKey;
        for (quint64 r = 0; r < rows; ++r) {
            const QString value = MetadataTable::displayText(table.value(int(r), column));
            if (rowByKey.contains(value))
                throw failure(QStringLiteral("%1: the \"%2\" value \"%3\" is in rows %4 and %5")
                                  .arg(name(i), p.key, value)
                                  .arg(rowByKey.value(value) + 1)
                                  .arg(r + 1));
            rowByKey.insert(value, r);
        }
        const MetadataTable& firstTable = *first->table();
        const int firstColumn = firstTable.columns().indexOf(p.key);
        for (quint64 r = 0; r < rows; ++r) {
            const QString value = MetadataTable::displayText(firstTable.value(int(r), firstColumn));
            const auto found = rowByKey.constFind(value);
            if (found == rowByKey.constEnd())
                throw failure(QStringLiteral("%1: no row with \"%2\" = \"%3\" (row %4 of %5)")
                                  .arg(name(i), p.key, value)
                                  .arg(r + 1)
                                  .arg(name(0)));
            rowOf[i][r] = found.value();
        }
    }

    std::vector<std::vector<float>> axes(count);
    std::vector<kernels::AxisSpan> spans;
    for (int i = 0; i < count; ++i) {
        const quint64 width = inputs[i]->wavelengths();
        const float* calibration = width > 0 ? inputs[i]->calibration() : nullptr;
        if (width > 0 && !calibration)
            throw failure(QStringLiteral("Can not map the calibration of %1").arg(name(i)));
        axes[i].assign(calibration, calibration + width);
        if (!std::is_sorted(axes[i].begin(), axes[i].end(), std::less_equal<float>()))
            throw failure(QStringLiteral("%1: the wavelength axis is not ascending (sort it on "
                                         "import with --sort)")
                              .arg(name(i)));
        spans.push_back({axes[i].data(), axes[i].size()});
    }
    const std::vector<kernels::AxisSegment> segments = kernels::joinAxes(spans);
    quint64 width = 0;
    for (const kernels::AxisSegment& s : segments)
        width += s.count;

    out->setWavelengths(width);
    out->setSamples(rows);
    for (int i = 0; i < count; ++i)  // the first input's value wins
        mergeMetadata(out->metadata(), inputs[i]->metadata());
    out->metadataValue("lastOperation") =
        QVariantMap{{"node", "JoinSpectrometersNode"}, {"key", p.key}};
    if (width > 0) {
        float* calibration = out->calibration();
        for (const kernels::AxisSegment& s : segments)
            calibration = std::copy_n(axes[s.input].data() + s.first, s.count, calibration);
    }
    out->table()->assign(*first->table());
    for (int i = 1; i < count; ++i) {
        const MetadataTable& table = *inputs[i]->table();
        const QStringList columns = table.columns();
        for (int c = 0; c < columns.size(); ++c) {
            if (out->table()->hasColumn(columns[c]))
                continue;
            for (quint64 r = 0; r < rows; ++r)
                out->cell(int(r), columns[c]) = table.value(int(rowOf[i][r]), c);
        }
    }
    forEachRowInParallel(
        rows,
        [&](quint64 r) {
            const RowView y(out, r);
            float* to = y.values;
            for (const kernels::AxisSegment& s : segments) {
                const RowView x(inputs[int(s.input)], rowOf[s.input][r]);
                to = std::copy_n(x.values + s.first, s.count, to);
            }
        },
        width * sizeof(float));
}
