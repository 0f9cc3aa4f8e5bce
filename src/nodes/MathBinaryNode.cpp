#include "nodes/MathBinaryNode.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "common/Runnable.h"
#include "common/ValueChecks.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/RowView.h"
#include "kernels/Arithmetic.h"
#include "nodes/KeyNumber.h"

namespace {

const QString rightSlot = QStringLiteral("1inputRight(Matrix)");

QVector<MathBinaryNode::Operation> buildOperations() {
    const QString names[] = {
        QStringLiteral("None (returns left)"),
        QStringLiteral("Absolute value (left)"),
        QStringLiteral("Square root ") + QChar(0x221A) + QStringLiteral("(left)"),
        QStringLiteral("Square (left)") + QChar(0x00B2),
        QStringLiteral("Add value (to left)"),
        QStringLiteral("Subtract value (from left)"),
        QStringLiteral("Multiply by value (left)"),
        QStringLiteral("Divide by value (left)"),
        QStringLiteral("Addition"),
        QStringLiteral("Subtraction"),
        QStringLiteral("Multiplication"),
        QStringLiteral("Division"),
    };
    QVector<MathBinaryNode::Operation> table;
    for (int id = 0; id < kernels::arithmeticCount; ++id)
        table.append({id, kernels::operandKind(kernels::Arithmetic(id)), names[id]});
    return table;
}

MathBinaryNode::Operation operationNamed(const QString& name) {
    for (const MathBinaryNode::Operation& operation : MathBinaryNode::operations())
        if (operation.name == name)
            return operation;
    return {0, 0, QStringLiteral("Nil")};
}

// The names of the operations, or of those of one kind.
QStringList operationNames(int kind = -1) {
    QStringList names;
    for (const MathBinaryNode::Operation& operation : MathBinaryNode::operations())
        if (kind < 0 || operation.kind == kind)
            names.append(operation.name);
    return names;
}

}  // namespace

const QVector<MathBinaryNode::Operation>& MathBinaryNode::operations() {
    static const QVector<Operation> table = buildOperations();
    return table;
}

QString MathBinaryNode::wholeDatasetUse() const {
    if (current.operation.kind != 2)
        return {};
    return QStringLiteral(
               "\"%1\" pairs the operands' spectra by position (the second "
               "operand's reused cyclically)")
        .arg(current.operation.name);
}

MathBinaryNode::MathBinaryNode(QObject* parent) : CommonNode(parent), copy(this) {
    forwardProgress(copy);

    params.label("Left hand side");
    params
        .custom(
            "op",
            [this] {
                return makeChoice("op", "Operation", current.operation.name, operationNames());
            },
            [this] { return QVariant(current.operation.name); },
            [this](const QVariant& value) { current.operation = operationNamed(value.toString()); })
        .reconfigures()
        .describe(
            "Left only, left and a value, or left and right sample by sample; an "
            "unknown name copies the left dataset.");
    params.real("numberInput", "Value", &current.value, 2, 0.0, DBL_MAX)
        .shownWhen("op", operationNames(1))
        .describe("The number v of the operation (in the unit of the intensities).");
    params.block();
    params.label("Right hand side").when([this] { return rightListed(); });
}

bool MathBinaryNode::rightListed() {
    return current.operation.kind == 2 || isConnected(rightSlot);
}

QVector<libsgraph::NodeBlock> MathBinaryNode::configuration() {
    // Left: its title, the operation and the value beside the left input; right: its title
    // beside the right input; then the output.
    QVector<libsgraph::NodeBlock> blocks = parameterBlocks();
    blocks.resize(3);  // the right block is empty while its title is hidden
    addInput(blocks[0], "1inputLeft(Matrix)", "First operand",
             "First operand of the mathematical operation.");
    if (rightListed())
        addInput(blocks[1], rightSlot, "Second operand",
                 "Second operand of the mathematical operation.");
    addOutput(blocks[2], "2output(Matrix)", "Output dataset",
              "A new dataset containing spectra with intensities calculated according to "
              "selected operation and inputs.");
    return blocks;
}

void MathBinaryNode::computationStarted() {
    CommonNode::computationStarted();
    left.reset();
    right.reset();
}

void MathBinaryNode::stopComputation() {
    CommonNode::stopComputation();
    copy.stop();
}

void MathBinaryNode::guessedInputFirstHeader(MatrixHeader header) {
    if (header.data() == guessedHeader.data())
        return;
    guessedHeader = header;
    updateGuessedOutput();
}

void MathBinaryNode::updateGuessedOutput() {
    emit guessedOutputHeader(guessedHeader);
}

void MathBinaryNode::inputLeft(Matrix matrix) {
    left = matrix;
    if (current.operation.kind != 2 || (!left.isNull() && !right.isNull()))
        compute();
}

