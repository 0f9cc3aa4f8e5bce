#include "nodes/EditMetadataNode.h"

#include <cstring>
#include <limits>

#include "data/DataFile.h"
#include "data/RowView.h"
#include "widgets/EditMetadataDialog.h"

namespace {
const QString transformationKey = QStringLiteral("transformation");
const QString wizardKey = QStringLiteral("transformationWizard");
}  // namespace

EditMetadataNode::EditMetadataNode(QObject* parent) : TransformNode(parent) {
    params.button("btn", "Open editor", [this] { openEditor(); })
        .describe("Opens the rule editor (needs the application window).");
    params
        .custom(
            "transformation", [this] { return makeHidden("transformation", ruleText); },
            [this] { return ruleText; },
            [this](const QVariant& v) {
                ruleTextProblem = notText(v);
                ruleText = ruleTextProblem.isEmpty() ? v.toString() : QString(QLatin1String(""));
            })
        .describe(
            "The rules as text: per rule a condition column, an operation (<, >, ==, !=, "
            "<=, >=, contains, starts with, ends with), a condition value, then pairs of "
            "target column and value, separated by blanks and ended by \" ; \". Fields "
            "with blanks are double-quoted; \"\" writes the empty text.");
    // The rule editor's own name for the rules.
    params.alias(wizardKey, transformationKey).reconfigures();
}

QVector<libsgraph::NodeBlock> EditMetadataNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "A dataset, which metadata will be updated according to selected rules.");
    addOutput(block, "2output(Matrix)", "Output dataset", "A dataset with additional metadata.");
    return {block};
}

void EditMetadataNode::openEditor() {
    QWidget* parent = mainWindow();
    if (!parent)
        return;  // no window to show a dialog in
    EditMetadataDialog dialog(
        ruleText, lastDataset, guessedHeader,
        [this](const QString& text) { valueChanged(transformationKey, text); }, parent);
    dialog.exec();
}

MatrixHeader EditMetadataNode::outputHeader(const MatrixHeader& input) const {
    MatrixHeader header = input.isNull() ? makeHeader() : cloneHeader(input);
    EditTable table;
    parseEditRules(table, ruleText);
    for (const QString& column : table.targetColumns())
        header->table.addColumn(column);
    return header;
}

void EditMetadataNode::input(Matrix matrix) {
    const QString text = ruleText;
    if (processEvents(true) && !ruleTextProblem.isEmpty()) {
        emit error(QStringLiteral("The rule text (\"transformation\") is %1, not a text.")
                       .arg(ruleTextProblem));
        return;
    }
    if (processEvents(true) && !matrix.isNull()) {
        lastDataset = matrix;  // for the editor's column choices
        checkRules(text, matrix);
    }
    runCached(
        {matrix}, cacheKey(text), [this, text, matrix](Matrix out) { compute(text, matrix, out); },
        [this](Matrix result) { emit output(result); },
        QStringLiteral("Unknown error in EditMetadataNode"));
}

void EditMetadataNode::checkRules(const QString& text, const Matrix& in) {
    EditTable table;
    QString invalid;
    if (!parseEditRules(table, text, &invalid))
        emit warning(QStringLiteral("'%1' is not an edit rule (a condition column, an operation, "
                                    "a value, then pairs of column and value); it and the rules "
                                    "after it are ignored.")
                         .arg(invalid));
    QStringList columns = in->table()->columns();
    const EditRules rules = toEditRules(table);
    for (int r = 0; r < rules.size(); ++r) {
        const EditRule& rule = rules[r];
        const QString& op = rule.operation;
        if (!editOperations().contains(op) && op != QLatin1String("="))
            emit warning(QStringLiteral("Rule %1: the operation '%2' is unknown; the rule "
                                        "changes nothing.")
                             .arg(r + 1)
                             .arg(op));
        if (!columns.contains(rule.conditionColumn))
            emit warning(QStringLiteral("Rule %1: there is no column '%2' in the input dataset "
                                        "nor written by an earlier rule; the rule is skipped.")
                             .arg(r + 1)
                             .arg(rule.conditionColumn));
        for (const auto& assignment : rule.assignments)
            if (!columns.contains(assignment.first))
                columns.append(assignment.first);
    }
}

void EditMetadataNode::compute(const QString& text, const Matrix& in, const Matrix& out) {
    prepareOutputLike(in, out, {{"node", "EditMetadataNode"}, {"transformation", text}});
    processEvents(false);
    EditTable table;
    parseEditRules(table, text);
    const EditRules rules = toEditRules(table);
    if (in->samples() > quint64(std::numeric_limits<int>::max()))
        throw std::runtime_error("Too many spectra for a metadata table in " +
                                 in->metaFileName().toStdString());
    const quint64 width = in->wavelengths();
    MetadataTable* cells = out->table();
    forEachRow(in->samples(), [&](quint64 i) {
        if (width > 0) {
            const RowView from(in, i);
            const RowView to(out, i);
            std::memcpy(to.values, from.values, width * sizeof(float));
        }
        const int row = int(i);
        for (const EditRule& rule : rules) {
            const int column = cells->columns().indexOf(rule.conditionColumn);
            if (column < 0)
                continue;
            if (!editConditionMatches(rule, cells->value(row, column)))
                continue;
            for (const auto& assignment : rule.assignments)
                out->cell(row, assignment.first) = assignment.second;
        }
    });
    // The cache writes the metadata when it records the result.
}
