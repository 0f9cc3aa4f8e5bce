/*
 * Checks the two rule tables built on the metadata table. Filter rules are triples of column,
 * condition and value that mark spectra. Edit rules assign values to target columns of spectra
 * that meet a condition. Text goes into a table through parseRules or parseEditRules and back out
 * through rulesToText or editRulesToText. Tables become rule lists through toRules or toEditRules,
 * which are then evaluated cell by cell. Percentile conditions need computePercentileThresholds to
 * run over the table before evaluateRules reads the thresholds, and split() calls them in that
 * order.
 */
#include <QStringList>
#include <gtest/gtest.h>
#include <cmath>

#include "data/EditRules.h"
#include "data/FilterRules.h"

namespace {

// Cells are read under EditRole, so the expectations are the editable texts. Columns that a row
// lacks read as empty strings.
QStringList row(const MetadataTable& table, int r) {
    QStringList cells;
    for (int c = 0; c < table.columnCount(); ++c)
        cells << table.data(table.index(r, c), Qt::EditRole).toString();
    return cells;
}

// A metadata table with one column of the given values (null QVariants leave cells out).
void fillColumn(MetadataTable& table, const QString& name, const QVariantList& values) {
    // A null entry writes 0 into column "other" instead, so the row exists but lacks the named
    // column. Calls for different columns share "other".
    for (int r = 0; r < values.size(); ++r)
        if (values[r].isValid())
            table.cell(r, name) = values[r];
        else
            table.cell(r, "other") = 0;
}

// Derives op from the condition text. The default column "x" is the one the percentile and match
// tests fill.
FilterRule rule(const QString& condition, const QVariant& value, const QString& column = "x") {
    FilterRule r;
    r.column = column;
    r.condition = condition;
    r.op = ruleOperator(condition);
    r.value = value;
    return r;
}

// Works on a copy, so the caller's rules keep their thresholds unset.
QVector<bool> split(const FilterRules& rules, const MetadataTable& table, int spectra) {
    FilterRules prepared = rules;
    computePercentileThresholds(prepared, table, spectra);
    return evaluateRules(prepared, table, spectra);
}

}  // namespace

// Each rule is three fields separated by single spaces, followed by two spaces and "; ". Fields
// with blanks, tabs, line feeds or ";" are quoted. Inside quotes, backslash-t, backslash-n, a
// doubled backslash and backslash-quote stand for tab, line feed, backslash and quote.
TEST(FilterRules, TextTableTextRoundTrip) {
    // Quoted names, a tab and a line feed inside values, a quoted ";" as a value and a
    // field ending in a backslash before another quoted field.
    const QString text = QStringLiteral(
        "Fe > 3  ; \"Sample name\" contains \"a\\tb\"  ; "
        "note = \"two\\nlines\"  ; x = \";\"  ; \"dir \\\\\" \"starts with\" \"C:\\\\x y\"  ; ");
    FilterTable table;
    parseRules(table, text);
    ASSERT_EQ(table.rowCount(), 5);
    EXPECT_EQ(row(table, 0), QStringList({"Fe", ">", "3"}));
    EXPECT_EQ(row(table, 1), QStringList({"Sample name", "contains", "a\tb"}));
    EXPECT_EQ(row(table, 2), QStringList({"note", "=", "two\nlines"}));
    EXPECT_EQ(row(table, 3), QStringList({"x", "=", ";"}));
    EXPECT_EQ(row(table, 4), QStringList({"dir \\", "starts with", "C:\\x y"}));
    // Writing back reproduces the input exactly, so the quoting seen here is the one rulesToText
    // chooses: bare words stay bare and only the fields that need quotes get them.
    EXPECT_EQ(rulesToText(table), text);

    // Table -> text -> table keeps every cell, whatever it holds.
    FilterTable cells;
    // The cells hold quotes, backslashes, a literal backslash-n, a tab, an empty value, a ";" and
    // a trailing backslash. Each must come back unchanged after writing and parsing.
    const QStringList hostile = {"a \"quoted\" b", "back\\slash", "\\n literal", "tab\there", "",
                                 "semi;colon",     "end \\"};
    for (int r = 0; r < hostile.size(); ++r) {
        cells.insertRows(r, 1);
        cells.setData(cells.index(r, 0), "col " + QString::number(r));
        cells.setData(cells.index(r, 1), "=");
        cells.setData(cells.index(r, 2), hostile[r]);
    }
    FilterTable back;
    parseRules(back, rulesToText(cells));
    ASSERT_EQ(back.rowCount(), hostile.size());
    for (int r = 0; r < hostile.size(); ++r)
        EXPECT_EQ(row(back, r), row(cells, r)) << r;
}

