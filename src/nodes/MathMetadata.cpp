#include "nodes/MathMetadata.h"

#include <QJSEngine>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>

#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/MatrixCopy.h"
#include "data/TextQuoting.h"
#include "editor/FormulaEditorEntry.h"
#include "nodes/JSMatrix.h"
#include "widgets/OnDemand.h"

namespace {

const QString unknownText = QStringLiteral("Unknown error in MathMetadata");

// Runs the formula over one block of spectra inside the engine. Built once per run
// from the formula's function F, the column names and `make` (which builds the
// spectrum object of offset k from the block's columns). Returns {failed: -1, changes}
// or {failed: k, error} for the first spectrum whose call threw (any thrown value, not
// only errors). A changed value is one the formula assigned that is not identical to
// the stored one; objects (lists, maps) always count as changed, since they may have
// been altered in place.
const char* const driverSource = R"((function (F, names, make) {
    var index = Object.create(null);
    for (var c = 0; c < names.length; ++c)
        index[names[c]] = c;
    return function (kinds, data, first, n) {
        var cols = new Array(kinds.length);
        for (var c = 0; c < kinds.length; ++c)
            cols[c] = kinds[c] === 1 ? new Float64Array(data[c]) : data[c];
        var changes = Object.create(null);
        var keys = [];
        for (var k = 0; k < n; ++k) {
            var result;
            try {
                result = F(make(cols, k), first + k + 1);
            } catch (e) {
                return {failed: k, error: e};
            }
            if (typeof result !== 'object' || result === null || Array.isArray(result))
                continue;
            var own = Object.keys(result);
            for (var j = 0; j < own.length; ++j) {
                var key = own[j];
                var value = result[key];
                var column = index[key];
                if (column !== undefined && value === cols[column][k] &&
                    (typeof value !== 'object' || value === null))
                    continue;
                var change = changes[key];
                if (change === undefined) {
                    change = changes[key] = {at: [], values: [], numeric: true};
                    keys.push(key);
                }
                change.at.push(k);
                change.values.push(value);
                if (typeof value !== 'number')
                    change.numeric = false;
            }
        }
        var out = new Array(keys.length);
        for (var i = 0; i < keys.length; ++i) {
            var ch = changes[keys[i]];
            out[i] = {key: keys[i], at: new Int32Array(ch.at).buffer, numeric: ch.numeric,
                      values: ch.numeric ? new Float64Array(ch.values).buffer : ch.values};
        }
        return {failed: -1, changes: out};
    };
}))";

// The spectrum-object builder for these columns: an object literal with fixed keys is
// far faster in the engine than assigning computed names. Names come from data files,
// so each is written as an encoded string; "__proto__" in a literal would set the
// prototype instead of a property, so it is defined explicitly.
QString makerSource(const QStringList& names) {
    QString literal;
    QString special;
    for (int c = 0; c < names.size(); ++c) {
        const QString value = QStringLiteral("c[%1][k]").arg(c);
        if (names[c] == QLatin1String("__proto__")) {
            special += QStringLiteral(
                           "Object.defineProperty(o, \"__proto__\", {value: %1, "
                           "writable: true, enumerable: true, configurable: true});")
                           .arg(value);
            continue;
        }
        if (!literal.isEmpty())
            literal += QLatin1Char(',');
        literal += scriptString(names[c]) + QLatin1Char(':') + value;
    }
    return QStringLiteral("(function (c, k) { var o = {%1}; %2 return o; })").arg(literal, special);
}

QString errorText(const QJSValue& value) {
    return value.toString();
}

}  // namespace

