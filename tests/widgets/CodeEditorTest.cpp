// The formula editor dialog with its page in a real (headless) web engine.
#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "data/DataFile.h"
#include "editor/CodeEditor.h"
#include "nodes/MathMetadata.h"
#include "support/TestSupport.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

constexpr int pageTimeout = 60000;  // the first page starts the engine's processes

// Runs `script` in the editor's page and returns its value.
QVariant evaluate(CodeEditor& editor, const QString& script) {
    bool done = false;
    QVariant result;
    editor.view()->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return done; }, pageTimeout)) << script.toStdString();
    return result;
}

bool waitForPage(CodeEditor& editor) {
    return testsupport::waitUntil([&] { return editor.isPageReady(); }, pageTimeout);
}

MatrixHeader headerWith(const QStringList& columns) {
    MatrixHeader header = makeHeader();
    for (const QString& column : columns)
        header->table.addColumn(column);
    return header;
}

// Names with quotes, markup and a line separator, as data files may hold them.
const QStringList hostileColumns = {
    "Fe", "a\"b", "it's", "</script><b>x</b>", QString("x") + QChar(0x2028) + "y", "Cu II"};

}  // namespace

TEST(CodeEditor, CompletionDefinitionAndAccessors) {
    EXPECT_EQ(CodeEditor::completionDefinition({"Fe", "a\"b"}),
              "{ \"!name\" : \"QV\" , \"iterator\" : \"number\", \"spectra\" : { "
              "\"Fe\" : \"string\", \"a\\\"b\" : \"string\",  } }");
    EXPECT_EQ(CodeEditor::completionDefinition({}),
              "{ \"!name\" : \"QV\" , \"iterator\" : \"number\", \"spectra\" : {  } }");
    EXPECT_EQ(CodeEditor::columnAccessor("Fe_I"), "spectra.Fe_I");
    EXPECT_EQ(CodeEditor::columnAccessor("Cu II"), "spectra[\"Cu II\"]");
    EXPECT_EQ(CodeEditor::columnAccessor("2x"), "spectra[\"2x\"]");
}

// Whatever the formula holds reaches the page as that text, and comes back unchanged.
TEST(CodeEditor, FormulaTextsRoundTripThroughThePage) {
    const QStringList formulas = {"",
                                  "123",
                                  "1.5e3",
                                  "spectra.a = \"x\\\\y\"; // 'quoted'\n\tspectra.b = '</script>'",
                                  QString("spectra.s = '") + QChar(0x2028) + QChar(0x2029) + "'",
                                  "\"); alert(1); (\""};
    for (const QString& formula : formulas) {
        SCOPED_TRACE(formula.toStdString());
        CodeEditor editor(MatrixHeader(), Matrix(), formula);
        ASSERT_TRUE(waitForPage(editor));
        EXPECT_EQ(evaluate(editor, "editor.getValue()").toString(), formula);
        QSignalSpy finished(&editor, &QDialog::finished);
        editor.accept();
        ASSERT_TRUE(testsupport::waitUntil([&] { return finished.size() == 1; }, pageTimeout));
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(editor.text(), formula);
    }
}

TEST(CodeEditor, AcceptReadsThePageRejectKeepsTheFormula) {
    for (bool accept : {true, false}) {
        CodeEditor editor(MatrixHeader(), Matrix(), "spectra.a = 1");
        ASSERT_TRUE(waitForPage(editor));
        evaluate(editor, "editor.setValue('spectra.a = 2 // edited'); true");
        QSignalSpy finished(&editor, &QDialog::finished);
        if (accept)
            editor.accept();
        else
            editor.reject();
        ASSERT_TRUE(testsupport::waitUntil([&] { return finished.size() == 1; }, pageTimeout));
        EXPECT_EQ(editor.text(), accept ? "spectra.a = 2 // edited" : "spectra.a = 1");
    }
}

