// The kinds of the parameter table beyond plain values: buttons, aliases, output files,
// datasets, blocks and change actions, as a node's valueChanged carries them out.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "common/CommonNode.h"

namespace {

class TableNode : public CommonNode {
public:
    TableNode() {
        params.button("go", "Open", [this] { ++pressed; });
        params.text("rules", "Rules", &rules).onChange([this] { ++rulesChanged; });
        params.alias("rulesFromEditor", "rules").reconfigures();
        params.block();
        params.outputFile("file", "File", &path, &pathError, ".csv", "Table (*.csv)")
            .reconfigures();
        params
            .dataset("data", "Dataset", &dataset,
                     [this](const QString& name) {
                         const bool found = name.startsWith("raw/");
                         dataset = found ? name : QString();
                         return found;
                     })
            .reconfigures();
    }
    QVector<libsgraph::NodeBlock> configuration() override { return parameterBlocks(); }

    int pressed = 0, rulesChanged = 0;
    QString rules = "a", path, pathError, dataset;
};

struct Spies {
    explicit Spies(TableNode& node)
        : values(&node, &libsgraph::Node::valuesChanged),
          panel(&node, &libsgraph::Node::configurationChanged) {}
    QSignalSpy values, panel;
};

TEST(ParameterTable, ButtonRunsItsActionAndStoresNothing) {
    TableNode node;
    Spies spies(node);
    node.valueChanged("go", true);
    EXPECT_EQ(node.pressed, 1);
    EXPECT_EQ(spies.values.count(), 0);
    EXPECT_EQ(spies.panel.count(), 0);
    EXPECT_EQ(node.rulesChanged, 0);
}

TEST(ParameterTable, AliasAssignsItsTargetAndReportsUnderItsOwnName) {
    TableNode node;
    Spies spies(node);
    node.valueChanged("rulesFromEditor", "b");
    EXPECT_EQ(node.rules, "b");
    ASSERT_EQ(spies.values.count(), 1);
    EXPECT_EQ(spies.values[0][0].toString(), "rulesFromEditor");
    EXPECT_EQ(spies.values[0][1].toString(), "a");
    EXPECT_EQ(spies.values[0][2].toString(), "b");
    EXPECT_EQ(spies.panel.count(), 1);  // the alias asks for a new panel, its target not
    EXPECT_EQ(node.rulesChanged, 1);    // the target's action follows
    node.valueChanged("rules", "c");
    EXPECT_EQ(spies.panel.count(), 1);
    EXPECT_EQ(node.rulesChanged, 2);
}

TEST(ParameterTable, OutputFileAddsItsExtensionOrKeepsTheError) {
    struct Case {
        QVariant value;
        QString path;
        bool error;
    } cases[] = {
        {QString("results/t"), "results/t.csv", false},
        {QString("results/t.csv"), "results/t.csv", false},
        {QString(""), "", true},
        {QString("results/"), "", true},
        {QString("out") + QChar(0) + QString(".csv"), "", true},
        {42, "", true},
    };
    for (const Case& c : cases) {
        TableNode node;
        node.valueChanged("file", c.value);
        EXPECT_EQ(node.path, c.path) << c.value.toString().toStdString();
        EXPECT_EQ(!node.pathError.isEmpty(), c.error) << c.value.toString().toStdString();
    }
}

TEST(ParameterTable, DatasetNotFoundIsNotReported) {
    TableNode node;
    Spies spies(node);
    node.valueChanged("data", "raw/a.qvi");  // the first value: nothing to undo
    EXPECT_EQ(spies.values.count(), 0);
    node.valueChanged("data", "raw/c.qvi");
    ASSERT_EQ(spies.values.count(), 1);
    EXPECT_EQ(spies.values[0][1].toString(), "raw/a.qvi");
    EXPECT_EQ(spies.values[0][2].toString(), "raw/c.qvi");
    node.valueChanged("data", "other/b.qvi");  // not in the project
    EXPECT_EQ(spies.values.count(), 1);
    EXPECT_EQ(spies.panel.count(), 2);
    EXPECT_TRUE(node.dataset.isEmpty());
}

TEST(ParameterTable, BlocksSplitThePanelAndUnknownKeysChangeNothing) {
    TableNode node;
    const QVector<libsgraph::NodeBlock> blocks = node.configuration();
    ASSERT_EQ(blocks.size(), 2);
    QStringList first, second;
    for (const QVariantMap& d : blocks[0].parameters)
        first << d.value("name").toString();
    for (const QVariantMap& d : blocks[1].parameters)
        second << d.value("name").toString();
    EXPECT_EQ(first, QStringList({"go", "rules"}));  // the alias is not listed
    EXPECT_EQ(second, QStringList({"file", "data"}));
    EXPECT_EQ(blocks[0].parameters[0].value("button"), true);
    EXPECT_EQ(blocks[1].parameters[0].value("fileMode"), "output");

    Spies spies(node);
    node.valueChanged("nothing", 1);
    EXPECT_EQ(spies.values.count() + spies.panel.count(), 0);
    EXPECT_EQ(node.rules, "a");
}

// Listing that follows another parameter is data the graph check reads without trying
// each choice; a code rule (the inputs) must hold as well.
class RuleNode : public CommonNode {
public:
    RuleNode() {
        params.choice("op", "Method", &method, {"A", "B", "C"}).reconfigures();
        params.integer("onlyA", "Only A", &number, 0, 10).shownWhen("op", {"A"});
        params.integer("notA", "Not A", &number, 0, 10).shownUnless("op", {"A"});
        params.integer("wired", "A and inputs", &number, 0, 10)
            .shownWhen("op", {"A", "B"})
            .when([this] { return inputsKnown; });
    }
    QVector<libsgraph::NodeBlock> configuration() override { return parameterBlocks(); }
    QStringList listed() {
        QStringList names;
        for (const QVariantMap& d : configuration().value(0).parameters)
            names << d.value("name").toString();
        return names;
    }
    QString method = "A";
    int number = 0;
    bool inputsKnown = false;
};

TEST(ParameterTable, ListingRulesAreDataAndCombineWithCodeRules) {
    RuleNode node;
    struct Case {
        QString method;
        bool inputsKnown;
        QStringList listed;
    } cases[] = {
        {"A", false, {"op", "onlyA"}},
        {"A", true, {"op", "onlyA", "wired"}},
        {"B", true, {"op", "notA", "wired"}},
        {"C", true, {"op", "notA"}},
    };
    for (const Case& c : cases) {
        node.valueChanged("op", c.method);
        node.inputsKnown = c.inputsKnown;
        EXPECT_EQ(node.listed(), c.listed) << c.method.toStdString() << " " << c.inputsKnown;
    }
    // Every declaration is there for the graph check, shown or not, with its rule.
    const QVector<libsgraph::DeclaredParameter> declared = node.declaredParameters();
    ASSERT_EQ(declared.size(), 4);
    EXPECT_EQ(declared[1].shownBy, "op");
    EXPECT_EQ(declared[1].shownFor, QStringList{"A"});
    EXPECT_FALSE(declared[1].shownUnless);
    EXPECT_TRUE(declared[2].shownUnless);
    EXPECT_EQ(declared[3].shownFor, QStringList({"A", "B"}));
}

}  // namespace
