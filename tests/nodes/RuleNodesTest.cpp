/*
 * Exercises two nodes. The split node sends each spectrum to a passed or a filtered-out output
 * according to rules on its metadata columns. The edit-metadata node writes target columns of the
 * spectra that meet a condition. Host builds small four-wavelength datasets with a name column and
 * an Fe column that may hold numbers or texts, and attaches nodes to a host that has a dataset
 * cache. run feeds one input through runNode and sorts the resulting matrices by output port,
 * together with the errors and warnings; column and parameter read back a metadata column and a
 * form parameter. Rule texts are groups of fields, each ended by " ; ", and warnings number only
 * the groups that parse.
 */
#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/Exceptions.h"
#include "core/DIContainer.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "nodes/EditMetadataNode.h"
#include "nodes/SplitNode.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

// A host whose cache and files an attached node uses; cachedDatasets counts what the cache
// currently holds, which the caching tests compare before and after runs.
struct Host : testsupport::NodeHost {
    // Spectra of 4 samples over 500 .. 503 nm; spectrum r holds 10 r + c. The column
    // "Fe" holds `fe[r]`, "name" the texts s0, s1, ...
    Matrix spectra(const QVariantList& fe, const QString& name = "in") {
        // The number of Fe values sets the number of spectra, so {2, 3, 4, "abc"} gives four rows.
        Matrix m =
            dataset(name, {500, 501, 502, 503}, fe.size(), [](int r, int c) { return 10 * r + c; });
        for (int r = 0; r < fe.size(); ++r) {
            m->cell(r, "name") = QString("s%1").arg(r);
            // Fe may mix numbers and texts in one column, which the tests of "abc" rely on.
            m->cell(r, "Fe") = fe[r];
        }
        // A dataset-wide metadata value that every output must carry over unchanged.
        m->metadataValue("instrument") = "bench";
        m->flush(true);
        return m;
    }
};

// The outputs and messages of one run of a split or edit node.
struct Outputs {
    // Matrices sorted by output port: a split node fills passed and rest, an edit node fills only
    // output.
    QList<Matrix> passed, rest, output;
    QStringList errors, warnings;
};

template <class NodeClass>
Outputs run(NodeClass& node, const Matrix& input) {
    // The lambda is the run's work; runNode gathers what the node emitted on each port and the
    // messages it reported.
    const testsupport::NodeRun r = testsupport::runNode(node, [&] { node.input(input); });
    return {r.matrices("outputPassed"), r.matrices("outputFilteredOut"), r.matrices("output"),
            r.errors, r.warnings};
}

QVariantList column(const Matrix& m, const QString& name) {
    QVariantList values;
    // The column index is looked up once and then read for every spectrum, in row order.
    const int c = m->table()->columns().indexOf(name);
    for (int r = 0; r < int(m->samples()); ++r)
        values.append(m->table()->value(r, c));
    return values;
}

QVariantMap parameter(CommonNode& node, const QString& name) {
    // Only the first block is searched; a name not found gives an empty map.
    for (const QVariantMap& p : node.configuration().value(0).parameters)
        if (p.value("name") == name)
            return p;
    return {};
}

}  // namespace

