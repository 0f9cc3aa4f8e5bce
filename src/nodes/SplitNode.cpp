/*
 * Splits a dataset by filter rules into a conforming output and a rest output, or, in "Keep all
 * spectra" mode, passes a copy of the whole input and an empty rest. The mode and the rule text
 * are node parameters. The rule editor writes the rules under its own alias key. `input` snapshots
 * the parameters and runs `compute` on a worker. `compute` looks its outputs up in the matrix
 * cache, so equal input, mode and rules reuse earlier results. `split` parses the rules, evaluates
 * them over all rows, sizes both outputs once, and copies each spectrum with its metadata into one
 * of them.
 */
#include "nodes/SplitNode.h"

#include <cstring>
#include <limits>

#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/MatrixCopy.h"
#include "data/RowView.h"
#include "widgets/RuleEditor.h"

// The mode names are both shown as choices and compared against the stored mode.
const QString SplitNode::keepAll = QStringLiteral("Keep all spectra");
const QString SplitNode::removeSpectra = QStringLiteral("Remove spectra");

namespace {
const QString transformationKey = QStringLiteral("transformation");
const QString wizardKey = QStringLiteral("transformationWizard");
const QString buttonKey = QStringLiteral("btn");

// Stored as "lastOperation" in every output, so the mode and the rules travel with the result.
QVariantMap record(const SplitNode::Parameters& p) {
    return {{"node", "SplitNode"}, {"op", p.mode}, {"transformation", p.rules}};
}
}  // namespace

SplitNode::SplitNode(QObject* parent) : CommonNode(parent) {
    params
        .custom(
            "op",
            [this] {
                return makeChoice("op", "Mode", current.mode, {keepAll, removeSpectra});
            },
            [this] { return current.mode; },
            [this](const QVariant& v) {
                const QString mode = v.toString();
                // Any value other than "Remove spectra", for example "remove", falls back to "Keep
                // all spectra".
                current.mode = mode == removeSpectra ? removeSpectra : keepAll;
            })
        .describe(
            "\"Remove spectra\" sends the spectra that fulfil at least one rule to the "
            "conforming output and the others to the rest; \"Keep all spectra\" passes "
            "the whole input and an empty rest.");
    params.button(buttonKey, "Edit filter rules", [this] { openEditor(); })
        .describe("Opens the rule editor (needs the application window).");
    params
        .custom(
            "transformation", [this] { return makeHidden("transformation", current.rules); },
            [this] { return current.rules; },
            [this](const QVariant& v) {
                // `notText` gives a non-empty description when the value is not text. The rules
                // are then cleared, and the next `input` reports an error instead of running.
                ruleTextProblem = notText(v);
                current.rules =
                    ruleTextProblem.isEmpty() ? v.toString() : QString(QLatin1String(""));
            })
        .describe(
            "The rules as text: per rule a metadata column, a condition (=, !=, <, <=, >, "
            ">=, starts with, ends with, contains, percentile <, percentile <=) and a "
            "value, each followed by a blank, then \" ; \". Fields with blanks are "
            "double-quoted.");
    // The rule editor's own name for the rules.
    params.alias(wizardKey, transformationKey).reconfigures();
}

QVector<libsgraph::NodeBlock> SplitNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "A dataset with unwanted spectra, ready to be removed from dataset.");
    addOutput(block, "2outputPassed(Matrix)", "Conforming dataset",
              "Spectra from input that fulfilled selected rules.");
    addOutput(block, "2outputFilteredOut(Matrix)", "Rest of the dataset",
              "Rest of the input dataset, spectra that didn't fulfilled rules.");
    return {block};
}

void SplitNode::openEditor() {
    QWidget* parent = mainWindow();
    if (!parent)
        return;  // no window to show a dialog in
    // The editor gets the last input and the guessed header for its column choices.
    RuleEditor editor(current.rules, lastDataset, guessedHeader, dependencyInjector, parent);
    if (editor.exec() == QDialog::Accepted)
        valueChanged(wizardKey, editor.rulesText());
}

// Both outputs keep the input's columns, so the input header itself is forwarded as the guess.
void SplitNode::guessedInputHeader(MatrixHeader header) {
    guessedHeader = header;
    updateGuessedOutput();
}