// Registers a run's engine and copy so that stopComputation reaches them.
class MathMetadata::ActiveRun {
public:
    ActiveRun(MathMetadata* node, QJSEngine* engine, AlgorithmOperation* operation)
        : node(node), engine(engine), operation(operation) {
        std::lock_guard<std::mutex> lock(node->activeLock);
        if (engine)
            node->activeEngines.insert(engine);
        if (operation)
            node->activeOperations.insert(operation);
    }
    ~ActiveRun() {
        std::lock_guard<std::mutex> lock(node->activeLock);
        node->activeEngines.remove(engine);
        node->activeOperations.remove(operation);
    }
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;

private:
    MathMetadata* node;
    QJSEngine* engine;
    AlgorithmOperation* operation;
};

MathMetadata::MathMetadata(QObject* parent) : CommonNode(parent) {
    params
        .custom(
            "formula", [this] { return makeHidden("formula", currentFormula); },
            [this] { return QVariant(currentFormula); },
            [this](const QVariant& value) { currentFormula = value.toString(); })
        .describe(
            "Script body run once per spectrum as f(spectra, iterator): read columns as "
            "spectra.name, assign spectra.name to create or overwrite a column; "
            "iterator counts spectra from 1.");
    params.custom(
        "editor", [] { return makeButton("editor", "Open editor"); }, [] { return QVariant(); },
        [](const QVariant&) {});
}

QVector<libsgraph::NodeBlock> MathMetadata::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset, whose metadata will be used for calculation of new columns and values.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Dataset with new columns according to equations and expressions set in node.");
    return {block};
}

void MathMetadata::valueChanged(QString key, QVariant value) {
    if (key == QLatin1String("editor")) {
        openEditor();
        return;
    }
    CommonNode::valueChanged(key, value);
}

void MathMetadata::openEditor() {
    QString problem;
    const auto edit = reinterpret_cast<EditFormulaFunction>(
        onDemandFunction(QStringLiteral("sgraph-editor"), editFormulaSymbol, &problem));
    if (!edit) {
        QMessageBox::warning(mainWindow(), QStringLiteral("Formula editor"),
                             "The formula editor can not be opened: " + problem);
        return;
    }
    const QString text = edit(guessedHeader, lastInput, currentFormula, lastError());
    if (text != currentFormula)
        valueChanged(QStringLiteral("formula"), text);
}

void MathMetadata::guessedInputHeader(MatrixHeader header) {
    if (header.data() == guessedHeader.data())
        return;
    guessedHeader = header;
    updateGuessedOutput();
}

void MathMetadata::updateGuessedOutput() {
    // The columns a formula creates are only known once it has run.
    emit guessedOutputHeader(cloneHeader(guessedHeader));
}

void MathMetadata::stopComputation() {
    CommonNode::stopComputation();
    std::lock_guard<std::mutex> lock(activeLock);
    for (QJSEngine* engine : qAsConst(activeEngines))
        engine->setInterrupted(true);
    for (AlgorithmOperation* operation : qAsConst(activeOperations))
        operation->stop();
}

QString MathMetadata::lastError() const {
    std::lock_guard<std::mutex> lock(errorLock);
    return lastErrorText;
}

void MathMetadata::setLastError(const QString& text) {
    std::lock_guard<std::mutex> lock(errorLock);
    lastErrorText = text;
}

QString MathMetadata::cacheKey(const QString& formula) {
    return QStringLiteral("MathMetadata:") + formula;
}

QString MathMetadata::wholeDatasetUse() const {
    static const QRegularExpression names(QStringLiteral("\\b(iterator|matrix)\\b"));
    const QRegularExpressionMatch match = names.match(currentFormula);
    if (!match.hasMatch())
        return {};
    return QStringLiteral("the formula uses \"%1\", which depends on the whole dataset")
        .arg(match.captured(1));
}

void MathMetadata::input(Matrix matrix) {
    lastInput = matrix;
    const QString formula = currentFormula;
    runCached(
        {matrix}, cacheKey(formula),
        [this, formula, matrix](Matrix out) { compute(formula, matrix, out); },
        [this](Matrix result) { emit output(result); }, unknownText);
}

