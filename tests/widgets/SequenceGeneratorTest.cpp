/*
 * Tests the generic sequence generators and the dialog that builds one from its fields. The
 * numeric-step, numeric-values and repeater generators are read only through `count()` and
 * `at(i)`, so the two helpers below turn any of them into a string list. The tests check that
 * chart ticks and node factories share that same interface. They also cover `applySequence`
 * writing into a model, and the dialog switching modes, counting values and refusing oversized
 * sequences.
 */
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include <type_traits>
#include <typeinfo>

#include "charts/Axis.h"
#include "charts/NumberGeneratorNice.h"
#include "libsgraph/Registry.h"
#include "widgets/DialogSequenceGenerator.h"
#include "widgets/ModalHelper.h"

namespace {
// Formats each element with `QString::number`'s default of six significant digits. So 0.25 prints
// as "0.25", and a value like 0.30000000000000004 still prints as "0.3".
template <class T>
QStringList values(const IIterateableConst<T>& generator) {
    QStringList result;
    for (quint64 i = 0; i < generator.count(); ++i)
        result << QString::number(generator.at(i));
    return result;
}
// Same walk as `values` for text generators, with no number formatting.
QStringList texts(const IIterateableConst<QString>& generator) {
    QStringList result;
    for (quint64 i = 0; i < generator.count(); ++i)
        result << generator.at(i);
    return result;
}
}  // namespace

TEST(SequenceGenerators, NumericStep) {
    struct Case {
        double start, end, step;
        QStringList expected;
    } cases[] = {
        {1, 10, 1, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {10, 1, 2, {"10", "8", "6", "4", "2"}},     // floor(9 / 2 + 1) = 5
        {0, 0.3, 0.1, {"0", "0.1", "0.2", "0.3"}},  // 0.3 / 0.1 is just below 3
        {1, 2, -0.5, {"1", "1.5", "2"}},            // towards end whatever the sign
        {5, 5, 1, {"5"}},
        {1, 3, 0, {"1"}},
    };
    // Each case's count follows floor(|end - start| / |step|) + 1. A zero step or equal bounds
    // leaves only the start. The explicit 'g', 6 keeps rounding noise such as 0.30000000000000004
    // out of the comparison.
    for (const Case& c : cases) {
        const SequenceGeneratorNumericStep<double> generator(c.start, c.end, c.step);
        QStringList got;
        for (quint64 i = 0; i < generator.count(); ++i)
            got << QString::number(generator.at(i), 'g', 6);
        EXPECT_EQ(got, c.expected) << c.start << " " << c.end << " " << c.step;
    }
    // A step of 0.000001 over 0..1 gives 1e6 intervals plus the start, which is 1000001 values.
    // This is the same setting the dialog refuses further down.
    const SequenceGeneratorNumericStep<double> fine(0, 1, 0.000001);
    EXPECT_EQ(fine.count(), 1000001u);
    const SequenceGeneratorNumericStep<double> ten(1, 10, 1);
    EXPECT_EQ(ten.at(11), 10.0);  // beyond the count: the end value
}

// The chart axes' tick values, the editors' generators and the node registry share one
// definition of the sequence interface: one translation unit sees all of them, and an
// object made inside the charts library is the same type here.
TEST(SequenceGenerators, OneInterfaceForChartsEditorsAndRegistry) {
    // A split hierarchy fails these checks at compile time rather than at run time.
    static_assert(std::is_base_of_v<ISequenceGenerator<double>, Charts::NumberGeneratorNice>);
    static_assert(
        std::is_base_of_v<ISequenceGenerator<double>, SequenceGeneratorNumericStep<double>>);
    static_assert(
        std::is_base_of_v<ISequenceGenerator<QString>, SequenceGeneratorRepeater<QString>>);
    static_assert(std::is_base_of_v<IIterateableConst<libsgraph::FactoryInfo, int>,
                                    libsgraph::AbstractMetaNode>);

    // Min 0, max 1 and count 3 make the nice-number generator produce 0, 0.5 and 1, read here
    // through the plain interface.
    Charts::Axis axis(Charts::Axis::BOTTOM);
    Charts::NumberGeneratorNice& ticks = axis.generator();
    ticks.setMin(0);
    ticks.setMax(1);
    ticks.setCount(3);
    ticks.generate();
    const IIterateableConst<double>& fromCharts = ticks;
    EXPECT_EQ(values(fromCharts), QStringList({"0", "0.5", "1"}));
    // Casting to the base and back down checks that the type information made in the charts
    // library matches this test's view. `typeid` must report the most derived type, and
    // `NumberGeneratorNice` must be reachable as `SequenceGeneratorNumericValues`.
    const IIterateable<double>* base = dynamic_cast<const IIterateable<double>*>(&ticks);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(typeid(*base), typeid(Charts::NumberGeneratorNice));
    EXPECT_NE(dynamic_cast<const SequenceGeneratorNumericValues<double>*>(base), nullptr);

    // From 0 to 1 in steps of 0.5 gives the same three values as the chart ticks.
    const SequenceGeneratorNumericStep<double> halves(0, 1, 0.5);
    EXPECT_EQ(values<double>(halves), values(fromCharts));
}

// Here the third argument is a count, not a step. Five values over 0..1 are spaced (1 - 0) / (5 -
// 1) = 0.25 apart. A count of 1 yields only the start, and a count of 0 yields nothing.
TEST(SequenceGenerators, NumericValuesAndRepeater) {
    EXPECT_EQ(values(SequenceGeneratorNumericValues<double>(0, 1, 5)),
              QStringList({"0", "0.25", "0.5", "0.75", "1"}));
    EXPECT_EQ(values(SequenceGeneratorNumericValues<double>(3, 9, 1)), QStringList({"3"}));
    EXPECT_EQ(SequenceGeneratorNumericValues<double>(3, 9, 0).count(), 0u);

    // Two members, each repeated 2 times, with the whole run repeated 3 times, give 2 × 2 × 3 = 12
    // values. `start()` and `end()` report the first and last member.
    SequenceGeneratorRepeater<QString> repeater({"a", "b"}, 3, 2);
    EXPECT_EQ(texts(repeater).join(" "), "a a b b a a b b a a b b");
    EXPECT_EQ(repeater.start(), "a");
    EXPECT_EQ(repeater.end(), "b");
    repeater.setMemberRepeats(0);  // at least 1
    // With member repeats clamped to 1 there are 2 × 1 × 3 = 6 values.
    EXPECT_EQ(texts(repeater).join(" "), "a b a b a b");
    // With no members the count is 0 whatever the repeat numbers.
    EXPECT_EQ(SequenceGeneratorRepeater<QString>({}, 4, 4).count(), 0u);
}

// `applySequence` writes min(index count, generator count) values and returns that number. Twelve
// values on three indexes write 3, and one value writes 1.
TEST(SequenceGenerators, ApplyWritesAsManyAsBoth) {
    QStandardItemModel model(4, 2);
    for (int r = 0; r < 4; ++r)
        model.setData(model.index(r, 1), "old");
    const SequenceGeneratorRepeater<QString> twelve({"a", "b"}, 3, 2);
    const QModelIndexList three = {model.index(2, 1), model.index(0, 1), model.index(1, 1)};
    EXPECT_EQ(applySequence(&model, three, twelve), 3);
    EXPECT_EQ(model.data(model.index(2, 1)).toString(), "a");  // in selection order
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "a");
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), "b");
    EXPECT_EQ(model.data(model.index(3, 1)).toString(), "old");
    const SequenceGeneratorRepeater<QString> one({"z"});
    EXPECT_EQ(applySequence(&model, three, one), 1);
    // Only the first listed index, (2, 1), receives "z", so (0, 1) keeps its earlier "a".
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "a");
}