void SplitNode::updateGuessedOutput() {
    emit guessedOutputHeader(guessedHeader);
}

QVariantList SplitNode::splitKeys(const Parameters& p) {
    // One key per output, sharing the mode and rules. For example, mode "Remove spectra" with
    // rules "x = 1 ; " gives "SplitNode:Remove spectra:x = 1 ; :passed" and the matching
    // ":filteredOut".
    const QString key = QStringLiteral("SplitNode:") + p.mode + QLatin1Char(':') + p.rules;
    return {key + QStringLiteral(":passed"), key + QStringLiteral(":filteredOut")};
}

// Returns a description of the first percentile rule, since such a rule ranks a row against every
// row. It returns empty in keep mode or when no percentile rule exists.
QString SplitNode::wholeDatasetUse() const {
    if (current.mode == keepAll)
        return {};
    FilterTable table;
    parseRules(table, current.rules);
    for (const FilterRule& rule : toRules(table))
        if (rule.op == RuleOperator::PercentileLess || rule.op == RuleOperator::PercentileLessEqual)
            return QStringLiteral("the rule \"%1 %2 %3\" ranks each spectrum among all of them")
                .arg(rule.column, rule.condition, rule.value.toString());
    return {};
}

void SplitNode::input(Matrix matrix) {
    // Read before anything else, so the run uses the parameters as they were when this input
    // arrived.
    const Parameters p = current;
    if (!processEvents(true))
        return;
    // Stored even when the rule text is rejected below, so the editor can still offer the columns.
    lastDataset = matrix;  // for the rule editor's column choices
    if (!ruleTextProblem.isEmpty()) {
        emit error(QStringLiteral("The rule text (\"transformation\") is %1, not a text.")
                       .arg(ruleTextProblem));
        return;
    }
    startWorker([this, p, matrix] {
        runWorker(QStringLiteral("Unknown error in SplitNode."), [&] {
            if (matrix.isNull())
                throw std::runtime_error("No input dataset.");
            const QList<Matrix> outputs = compute(p, matrix);
            setComputationProgress(1.0);
            // Output 0 is the conforming dataset and output 1 is the rest, in the order `compute`
            // returns them.
            emit outputPassed(outputs[0]);
            emit outputFilteredOut(outputs[1]);
        });
    });
}

QList<Matrix> SplitNode::compute(const Parameters& p, const Matrix& in) {
    if (p.mode == keepAll) {
        // A whole copy, row by row under the node's own cancellation check.
        Matrix whole =
            matrixCache()->get(in, QStringLiteral("SplitNode:") + p.mode, [&](Matrix out) {
                prepareOutputLike(in, out, record(p));
                const quint64 width = in->wavelengths();
                if (width > 0)
                    forEachRow(in->samples(), [&](quint64 r) {
                        const RowView from(in, r);
                        const RowView to(out, r);
                        std::memcpy(to.values, from.values, width * sizeof(float));
                    });
            });
        // The empty rest has 0 wavelengths and 0 samples and is cached under one shared key.
        Matrix empty = matrixCache()->get(in, QStringLiteral("null"), [](Matrix out) {
            out->setWavelengths(0);
            out->setSamples(0);
        });
        return {whole, empty};
    }
    if (p.mode == removeSpectra) {
        // Runs before the cache lookup, so its warnings are repeated even when cached outputs are
        // reused.
        checkRules(p, in);
        return matrixCache()->get(
            in, splitKeys(p), [&](QList<Matrix> outputs) { split(p, in, outputs[0], outputs[1]); });
    }
    // Reached only for a mode that is neither name, which is possible because `compute` takes any
    // `Parameters`.
    throw CommonException(QStringLiteral("Unrecognized operation in SplitNode."));
}