// parseRules writes three-field groups into rows from 0 and leaves later rows as they were. Groups
// of any other size go to the optional list, joined by single spaces.
TEST(FilterRules, GroupsOfOtherSizesAreDroppedAndRowsOverwritten) {
    FilterTable table;
    parseRules(table, "a b c ; d e f ; g h i ; ");
    ASSERT_EQ(table.rowCount(), 3);

    QStringList dropped;
    parseRules(table, "Fe > ; Mn < 1 ; a b c d ; Cr >= 2", &dropped);
    EXPECT_EQ(row(table, 0), QStringList({"Mn", "<", "1"}));
    EXPECT_EQ(row(table, 1), QStringList({"Cr", ">=", "2"}));  // last group needs no ";"
    EXPECT_EQ(row(table, 2), QStringList({"g", "h", "i"}));    // not cleared
    EXPECT_EQ(dropped, QStringList({"Fe >", "a b c d"}));

    // An all-empty row is not written; a row with only a value is.
    FilterTable sparse;
    // Row 0 has no cell set and is skipped. Row 1 has only a value, so its empty column and
    // condition are written as "".
    sparse.insertRows(0, 2);
    sparse.setData(sparse.index(1, 2), "5");
    EXPECT_EQ(rulesToText(sparse), "\"\" \"\" 5  ; ");
}

// toRules drops rows whose column or condition is empty, here two of five. An unknown condition
// such as "like" keeps its text but maps to Equal. A percentile rule starts with threshold 0 until
// computePercentileThresholds runs.
TEST(FilterRules, ToRulesSkipsIncompleteRowsAndMapsConditions) {
    FilterTable table;
    parseRules(table, "Fe > 3 ; \"\" = 1 ; Mn \"\" 2 ; Cr like 4 ; Ni \"percentile <=\" 90 ; ");
    const FilterRules rules = toRules(table);
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[0].op, RuleOperator::Greater);
    EXPECT_EQ(rules[0].value.toString(), "3");
    EXPECT_EQ(rules[1].condition, "like");
    EXPECT_EQ(rules[1].op, RuleOperator::Equal);  // unknown condition
    EXPECT_EQ(rules[2].op, RuleOperator::PercentileLessEqual);
    EXPECT_EQ(rules[2].threshold, 0.0);

    // ruleOperator reports through its optional bool whether the text was a known condition.
    bool known = true;
    ruleOperator("like", &known);
    EXPECT_FALSE(known);
    EXPECT_EQ(ruleConditions().size(), 11);
    EXPECT_EQ(ruleConditions().first(), "<");
}

// Text conditions compare exactly and case-sensitively, with a missing cell as the empty text.
// Numeric conditions count text or a missing cell as 0 and are false when either side is NaN.
TEST(FilterRules, RuleMatchesCases) {
    const double nan = std::nan("");
    struct Case {
        const char* condition;
        QVariant value;
        QVariant cell;
        bool expected;
    } cases[] = {
        {"=", "Fe", "Fe", true},
        {"=", "Fe", "fe", false},     // case sensitive
        {"=", "", QVariant(), true},  // a missing cell is the empty text
        {"!=", "Fe", QVariant(), true},
        {"starts with", "Test", "TestSS_UV", true},
        {"ends with", "UV", "TestSS_UV", true},
        {"contains", "SS", "TestSS_UV", true},
        {"contains", "ss", "TestSS_UV", false},
        {">", "3", 4, true},
        {">", "3", "3", false},
        {">=", "3", 3.0, true},
        {"<", "1", "abc", true},  // text counts as 0
        {"<", "-1", "abc", false},
        {"<=", "0", QVariant(), true},  // missing counts as 0
        {"<", "5", nan, false},
        {">=", "5", nan, false},
        {"<", "nan", 1, false},
        {"unknown", "Fe", "Fe", true},  // treated as "="
    };
    for (const Case& c : cases)
        EXPECT_EQ(ruleMatches(rule(c.condition, c.value), c.cell), c.expected)
            << c.condition << " " << c.value.toString().toStdString() << " on "
            << c.cell.toString().toStdString();
}

// A rule list is joined by OR, and an empty list marks nothing. With Fe 2, 3, 4, 1 and Mn 0.5, 2,
// 2, 3, Fe > 3 marks row 2 and Mn < 1 adds row 0.
TEST(FilterRules, SplitByRuleLists) {
    MetadataTable table;
    fillColumn(table, "Fe", {2, 3, 4, 1});
    fillColumn(table, "Mn", {0.5, 2, 2, 3});
    EXPECT_EQ(split({rule(">", 3, "Fe")}, table, 4), QVector<bool>({false, false, true, false}));
    // Joined by OR: Fe > 3 or Mn < 1.
    EXPECT_EQ(split({rule(">", 3, "Fe"), rule("<", 1, "Mn")}, table, 4),
              QVector<bool>({true, false, true, false}));
    EXPECT_EQ(split({}, table, 4), QVector<bool>(4, false));
    // A column the spectra lack: text rules see "", numeric ones 0.
    EXPECT_EQ(split({rule("<", 1, "Cr")}, table, 4), QVector<bool>(4, true));
    EXPECT_EQ(split({rule("=", "x", "Cr")}, table, 4), QVector<bool>(4, false));
}