TEST(SplitNode, PortsParametersAndStoredValues) {
    SplitNode node;
    const libsgraph::NodeBlock block = node.configuration().value(0);
    EXPECT_EQ(block.inputs, QVector<QString>{"1input(Matrix)"});
    EXPECT_EQ(block.outputs,
              QVector<QString>({"2outputPassed(Matrix)", "2outputFilteredOut(Matrix)"}));
    EXPECT_EQ(block.outputInfo.value("outputFilteredOut").toMap().value("name"),
              "Rest of the dataset");
    QStringList names;
    for (const QVariantMap& p : block.parameters)
        names << p.value("name").toString();
    EXPECT_EQ(names, QStringList({"op", "btn", "transformation"}));
    EXPECT_EQ(parameter(node, "op").value("enum"), "Keep all spectra;Remove spectra");
    // Remove spectra is the default mode.
    EXPECT_EQ(parameter(node, "op").value("value"), "Remove spectra");
    EXPECT_EQ(parameter(node, "btn").value("button"), true);
    EXPECT_EQ(parameter(node, "transformation").value("visible"), false);

    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    QSignalSpy panels(&node, &libsgraph::Node::configurationChanged);
    // An unknown mode falls back to keeping all spectra, while valuesChanged still reports the
    // text as given.
    node.valueChanged("op", "Delete everything");  // unknown: keeps all
    EXPECT_EQ(node.parameters().mode, "Keep all spectra");
    // A change of transformation asks for no new panel; one from the wizard does. Both set the
    // same rule text, as the wizard's old value in the recorded changes shows.
    node.valueChanged("transformation", "Fe > 3 ; ");
    EXPECT_EQ(panels.count(), 0);
    node.valueChanged("transformationWizard", "Mn < 1 ; ");
    EXPECT_EQ(node.parameters().rules, "Mn < 1 ; ");
    EXPECT_EQ(panels.count(), 1);
    // The button needs a window; without one the call stores nothing and reports no change, so
    // three changes stay recorded.
    node.valueChanged("btn", QVariant());  // no window: nothing to open, nothing stored
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(changes[0], QVariantList({"op", "Remove spectra", "Delete everything"}));
    EXPECT_EQ(changes[1], QVariantList({"transformation", "", "Fe > 3 ; "}));
    EXPECT_EQ(changes[2], QVariantList({"transformationWizard", "Fe > 3 ; ", "Mn < 1 ; "}));

    // With reports off, parameters still change but valuesChanged is silent.
    node.setEmitValueChanges(false);
    node.valueChanged("op", "Remove spectra");
    EXPECT_EQ(changes.count(), 3);
    // One cache key per output, built from the node name, the mode and the exact rule text.
    EXPECT_EQ(SplitNode::splitKeys(node.parameters()),
              QVariantList({"SplitNode:Remove spectra:Mn < 1 ; :passed",
                            "SplitNode:Remove spectra:Mn < 1 ; :filteredOut"}));
}

TEST(SplitNode, RemoveSpectraSplitsByTheRules) {
    Host host;
    SplitNode node;
    host.attach(node);
    // Fe is 2, 3, 4 and "abc": only the third spectrum, with Fe 4, passes.
    node.valueChanged("transformation", "Fe > 3  ; ");
    const Matrix input = host.spectra({2, 3, 4, "abc"});
    const Outputs result = run(node, input);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    ASSERT_EQ(result.passed.size(), 1);
    ASSERT_EQ(result.rest.size(), 1);
    const Matrix passed = result.passed[0], rest = result.rest[0];
    ASSERT_EQ(passed->samples(), 1u);
    ASSERT_EQ(rest->samples(), 3u);
    // Spectrum 2 holds 20 + c; the rest keeps spectra 0, 1 and 3 in their order, so its row 2 is
    // spectrum 3.
    EXPECT_EQ(testsupport::readRow(passed, 0), std::vector<float>({20, 21, 22, 23}));
    EXPECT_EQ(testsupport::readRow(rest, 0), std::vector<float>({0, 1, 2, 3}));
    EXPECT_EQ(testsupport::readRow(rest, 2), std::vector<float>({30, 31, 32, 33}));
    EXPECT_EQ(passed->table()->columns(), QStringList({"name", "Fe"}));
    EXPECT_EQ(column(rest, "name"), QVariantList({"s0", "s1", "s3"}));
    EXPECT_EQ(column(rest, "Fe"), QVariantList({2, 3, "abc"}));
    // Both outputs keep the wavelengths, the calibration and the dataset metadata, and record the
    // split as the last operation.
    for (const Matrix& out : {passed, rest}) {
        EXPECT_EQ(out->wavelengths(), 4u);
        EXPECT_EQ(out->calibration()[3], 503.0f);
        EXPECT_EQ(out->metadata().value("instrument"), "bench");
        EXPECT_EQ(out->metadata().value("lastOperation").toMap().value("node"), "SplitNode");
    }

    // Two rules are joined by OR; "abc" counts as 0 for "<".
    node.valueChanged("transformation", "Fe > 3  ; Fe < 1  ; ");
    const Outputs both = run(node, input);
    ASSERT_EQ(both.passed.size(), 1);
    // Fe > 3 passes s2; Fe < 1 passes s3, whose "abc" counts as 0.
    EXPECT_EQ(column(both.passed[0], "name"), QVariantList({"s2", "s3"}));

    // Every spectrum conforms: the rest is empty and has no metadata columns.
    node.valueChanged("transformation", "name \"starts with\" s  ; ");
    const Outputs all = run(node, input);
    ASSERT_EQ(all.rest.size(), 1);
    EXPECT_EQ(all.passed[0]->samples(), 4u);
    EXPECT_EQ(all.rest[0]->samples(), 0u);
    // An empty rest still has four wavelengths but no metadata columns.
    EXPECT_TRUE(all.rest[0]->table()->columns().isEmpty());
    EXPECT_EQ(all.rest[0]->wavelengths(), 4u);
}