void MathBinaryNode::inputRight(Matrix matrix) {
    right = matrix;
    if (current.operation.kind == 2 && !left.isNull() && !right.isNull())
        compute();
}

QString MathBinaryNode::cacheKey(const Parameters& p, const Matrix& left) {
    QString key = QStringLiteral("MathBinaryNode:") + p.operation.name;
    if (p.operation.kind == 1)
        key += keyNumber(p.value, 'g', 6);
    else if (p.operation.kind == 2 && !left.isNull())
        key += QStringLiteral(":left=") + left->metaFileName();
    return key;
}

void MathBinaryNode::compute() {
    if (!processEvents(true))
        return;
    const Parameters p = current;
    const Matrix l = left;
    const Matrix r = p.operation.kind == 2 ? right : Matrix();
    const QList<Matrix> inputs = p.operation.kind == 2 ? QList<Matrix>{l, r} : QList<Matrix>{l};
    runCached(
        inputs, cacheKey(p, l), [this, p, l, r](Matrix out) { compute(p, l, r, out); },
        [this](Matrix result) { emit output(result); },
        QStringLiteral("Unknown error in MathBinaryNode"));
}

void MathBinaryNode::copyData(const Matrix& in, const Matrix& out, quint8 options) {
    std::lock_guard<std::mutex> lock(copyMutex);
    processEvents(false);
    copy.setSource(in);
    copy.setDestination(out);
    copy.setOptions(options);
    ScopeDestroyTrigger release([this] {
        copy.setSource(Matrix());
        copy.setDestination(Matrix());
    });
    copy.start();
    processEvents(false);  // a stop that came before the copy started
}

void MathBinaryNode::compute(const Parameters& p, const Matrix& left, const Matrix& right,
                             const Matrix& out) {
    QVariantMap record{{"node", "MathBinaryNode"}, {"operation", p.operation.name}};
    if (p.operation.kind == 1)
        record.insert("value", p.value);
    out->metadataValue("lastOperation") = record;
    const auto operation = kernels::Arithmetic(p.operation.id);
    const quint64 width = left->wavelengths();
    constexpr quint8 structure = MatrixCopy::WavelengthCount | MatrixCopy::SpectrumCount |
                                 MatrixCopy::GlobalMetadata | MatrixCopy::Calibration |
                                 MatrixCopy::MetadataTable;

    if (p.operation.kind != 2) {
        copyData(left, out, structure);
        if (p.operation.id == 0) {
            copyData(left, out, MatrixCopy::Data);
            return;
        }
        if (width == 0)
            return;
        const double value = p.value;
        transformRows(left, out, [operation, value, width] {
            return RowKernel{[=](const float* x, float* y) {
                if (kernels::operandKind(operation) == 0)
                    kernels::applyToLeft(operation, x, y, width);
                else
                    kernels::applyWithValue(operation, x, value, y, width);
            }};
        });
        return;
    }

    if (width != right->wavelengths())
        throw std::logic_error("Subtrahend and minuend has different number of wavelengths.");
    if (width > 0) {
        const float* l = left->calibration();
        const float* r = right->calibration();
        if (!l || !r)
            throw std::runtime_error("Can not map the calibration of " +
                                     (l ? right : left)->metaFileName().toStdString());
        for (quint64 i = 0; i < width; ++i)
            if (std::fabs(l[i] - r[i]) > 1e-08)
                throw std::runtime_error("Calibration point (wavelength) " + std::to_string(i) +
                                         " is not the same.");
    }
    const quint64 rightRows = right->samples();
    // The right rows are reused cyclically (row r mod rightRows), which needs at least one.
    if (rightRows == 0 && left->samples() > 0)
        throw libsgraph::ErrorException(
            QStringLiteral("The second operand %1 has no spectra to combine with the %2 "
                           "spectra of the first operand.")
                .arg(right->metaFileName())
                .arg(left->samples()));
    copyData(left, out, structure);
    if (width == 0)
        return;
    valuechecks::NonFiniteTally tally;
    forEachRowInParallel(
        left->samples(),
        [&](quint64 row) {
            const RowView x(left, row);
            const RowView z(right, row % rightRows);
            const RowView y(out, row);
            kernels::applyWithRight(operation, x.values, z.values, y.values, width);
            tally.samples(row, y.values, x.values, width, z.values);
        },
        width * sizeof(float));
    warnNonFinite(tally, out);
}

QStringList MathBinaryNode::parameterWarnings() const {
    if (current.operation.id == int(kernels::Arithmetic::DivideByValue) &&
        float(current.value) == 0.0f)
        return {QStringLiteral("\"%1\" with the value %2 divides by zero: every sample becomes "
                               "infinite (NaN where it is 0).")
                    .arg(current.operation.name)
                    .arg(current.value)};
    return {};
}