// For p percent of n values, the threshold is the value at rank ceil(p / 100 * n) in ascending
// order. p is clamped to 0..100 and rank 0 takes the smallest. So 50 of 10 gives rank 5, value 5:
// "percentile <" keeps the 4 values below it and "percentile <=" the 5 up to it. With no spectra
// the threshold is NaN.
TEST(FilterRules, PercentileThresholds) {
    MetadataTable table;
    fillColumn(table, "x", {7, 3, 9, 1, 10, 5, 2, 8, 4, 6});  // 1..10 shuffled
    struct Case {
        const char* condition;
        QVariant percent;
        int spectra;
        double threshold;  // NaN: matches nothing
        int matching;
    } cases[] = {
        {"percentile <", 50, 10, 5, 4},  // 5th smallest, strictly below
        {"percentile <=", 50, 10, 5, 5},
        {"percentile <=", 100, 10, 10, 10},  // the maximum: all of them
        {"percentile <", 100, 10, 10, 9},    // all but the maximum
        {"percentile <", 0, 10, 1, 0},       // rank 0 takes the smallest
        {"percentile <=", 0, 10, 1, 1},
        {"percentile <=", -20, 10, 1, 1},    // clamped to 0
        {"percentile <=", 250, 10, 10, 10},  // clamped to 100
        {"percentile <=", 31, 10, 4, 4},     // rank ceil(3.1) = 4
        {"percentile <", "abc", 10, 1, 0},   // text counts as 0
        {"percentile <=", 50, 0, std::nan(""), 0},
    };
    for (const Case& c : cases) {
        FilterRules rules = {rule(c.condition, c.percent)};
        computePercentileThresholds(rules, table, c.spectra);
        const std::string what =
            std::string(c.condition) + " " + c.percent.toString().toStdString();
        // NaN never equals itself, so an expected NaN is checked with isnan rather than EXPECT_EQ.
        if (std::isnan(c.threshold))
            EXPECT_TRUE(std::isnan(rules[0].threshold)) << what;
        else
            EXPECT_EQ(rules[0].threshold, c.threshold) << what;
        EXPECT_EQ(evaluateRules(rules, table, c.spectra).count(true), c.matching) << what;
    }

    // Ties at the maximum all fall out of "percentile <" 100; 7 % of 100 is rank 7.
    MetadataTable ties;
    fillColumn(ties, "x", {1, 5, 5, 2});
    FilterRules below = {rule("percentile <", 100)};
    computePercentileThresholds(below, ties, 4);
    EXPECT_EQ(evaluateRules(below, ties, 4), QVector<bool>({true, false, false, true}));
    MetadataTable hundred;
    // Values 1..100 in order make rank and value equal, so the threshold shows the rank directly.
    // In floating point 0.07 * 100 lies slightly above 7, and a ceil of it would give rank 8.
    for (int r = 0; r < 100; ++r)
        hundred.cell(r, "x") = r + 1;
    FilterRules seven = {rule("percentile <=", 7)};
    computePercentileThresholds(seven, hundred, 100);
    EXPECT_EQ(seven[0].threshold, 7.0);
}

// EditTable starts with three condition columns, and addColumn appends target columns after them.
// editRulesToText writes only rows with a condition column, followed by a name and value for every
// target. An unset target is written as "".
TEST(EditRules, TextOfTheTable) {
    EditTable table;
    table.addColumn("Note");
    table.addColumn("Flag");
    table.insertRows(0, 2);
    table.setData(table.index(0, 0), "Element");
    table.setData(table.index(0, 1), "==");
    table.setData(table.index(0, 2), "Fe");
    table.setData(table.index(0, 3), "iron sample");
    table.setData(table.index(1, 1), "==");  // no condition column: not a rule
    EXPECT_EQ(editRulesToText(table), "Element == Fe Note \"iron sample\" Flag \"\" ; ");
    EXPECT_EQ(table.targetColumns(), QStringList({"Note", "Flag"}));
}