TEST(SplitNode, CachedByModeAndRuleText) {
    Host host;
    SplitNode node;
    host.attach(node);
    node.valueChanged("transformation", "Fe \"percentile <=\" 50  ; ");
    // Fe is 5, 1, 4, 2, and the test expects 1 and 2 to pass the <= 50 percentile rule.
    const Matrix input = host.spectra({5, 1, 4, 2});
    const Outputs first = run(node, input);
    ASSERT_EQ(first.passed.size(), 1);
    EXPECT_EQ(column(first.passed[0], "Fe"), QVariantList({1, 2}));
    // One run stores two datasets, one per output.
    EXPECT_EQ(host.cachedDatasets(), 2);
    const Outputs second = run(node, input);
    ASSERT_EQ(second.passed.size(), 1);
    // The same input and the same keys reuse the cached files rather than writing new ones.
    EXPECT_EQ(second.passed[0]->metaFileName(), first.passed[0]->metaFileName());
    EXPECT_EQ(second.rest[0]->metaFileName(), first.rest[0]->metaFileName());
    // A different rule text is a new key: two more datasets are stored, and with the strict < only
    // Fe 1 passes.
    node.valueChanged("transformation", "Fe \"percentile <\" 50  ; ");
    const Outputs changed = run(node, input);
    EXPECT_EQ(column(changed.passed[0], "Fe"), QVariantList({1}));
    EXPECT_EQ(host.cachedDatasets(), 4);
}

TEST(SplitNode, KeepAllIgnoresTheRules) {
    Host host;
    SplitNode node;
    host.attach(node);
    // Keep all takes effect even though a rule text is set.
    node.valueChanged("op", "Keep all spectra");
    node.valueChanged("transformation", "Fe > 3  ; ");
    const Matrix input = host.spectra({2, 3, 4});
    const Outputs result = run(node, input);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    ASSERT_EQ(result.passed.size(), 1);
    const Matrix whole = result.passed[0], rest = result.rest[0];
    EXPECT_EQ(whole->samples(), 3u);
    EXPECT_EQ(testsupport::readRow(whole, 2), testsupport::readRow(input, 2));
    EXPECT_EQ(column(whole, "Fe"), QVariantList({2, 3, 4}));
    EXPECT_EQ(whole->metadata().value("lastOperation").toMap().value("op"), "Keep all spectra");
    // This rest has no wavelengths at all, unlike the empty rest of a split by rules, and its
    // cached op reads "null".
    EXPECT_EQ(rest->samples(), 0u);
    EXPECT_EQ(rest->wavelengths(), 0u);
    EXPECT_EQ(whole->metadata().value("cached").toMap().value("op"), "SplitNode:Keep all spectra");
    EXPECT_EQ(rest->metadata().value("cached").toMap().value("op"), "null");
}