void SplitNode::checkRules(const Parameters& p, const Matrix& in) {
    FilterTable table;
    QStringList dropped;
    // Groups of text that do not form a rule come back in `dropped` and are reported as ignored.
    parseRules(table, p.rules, &dropped);
    for (const QString& group : dropped)
        emit warning(QStringLiteral("'%1' is not a rule (a column, a condition and a value, then "
                                    "\";\") and is ignored.")
                         .arg(group));
    const QStringList columns = in->table()->columns();
    const FilterRules rules = toRules(table);
    for (int r = 0; r < rules.size(); ++r) {
        bool known = true;
        // Called only for its `known` flag.
        ruleOperator(rules[r].condition, &known);
        if (!known)
            emit warning(QStringLiteral("Rule %1: the condition '%2' is unknown and is taken as "
                                        "'='.")
                             .arg(r + 1)
                             .arg(rules[r].condition));
        if (!columns.contains(rules[r].column))
            emit warning(QStringLiteral("Rule %1: the input dataset has no column '%2'; its "
                                        "cells count as empty (0 for numbers).")
                             .arg(r + 1)
                             .arg(rules[r].column));
    }
}

// Percentile thresholds are computed from the whole table before any row is evaluated, so each
// rank is taken among all spectra.
void SplitNode::split(const Parameters& p, const Matrix& in, const Matrix& passed,
                      const Matrix& rest) {
    FilterTable table;
    parseRules(table, p.rules);
    FilterRules rules = toRules(table);
    // With no valid rule there is nothing to split on, so the error points the user to keep mode.
    if (rules.isEmpty())
        throw CommonException(
            QStringLiteral("Please set a valid rule. If you do not want to change anything, "
                           "select '") +
            keepAll + QStringLiteral("'."));
    // The metadata table is indexed by int, so larger inputs are refused.
    if (in->samples() > quint64(std::numeric_limits<int>::max()))
        throw std::runtime_error("Too many spectra for a metadata table in " +
                                 in->metaFileName().toStdString());
    const int n = int(in->samples());
    computePercentileThresholds(rules, *in->table(), n);

    // Both outputs get the wavelength count, global metadata and calibration. Each copy maps its
    // progress to 0..0.1, so the second one restarts from 0.
    for (const Matrix& out : {passed, rest}) {
        out->metadataValue("lastOperation") = record(p);
        MatrixCopy copy(
            in, out,
            MatrixCopy::WavelengthCount | MatrixCopy::GlobalMetadata | MatrixCopy::Calibration);
        QObject::connect(&copy, &AlgorithmOperation::progressChanged,
                         [this](double v) { setComputationProgress(v * 0.1); });
        copy.start();
    }
    setComputationProgress(0.2);

    // The rule results first, so that each output is sized once.
    const QVector<bool> conforming = evaluateRules(rules, *in->table(), n);
    // For n = 5 with results [t, f, t, t, f], passed gets 3 rows and rest gets 2. Input rows 0, 2
    // and 3 become passed rows 0, 1 and 2; rows 1 and 4 become rest rows 0 and 1.
    const int passing = int(conforming.count(true));
    passed->setSamples(quint64(passing));
    rest->setSamples(quint64(n - passing));
    quint64 nextPassed = 0, nextRest = 0;
    for (int i = 0; i < n; ++i) {
        processEvents(false);
        setComputationProgress(0.2 + 0.8 * double(i) / double(n));
        if (conforming[i])
            copySpectrum(in, passed, quint64(i), nextPassed++);
        else
            copySpectrum(in, rest, quint64(i), nextRest++);
    }
}

// Grows `target` by one row per call and copies into the new last row.
void SplitNode::appendSpectrum(const Matrix& source, const Matrix& target, quint64 i) {
    const quint64 row = target->samples();
    target->setSamples(row + 1);
    copySpectrum(source, target, i, row);
}

// Copies the spectrum, when it has any wavelengths, and then every metadata column of the source
// row by name into target row `row`.
void SplitNode::copySpectrum(const Matrix& source, const Matrix& target, quint64 i, quint64 row) {
    const quint64 width = source->wavelengths();
    if (width > 0) {
        const RowView from(source, i);
        const RowView to(target, row);
        std::memcpy(to.values, from.values, width * sizeof(float));
    }
    const MetadataTable* cells = source->table();
    const QStringList columns = cells->columns();
    for (int column = 0; column < columns.size(); ++column)
        target->cell(int(row), columns[column]) = cells->value(int(i), column);
}