// The defaults of start 1, end 10 and step 1 give ten values. In numeric mode the text field is a
// read-only preview, with values joined by " , ".
TEST(DialogSequenceGenerator, DefaultsAndModes) {
    DialogSequenceGenerator dialog;
    EXPECT_EQ(dialog.windowTitle(), "Generate values");
    EXPECT_EQ(dialog.minimumSize(), QSize(450, 420));
    EXPECT_EQ(dialog.maximumSize(), QSize(450, 420));
    EXPECT_TRUE(dialog.numericMode()->isChecked());
    EXPECT_EQ(dialog.startField()->value(), 1.0);
    EXPECT_EQ(dialog.stepField()->minimum(), 0.000001);
    EXPECT_EQ(dialog.endField()->maximum(), 100000.0);
    EXPECT_EQ(dialog.textField()->toPlainText(), "1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9 , 10");
    EXPECT_FALSE(dialog.textField()->isEnabled());
    EXPECT_EQ(dialog.information()->text(), "This will generate 10 values.");
    EXPECT_EQ(texts(dialog.generator()).size(), 10);

    // A start above the end counts down, as in the generator test: 10, 8, 6, 4, 2.
    dialog.startField()->setValue(10);
    dialog.stepField()->setValue(2);
    dialog.endField()->setValue(1);
    EXPECT_EQ(texts(dialog.generator()), QStringList({"10", "8", "6", "4", "2"}));

    // User mode enables the text field and disables the numeric fields. "a, b" is split into
    // members "a" and "b".
    dialog.userMode()->setChecked(true);
    EXPECT_TRUE(dialog.textField()->isEnabled());
    EXPECT_FALSE(dialog.startField()->isEnabled());
    dialog.textField()->setPlainText("a, b");
    dialog.memberRepeatField()->setValue(2);
    dialog.sequenceRepeatField()->setValue(3);
    EXPECT_EQ(texts(dialog.generator()).join(" "), "a a b b a a b b a a b b");
    EXPECT_EQ(dialog.information()->text(), "This will generate 12 values.");

    // Back in numeric mode the preview is rebuilt from the numeric fields, but the repeat fields
    // still apply. Five values × 2 member repeats × 3 sequence repeats = 30.
    dialog.numericMode()->setChecked(true);
    EXPECT_EQ(dialog.textField()->toPlainText(), "10 , 8 , 6 , 4 , 2");
    EXPECT_EQ(dialog.information()->text(), "This will generate 30 values.");
}

// `whenModal` must be armed before the step change, because the message box is modal and would
// otherwise block the test.
TEST(DialogSequenceGenerator, TooManyValuesAreRefused) {
    DialogSequenceGenerator dialog;
    dialog.startField()->setValue(0);
    dialog.endField()->setValue(1);
    QString title, text;
    testsupport::whenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    dialog.stepField()->setValue(0.000001);  // 1000001 values
    EXPECT_EQ(title, "Too many values to generate!");
    EXPECT_EQ(text, "Please lower one of the generator parameters!");
    // Start 0, end 1 and the default step 1 gave two values. The refused step leaves that preview
    // in place and disables OK until a valid step is set.
    EXPECT_EQ(dialog.textField()->toPlainText(), "0 , 1");  // not rebuilt
    QPushButton* ok = dialog.buttons()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());

    dialog.stepField()->setValue(0.5);
    EXPECT_TRUE(ok->isEnabled());
    // A step of 0.5 gives three values, so OK is enabled again and the preview is rebuilt.
    EXPECT_EQ(dialog.textField()->toPlainText(), "0 , 0.5 , 1");
}