TEST(SplitNode, UnusableRulesAreErrorsAndDoubtfulOnesWarnings) {
    Host host;
    SplitNode node;
    host.attach(node);
    const Matrix input = host.spectra({2, 3});
    const QString message =
        "Please set a valid rule. If you do not want to change anything, select 'Keep all "
        "spectra'.";
    // The empty text, fields that form no rule, and an empty column or condition each leave no
    // usable rule. Each case gives the same error, no output and nothing cached.
    for (const char* text : {"", "Fe > ; a b c d ; ", "\"\" > 3 ; Fe \"\" 3 ; "}) {
        node.valueChanged("transformation", text);
        const Outputs result = run(node, input);
        EXPECT_EQ(result.errors, QStringList{message}) << text;
        EXPECT_TRUE(result.passed.isEmpty());
    }
    EXPECT_EQ(host.cachedDatasets(), 0);

    // A mix: the broken fragment is dropped with a warning, so "Fe like 3" becomes rule 1 and "Cr
    // < 1" rule 2.
    node.valueChanged("transformation", "Fe > ; Fe like 3 ; Cr < 1 ; ");
    const Outputs result = run(node, input);
    EXPECT_TRUE(result.errors.isEmpty());
    EXPECT_EQ(result.warnings,
              QStringList({"'Fe >' is not a rule (a column, a condition and a value, then \";\") "
                           "and is ignored.",
                           "Rule 1: the condition 'like' is unknown and is taken as '='.",
                           "Rule 2: the input dataset has no column 'Cr'; its cells count as "
                           "empty (0 for numbers)."}));
    ASSERT_EQ(result.passed.size(), 1);
    // Rules are joined by OR, and Cr < 1 alone holds for both spectra.
    EXPECT_EQ(result.passed[0]->samples(), 2u);  // Cr missing counts as 0 < 1

    // A rule text of the wrong kind (from a graph file) is named, not read as no rules.
    struct Case {
        QVariant value;
        const char* kind;
    } cases[] = {{QVariantList{1}, "a list"}, {3.5, "a number"}, {true, "true or false"}};
    for (const Case& c : cases) {
        // Each case runs twice: on the split node and, for nullptr, on a fresh edit node. Both
        // must name the kind of the value.
        for (CommonNode* n : std::initializer_list<CommonNode*>{&node, nullptr}) {
            // A fresh edit node for each pass, attached to the host before its rule text is set.
            EditMetadataNode edit;
            host.attach(edit);
            CommonNode& target = n ? *n : static_cast<CommonNode&>(edit);
            target.valueChanged("transformation", c.value);
            const Outputs wrong = n ? run(node, input) : run(edit, input);
            EXPECT_EQ(wrong.errors, QStringList{QString("The rule text (\"transformation\") is "
                                                        "%1, not a text.")
                                                    .arg(c.kind)});
            EXPECT_TRUE(wrong.passed.isEmpty() && wrong.output.isEmpty());
        }
    }
}

TEST(SplitNode, StoppedSplitAbortsAndLeavesNothing) {
    Host host;
    SplitNode node;
    host.attach(node);
    node.valueChanged("transformation", "Fe > 1  ; ");
    const Matrix input = host.spectra({2, 3, 4});
    // A stopped node runs nothing.
    const testsupport::NodeRun stopped = testsupport::runNode(
        node, [&] { node.input(input); }, false);
    EXPECT_TRUE(stopped.outputs.isEmpty());
    // The split checks for cancellation per spectrum; the cache drops what it began.
    EXPECT_THROW(host.cache.get(input, SplitNode::splitKeys(node.parameters()),
                                [&](QList<Matrix> outputs) {
                                    node.split(node.parameters(), input, outputs[0], outputs[1]);
                                }),
                 ComputationAborted);
    EXPECT_EQ(host.cachedDatasets(), 0);
}