void MathMetadata::compute(const QString& formula, const Matrix& in, const Matrix& out) {
    {
        // A copy of its own per run: two runs of this node may overlap.
        MatrixCopy copy(in, out, MatrixCopy::All);
        ActiveRun active(this, nullptr, &copy);
        QObject::connect(
            &copy, &AlgorithmOperation::progressChanged, &copy,
            [this](double p) { setComputationProgress(p * 0.3); }, Qt::DirectConnection);
        processEvents(false);
        try {
            copy.start();
        } catch (const AlgorithmOperationStopped&) {
            throw ComputationAborted();
        }
    }
    out->metadataValue(QStringLiteral("lastOperation")) =
        QVariantMap{{"node", "MathMetadata"}, {"formula", formula}};
    runFormula(formula, out, 0.3, 0.68);
}

void MathMetadata::runFormula(const QString& formula, const Matrix& dataset, double progressFrom,
                              double progressSpan) {
    QJSEngine engine;
    ActiveRun active(this, &engine, nullptr);
    // A stop that came before the engine was registered is seen here.
    processEvents(false);

    auto* matrix = new JSMatrix(&engine, dataset, &engine);
    engine.globalObject().setProperty(QStringLiteral("matrix"), engine.newQObject(matrix));

    // The parentheses make the function an expression (a bare one does not parse); the
    // line break ends a trailing // comment of the formula. Formula line N is line N.
    const QJSValue function = engine.evaluate(QStringLiteral("(function(spectra, iterator){") +
                                                  formula + QStringLiteral("\n; return spectra;})"),
                                              QString(), 1);
    if (function.isError()) {
        processEvents(false);
        throw libsgraph::ErrorException(
            function.property(QStringLiteral("name")).toString() + QStringLiteral(" at line ") +
            function.property(QStringLiteral("lineNumber")).toString() + QStringLiteral(": ") +
            function.property(QStringLiteral("message")).toString());
    }
    if (!function.isCallable())
        throw libsgraph::ErrorException(
            QStringLiteral("The formula does not form the body of a function."));
    setLastError(QString());

    const QStringList names = matrix->columnNames();
    const QJSValue maker = engine.evaluate(makerSource(names));
    QJSValue driver = engine.evaluate(QString::fromLatin1(driverSource))
                          .call({function, engine.toScriptValue(names), maker});
    if (maker.isError() || driver.isError()) {
        processEvents(false);  // an engine interrupted by a stop fails here too
        throw libsgraph::ErrorException(QStringLiteral("Can not prepare the formula: ") +
                                        errorText(maker.isError() ? maker : driver));
    }

    const int rows = int(dataset->samples());
    for (int first = 0; first < rows; first += blockSize) {
        processEvents(false);
        const int count = std::min(blockSize, rows - first);
        const JSMatrix::Block block = matrix->block(first, count);
        const QJSValue result = driver.call({block.kinds, block.data, first, count});
        if (result.isError()) {
            // An interrupted engine ends the call with an error nobody can catch.
            processEvents(false);
            throw libsgraph::ErrorException(errorText(result));
        }
        const int failed = result.property(QStringLiteral("failed")).toInt();
        if (failed >= 0) {
            // A stop interrupts the engine, and the driver sees that as a failing spectrum.
            processEvents(false);
            const QJSValue error = result.property(QStringLiteral("error"));
            if (error.isError())
                setLastError(error.property(QStringLiteral("name")).toString() +
                             QStringLiteral(" at line ") +
                             error.property(QStringLiteral("lineNumber")).toString() +
                             QStringLiteral(": ") +
                             error.property(QStringLiteral("message")).toString());
            else  // a thrown value that is not an error has no name or line
                setLastError(QStringLiteral("Uncaught exception at spectrum ") +
                             QString::number(first + failed + 1) + QStringLiteral(": ") +
                             errorText(error));
            throw libsgraph::ErrorException(errorText(error));
        }
        matrix->writeBack(first, result.property(QStringLiteral("changes")));
        setComputationProgress(progressFrom + progressSpan * double(first + count) / double(rows));
    }
}