// An edit rule is the condition column, operation and value followed by target name and value
// pairs, ending in " ; ". Parsing adds the target columns in the order they appear, and quoted
// values use the same backslash escapes as filter rules.
TEST(EditRules, TextTableTextRoundTrip) {
    const QString text = QStringLiteral(
        "Element == Fe Note \"iron\\tsample\" Flag \"\" ; "
        "\"Sample name\" contains \"a \\\"b\\\"\" Note \"two\\nlines\" Flag \";\" ; ");
    EditTable table;
    ASSERT_TRUE(parseEditRules(table, text));
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.columns(),
              QStringList({"Condition column", "Operation", "Condition value", "Note", "Flag"}));
    EXPECT_EQ(row(table, 0), QStringList({"Element", "==", "Fe", "iron\tsample", ""}));
    EXPECT_EQ(row(table, 1),
              QStringList({"Sample name", "contains", "a \"b\"", "two\nlines", ";"}));
    EXPECT_EQ(editRulesToText(table), text);

    // The empty target field is a value (the empty text), so the rule writes it.
    const EditRules rules = toEditRules(table);
    ASSERT_EQ(rules.size(), 2);
    ASSERT_EQ(rules[0].assignments.size(), 2);
    EXPECT_EQ(rules[0].assignments[1].first, "Flag");
    // Valid and not null together show that the assignment holds an empty QString rather than no
    // value.
    EXPECT_TRUE(rules[0].assignments[1].second.isValid());
    EXPECT_FALSE(rules[0].assignments[1].second.isNull());
    EXPECT_EQ(rules[0].assignments[1].second.toString(), "");
}

// parseEditRules stops at the first rule that is not three condition fields plus a non-empty even
// number of target fields. It returns false, keeps the rows parsed before that rule and reports
// the rule's text. The last rule needs no trailing ";".
TEST(EditRules, ParseValidity) {
    struct Case {
        const char* text;
        bool valid;
        int rows;
        const char* invalid;
    } cases[] = {
        {"", true, 0, ""},
        {"a == 1 b x ; c != 2 d y e z ; ", true, 2, ""},
        {"a == 1 b x ; c != 2 d ; e == 3 f z ; ", false, 1, "c != 2 d"},  // 4 fields
        {"a == 1 ; ", false, 0, "a == 1"},                                // no target
        {"a == 1 b x c ; ", false, 0, "a == 1 b x c"},                    // even
        {"a == 1 b x", true, 1, ""},
    };
    for (const Case& c : cases) {
        EditTable table;
        QString invalid;
        EXPECT_EQ(parseEditRules(table, c.text, &invalid), c.valid) << c.text;
        EXPECT_EQ(table.rowCount(), c.rows) << c.text;
        EXPECT_EQ(invalid, c.invalid) << c.text;
    }
    // Untouched target cells are not assignments; cleared ones are (the empty text).
    EditTable table;
    table.addColumn("Note");
    table.insertRows(0, 2);
    table.setData(table.index(0, 0), "a");
    table.setData(table.index(1, 0), "b");
    // Row 1's Note cell (column 3, after the three condition columns) is set to the empty text,
    // which turns it into an assignment.
    table.setData(table.index(1, 3), "");
    const EditRules rules = toEditRules(table);
    EXPECT_TRUE(rules[0].assignments.isEmpty());
    EXPECT_EQ(rules[1].assignments.size(), 1);
    table.setData(table.index(1, 2), "");  // condition cells: empty stays no value
    EXPECT_FALSE(table.data(table.index(1, 2), Qt::UserRole).isValid());
}

// editConditionMatches treats "=" like "==" and gives false for an unknown operation. When the
// rule has a value but the cell is missing, it gives false for every operation. With no rule
// value, a missing cell counts as equal and "x" as unequal. Ordering operations compare numbers,
// with text counting as 0.
TEST(EditRules, ConditionCases) {
    struct Case {
        const char* operation;
        QVariant value;
        QVariant cell;
        bool expected;
    } cases[] = {
        {"==", "Fe", "Fe", true},
        {"=", "Fe", "Fe", true},  // same as "=="
        {"==", "Fe", "Cu", false},
        {"!=", "Fe", QVariant(), false},  // value given, cell missing: false even for "!="
        {"==", QVariant(), QVariant(), true},
        {"!=", QVariant(), "x", true},
        {"<", "2", "abc", true},  // text counts as 0
        {">", "2", 10, true},
        {"<=", "2", "2", true},
        {">=", "2.5", 2, false},
        {"contains", "ro", "iron", true},
        {"starts with", "Ir", "iron", false},
        {"ends with", "on", "iron", true},
        {"like", "Fe", "Fe", false},  // unknown operation
    };
    for (const Case& c : cases) {
        EditRule rule;
        rule.operation = c.operation;
        rule.conditionValue = c.value;
        EXPECT_EQ(editConditionMatches(rule, c.cell), c.expected)
            << c.operation << " " << c.value.toString().toStdString();
    }
    // "=" is accepted as an operation but is not among the 9 operations offered.
    EXPECT_EQ(editOperations().size(), 9);
    EXPECT_FALSE(editOperations().contains("="));
}