TEST(SplitNode, AppendSpectrumGrowsByOne) {
    Host host;
    const Matrix source = host.spectra({7, 8});
    Matrix target = DataFile::open(host.path("target.qvi"), DataFile::Update);
    // The target is given the source's four wavelengths before any rows are appended.
    target->setWavelengths(4);
    // Rows are appended in call order: row 1 first, then row 0, so target row 0 holds 10 + c.
    SplitNode::appendSpectrum(source, target, 1);
    SplitNode::appendSpectrum(source, target, 0);
    ASSERT_EQ(target->samples(), 2u);
    EXPECT_EQ(testsupport::readRow(target, 0), std::vector<float>({10, 11, 12, 13}));
    EXPECT_EQ(testsupport::readRow(target, 1), std::vector<float>({0, 1, 2, 3}));
    EXPECT_EQ(column(target, "Fe"), QVariantList({8, 7}));
    // The metadata columns come from the source.
    EXPECT_EQ(target->table()->columns(), QStringList({"name", "Fe"}));
}

TEST(EditMetadataNode, PortsParametersAndHeader) {
    EditMetadataNode node;
    const libsgraph::NodeBlock block = node.configuration().value(0);
    EXPECT_EQ(block.inputs, QVector<QString>{"1input(Matrix)"});
    EXPECT_EQ(block.outputs, QVector<QString>{"2output(Matrix)"});
    QStringList names;
    for (const QVariantMap& p : block.parameters)
        names << p.value("name").toString();
    EXPECT_EQ(names, QStringList({"btn", "transformation"}));
    EXPECT_EQ(parameter(node, "btn").value("title"), "Open editor");

    QSignalSpy headers(&node, &EditMetadataNode::guessedOutputHeader);
    QSignalSpy panels(&node, &libsgraph::Node::configurationChanged);
    // Condition Element == Fe, then the pairs Note x and Flag with the empty text.
    node.valueChanged("transformationWizard", "Element == Fe Note x Flag \"\" ; ");
    EXPECT_EQ(panels.count(), 1);
    node.updateGuessedOutput();  // no header yet: a new one with the target columns
    ASSERT_EQ(headers.count(), 1);
    EXPECT_EQ(headers[0][0].value<MatrixHeader>()->table.columns(), QStringList({"Note", "Flag"}));

    MatrixHeader input = makeHeader();
    input->table.addColumn("Element");
    input->metadata["instrument"] = "x";
    // A guessed input header makes the node guess its output at once: the input's columns first,
    // then the new targets, with the metadata copied.
    node.guessedInputHeader(input);
    ASSERT_EQ(headers.count(), 2);
    const MatrixHeader out = headers[1][0].value<MatrixHeader>();
    EXPECT_EQ(out->table.columns(), QStringList({"Element", "Note", "Flag"}));
    EXPECT_EQ(out->metadata.value("instrument"), "x");
    EXPECT_EQ(input->table.columns(), QStringList({"Element"}));  // the input is not changed
}