// The completion list shows the column names as they are: quotes and markup included,
// nothing of them run as script or read as HTML.
TEST(CodeEditor, CompletionListsTheColumnsIntact) {
    CodeEditor editor(headerWith(hostileColumns), Matrix(), "");
    ASSERT_TRUE(waitForPage(editor));
    evaluate(editor,
             "editor.setValue('spectra.'); editor.setCursor(0, 8); "
             "CodeMirror.commands.autocomplete(editor); true");
    const QStringList shown =
        evaluate(editor,
                 "Array.prototype.map.call(document.querySelectorAll('.CodeMirror-hint'),"
                 " function (e) { return e.textContent; })")
            .toStringList();
    EXPECT_EQ(shown, hostileColumns);
    EXPECT_EQ(evaluate(editor, "document.querySelectorAll('b').length").toInt(), 0);

    // Picking a name that is not an identifier writes the bracket form.
    evaluate(editor,
             "var h = editor.state.completionActive; h.widget.changeActive(1); "
             "h.widget.pick(); true");
    EXPECT_EQ(evaluate(editor, "editor.getValue()").toString(), "spectra[\"a\\\"b\"]");

    // Inside spectra["...", a prefix narrows the list and the bracket is closed.
    evaluate(editor,
             "editor.setValue('x = spectra[\"C'); editor.setCursor(0, 14); "
             "CodeMirror.commands.autocomplete(editor); true");
    EXPECT_EQ(evaluate(editor,
                       "Array.prototype.map.call(document.querySelectorAll("
                       "'.CodeMirror-hint'), function (e) { return e.textContent; })")
                  .toStringList(),
              QStringList{"Cu II"});
    evaluate(editor, "editor.state.completionActive.widget.pick(); true");
    EXPECT_EQ(evaluate(editor, "editor.getValue()").toString(), "x = spectra[\"Cu II\"]");
}

TEST(CodeEditor, TabsAndErrorLabel) {
    QTemporaryDir dir;
    Matrix dataset =
        testsupport::makeDataset(dir.path() + "/d", {1, 2}, 2, [](int, int) { return 0.0f; });
    dataset->cell(0, "fromDataset") = 1;
    // The dataset's columns win over the header's.
    CodeEditor editor(headerWith({"fromHeader"}), dataset, "");
    editor.setErrorText("TypeError at line 2: boom");
    EXPECT_EQ(editor.windowTitle(), "Dialog");
    EXPECT_EQ(editor.columns(), QStringList{"fromDataset"});
    EXPECT_EQ(editor.errorText(), "TypeError at line 2: boom");
    auto* tabs = editor.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Cheat sheet");
    EXPECT_EQ(tabs->tabText(1), "Columns");
    auto* sheet = qobject_cast<QTextBrowser*>(tabs->widget(0));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->toPlainText().contains("iterator"));
    auto* list = qobject_cast<QListWidget*>(tabs->widget(1));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "fromDataset");
}

// At the dialog's default size the cheat sheet's code lines are whole: nothing hides
// behind a horizontal scroll bar, and no tab title is cut.
TEST(CodeEditor, CheatSheetFitsAtTheDefaultSize) {
    CodeEditor editor(headerWith({"Fe"}), Matrix(), "");
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto* tabs = editor.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    auto* sheet = qobject_cast<QTextBrowser*>(tabs->widget(0));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(sheet->document()->idealWidth(), sheet->viewport()->width());
    const QFontMetrics metrics(tabs->findChild<QTabBar*>()->font());
    for (int i = 0; i < tabs->count(); ++i)
        EXPECT_LE(metrics.horizontalAdvance(tabs->tabText(i)),
                  tabs->findChild<QTabBar*>()->tabRect(i).width());
    // The editor is not squeezed for it.
    EXPECT_GE(editor.findChild<QWebEngineView*>()->width(), 600);
}

// The node's "editor" button: the dialog opens with the formula and the last error, and
// an accepted edit becomes the node's formula.
TEST(CodeEditor, NodeEditorRoundTrip) {
    QTemporaryDir dir;
    MathMetadata node;
    node.valueChanged("formula", "spectra.a = 1");
    node.guessedInputHeader(headerWith({"Fe", "Cu"}));
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    QString shownFormula;
    QStringList shownColumns;
    bool edited = false;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* editor = qobject_cast<CodeEditor*>(QApplication::activeModalWidget());
        if (!editor || !editor->isPageReady() || edited)
            return;
        edited = true;
        shownColumns = editor->columns();
        editor->view()->page()->runJavaScript("editor.getValue()", [&, editor](const QVariant& v) {
            shownFormula = v.toString();
            editor->view()->page()->runJavaScript("editor.setValue('spectra.b = Math.PI')",
                                                  [editor](const QVariant&) { editor->accept(); });
        });
    });
    driver.start();
    QTimer::singleShot(pageTimeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();  // never hang the suite
    });
    node.valueChanged("editor", QVariant());
    driver.stop();
    EXPECT_EQ(shownFormula, "spectra.a = 1");
    EXPECT_EQ(shownColumns, (QStringList{"Fe", "Cu"}));
    EXPECT_EQ(node.formula(), "spectra.b = Math.PI");
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toString(), "formula");
    EXPECT_EQ(changes[0][1].toString(), "spectra.a = 1");
}
