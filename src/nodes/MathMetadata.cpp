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
#include "nodes/FormulaMemoryGuard.h"
#include "nodes/JSMatrix.h"
#include "widgets/OnDemand.h"

namespace {

const QString unknownText = QStringLiteral("Unknown error in MathMetadata");

// Runs the formula over one block of spectra inside the engine. Built once per run
// from the formula's function F, the column names, `make` (which builds the spectrum
// object of offset k from the block's columns) and the dataset object `host`. Returns
// {failed: -1, changes}, {failed: k, error} for the first spectrum whose call threw (any
// thrown value, not only errors), or {failed: k, column, refused} (or with `error`) for
// the first value a metadata cell can not hold. A changed value is one the formula
// assigned that is not identical to the stored one; objects (lists, maps) always count
// as changed, since they may have been altered in place.
//
// A cell holds numbers, texts, booleans, null and lists and maps of those. Lists and
// maps cross to C++ as JSON text: the engine's own conversion of a symbol (or of an
// object referring to itself) crashes. NaN and infinities inside them become the texts
// the metadata uses for them; what JSON would drop or turn into null (symbols,
// functions, undefined) is refused instead of being lost without a word.
const char* const driverSource = R"((function (F, names, make, host) {
    var index = Object.create(null);
    for (var c = 0; c < names.length; ++c)
        index[names[c]] = c;
    function Refusal(what) { this.what = what; }
    function refusedKind(v) {
        if (v === undefined) return 'undefined';
        if (typeof v === 'symbol') return 'a symbol';
        if (typeof v === 'function') return 'a function';
        if (v === host) return 'the dataset object';
        return '';
    }
    function cellValue(key, v) {
        if (typeof v === 'number' && !isFinite(v))
            return v !== v ? 'NaN' : (v > 0 ? 'inf' : '-inf');
        var kind = refusedKind(v);
        if (kind) throw new Refusal(kind);
        if (Array.isArray(v))  // JSON writes holes as null without asking
            for (var i = 0; i < v.length; ++i)
                if (!(i in v)) throw new Refusal('undefined');
        return v;
    }
    function containsItself(v, open) {
        if (typeof v !== 'object' || v === null) return false;
        if (open.indexOf(v) >= 0) return true;
        open.push(v);
        var own = Object.keys(v);
        for (var i = 0; i < own.length; ++i)
            if (containsItself(v[own[i]], open)) return true;
        open.pop();
        return false;
    }
    function transferable(v) {
        if (typeof v === 'object' && v !== null && v !== host) {
            try {
                return {json: JSON.stringify(v, cellValue)};
            } catch (e) {
                // The engine's message for a cycle says only "Type error".
                if (e instanceof TypeError && containsItself(v, []))
                    throw new Refusal('a list or map that contains itself');
                throw e;
            }
        }
        var kind = refusedKind(v);
        if (kind) throw new Refusal(kind);
        return v;
    }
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
                if (typeof value !== 'number') {
                    try {
                        value = transferable(value);
                    } catch (e) {
                        if (e instanceof Refusal)
                            return {failed: k, column: key, refused: e.what};
                        return {failed: k, column: key, error: e};
                    }
                    change.numeric = false;
                }
                change.values.push(value);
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

MathMetadata::MathMetadata(QObject* parent) : TransformNode(parent) {
    params
        .custom(
            "formula", [this] { return makeHidden("formula", currentFormula); },
            [this] { return QVariant(currentFormula); },
            [this](const QVariant& value) { currentFormula = value.toString(); })
        .describe(
            "Script body run once per spectrum as f(spectra, iterator): read columns as "
            "spectra.name, assign spectra.name to create or overwrite a column; "
            "iterator counts spectra from 1.");
    params.button("editor", "Open editor", [this] { openEditor(); })
        .describe("Opens the formula editor (needs the application window).");
}

QVector<libsgraph::NodeBlock> MathMetadata::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset, whose metadata will be used for calculation of new columns and values.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Dataset with new columns according to equations and expressions set in node.");
    return {block};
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

MatrixHeader MathMetadata::outputHeader(const MatrixHeader& input) const {
    // The columns a formula creates are only known once it has run.
    return cloneHeader(input);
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
    const QJSValue host = engine.newQObject(matrix);
    engine.globalObject().setProperty(QStringLiteral("matrix"), host);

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
                          .call({function, engine.toScriptValue(names), maker, host});
    if (maker.isError() || driver.isError()) {
        processEvents(false);  // an engine interrupted by a stop fails here too
        throw libsgraph::ErrorException(QStringLiteral("Can not prepare the formula: ") +
                                        errorText(maker.isError() ? maker : driver));
    }

    const int rows = int(dataset->samples());
    FormulaMemoryGuard memory(&engine);
    for (int first = 0; first < rows; first += blockSize) {
        processEvents(false);
        const int count = std::min(blockSize, rows - first);
        const JSMatrix::Block block = matrix->block(first, count);
        memory.arm();
        const QJSValue result = driver.call({block.kinds, block.data, first, count});
        const bool exhausted = memory.disarm();
        if (exhausted) {
            processEvents(false);  // a stop at the same time stays silent
            throw libsgraph::ErrorException(
                QStringLiteral("The formula used more than %1 MiB of memory on spectra %2 to %3; "
                               "the run was ended.")
                    .arg(memory.limitBytes() >> 20)
                    .arg(first + 1)
                    .arg(first + count));
        }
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
            const QJSValue column = result.property(QStringLiteral("column"));
            if (!column.isUndefined()) {
                const QJSValue refused = result.property(QStringLiteral("refused"));
                const QString text =
                    QStringLiteral("Column \"%1\" of spectrum %2 can not be stored: %3")
                        .arg(column.toString())
                        .arg(first + failed + 1)
                        .arg(refused.isUndefined()
                                 ? errorText(error)
                                 : QStringLiteral("the formula gives it %1, which a metadata "
                                                  "cell can not hold")
                                       .arg(refused.toString()));
                setLastError(text);
                throw libsgraph::ErrorException(text);
            }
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