TEST(EditMetadataNode, AppliesRulesInOrder) {
    Host host;
    const Matrix input = host.spectra({"Fe", "Cu", "Fe"});
    struct Case {
        const char* rules;
        QStringList columns;
        QVariantList note;
        QVariantList flag;
    } cases[] = {
        // Only the Fe spectra get the note; the Cu one has the column but no value.
        {"Fe == Fe Note x ; ", {"name", "Fe", "Note"}, {"x", QVariant(), "x"}, {}},
        // An empty target field writes the empty text.
        {"Fe == Fe Note \"iron sample\" Flag \"\" ; ",
         {"name", "Fe", "Note", "Flag"},
         {"iron sample", QVariant(), "iron sample"},
         {"", QVariant(), ""}},
        // A later rule sees what an earlier one wrote, for the same spectrum.
        {"Fe = Cu Note copper ; Note == copper Flag red ; ",
         {"name", "Fe", "Note", "Flag"},
         {QVariant(), "copper", QVariant()},
         {QVariant(), "red", QVariant()}},
        // A rule on a column that does not exist yet is skipped; the order matters.
        {"Note == copper Flag red ; Fe = Cu Note copper ; ",
         {"name", "Fe", "Note"},
         {QVariant(), "copper", QVariant()},
         {QVariant(), QVariant(), QVariant()}},
        // Parsing stops at a group of four fields; the rules before it apply.
        {"name == s0 Note first ; name == s1 Note ; name == s2 Note third ; ",
         {"name", "Fe", "Note"},
         {"first", QVariant(), QVariant()},
         {}},
        // A value given and the cell missing: false even for "!=".
        {"Missing != x Note y ; ", {"name", "Fe"}, {}, {}},
    };
    // A fresh node for each case, so no rule text carries over between cases.
    for (const Case& c : cases) {
        EditMetadataNode node;
        host.attach(node);
        node.valueChanged("transformation", c.rules);
        const Outputs result = run(node, input);
        ASSERT_EQ(result.output.size(), 1) << c.rules << result.errors.join("\n").toStdString();
        const Matrix out = result.output[0];
        EXPECT_EQ(out->table()->columns(), c.columns) << c.rules;
        if (!c.note.isEmpty()) {
            EXPECT_EQ(column(out, "Note"), c.note) << c.rules;
        }
        if (!c.flag.isEmpty()) {
            EXPECT_EQ(column(out, "Flag"), c.flag) << c.rules;
        }
        // The spectra themselves are copied unchanged.
        EXPECT_EQ(testsupport::readRow(out, 2), testsupport::readRow(input, 2));
        // lastOperation records the node and the rule text exactly as given.
        EXPECT_EQ(out->metadata().value("lastOperation").toMap(),
                  QVariantMap({{"node", "EditMetadataNode"}, {"transformation", c.rules}}));
    }
    // The empty text is stored as such in the dataset file.
    EditMetadataNode node;
    host.attach(node);
    node.valueChanged("transformation", "Fe == Fe Flag \"\" ; ");
    const Outputs result = run(node, input);
    ASSERT_EQ(result.output.size(), 1);
    // Reading the file back shows the empty text is kept as a string, not as a missing value like
    // the Cu cells in the cases above.
    const Matrix reopened = DataFile::open(result.output[0]->metaFileName(), DataFile::Read);
    const QVariant flag = reopened->table()->value(0, reopened->table()->columns().indexOf("Flag"));
    EXPECT_EQ(flag.type(), QVariant::String);
    EXPECT_EQ(flag.toString(), "");
}

TEST(EditMetadataNode, EmptyRulesCopyAndWarningsNameTheProblem) {
    Host host;
    const Matrix input = host.spectra({"Fe", "Cu"});
    EditMetadataNode node;
    host.attach(node);
    // With no rule text the node copies its input and warns of nothing.
    const Outputs copy = run(node, input);
    ASSERT_EQ(copy.output.size(), 1);
    EXPECT_EQ(copy.output[0]->table()->columns(), QStringList({"name", "Fe"}));
    EXPECT_EQ(copy.output[0]->metadata().value("instrument"), "bench");
    EXPECT_TRUE(copy.warnings.isEmpty());
    // The cache key is the node name followed by the rule text, which is empty here.
    EXPECT_EQ(copy.output[0]->metadata().value("cached").toMap().value("op"), "EditMetadataNode:");

    // Unlike the split node, an unknown operation or a missing column makes an edit rule do
    // nothing, instead of taking = or counting the cell as 0.
    node.valueChanged("transformation",
                      "Fe like Fe Note x ; Cr == 1 Note y ; Note == x Flag z ; Fe == Fe Note ; ");
    const Outputs result = run(node, input);
    ASSERT_EQ(result.output.size(), 1);
    // The parse warning comes first, then one warning per rule. Rule 3 draws none, since Note is a
    // target of rule 1 even though that rule changes nothing.
    EXPECT_EQ(result.warnings,
              QStringList({"'Fe == Fe Note' is not an edit rule (a condition column, an operation, "
                           "a value, then pairs of column and value); it and the rules after it "
                           "are ignored.",
                           "Rule 1: the operation 'like' is unknown; the rule changes nothing.",
                           "Rule 2: there is no column 'Cr' in the input dataset nor written by "
                           "an earlier rule; the rule is skipped."}));
}
