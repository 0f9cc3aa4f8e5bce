#include <QAction>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/DIContainer.h"
#include "core/Services.h"
#include "data/DataFile.h"
#include "nodes/EditMetadataNode.h"
#include "nodes/SplitNode.h"
#include "support/TestSupport.h"
#include "widgets/ComboBoxDelegate.h"
#include "widgets/EditMetadataDialog.h"
#include "widgets/ModalHelper.h"
#include "widgets/RuleEditor.h"
#include "widgets/TableView.h"

namespace {

class Window : public MainWindow {
public:
    QWidget* widget() override { return &window; }
    QWidget window;
};

// Application settings in a temporary folder, and a host with a main window.
class Dialogs : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Window window;
    DIContainer container;

    void SetUp() override {
        QCoreApplication::setOrganizationName("sgraph-tests");
        QCoreApplication::setApplicationName("dialogs");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings().clear();
        container.registerService<MainWindow>(&window);
    }

    QPushButton* button(QWidget& dialog, const char* name) {
        return dialog.findChild<QPushButton*>(QLatin1String(name));
    }

    QStringList row(const MetadataTable& table, int r) {
        QStringList cells;
        for (int c = 0; c < table.columnCount(); ++c)
            cells << table.data(table.index(r, c), Qt::EditRole).toString();
        return cells;
    }

    // Answers the next message box with `answer`, keeping its title and text.
    void answer(QMessageBox::StandardButton answer, QString* title, QString* text) {
        testsupport::whenModal<QMessageBox>([=](QMessageBox* box) {
            *title = box->windowTitle();
            *text = box->text();
            box->button(answer)->click();
        });
    }
    // Answers the next input dialog with `value`, keeping its title and label.
    void type(const QString& value, QString* title, QString* label) {
        testsupport::whenModal<QInputDialog>([=](QInputDialog* input) {
            *title = input->windowTitle();
            *label = input->labelText();
            input->setTextValue(value);
            input->accept();
        });
    }
};

ComboBoxDelegate* delegate(TableView* view, int column) {
    return qobject_cast<ComboBoxDelegate*>(view->itemDelegateForColumn(column));
}

}  // namespace

TEST_F(Dialogs, RuleEditorTableAndButtons) {
    MatrixHeader header = makeHeader();
    header->table.addColumn("Fe");
    header->table.addColumn("file");
    RuleEditor editor("Fe > 3  ; file contains \"a b\"  ; ", Matrix(), header, &container);
    EXPECT_EQ(editor.windowTitle(), "Rule editor");
    ASSERT_EQ(editor.table()->rowCount(), 2);
    EXPECT_EQ(row(*editor.table(), 1), QStringList({"file", "contains", "a b"}));
    ASSERT_NE(delegate(editor.view(), 1), nullptr);
    EXPECT_EQ(delegate(editor.view(), 1)->items(), ruleConditions());
    ASSERT_NE(delegate(editor.view(), 0), nullptr);
    EXPECT_EQ(delegate(editor.view(), 0)->items(), QStringList({"Fe", "file"}));

    QPushButton* remove = button(editor, "removeRule");
    EXPECT_FALSE(remove->isEnabled());
    button(editor, "addRule")->click();
    ASSERT_EQ(editor.table()->rowCount(), 3);
    editor.table()->setData(editor.table()->index(2, 0), "Mn");
    editor.table()->setData(editor.table()->index(2, 1), "<");
    editor.table()->setData(editor.table()->index(2, 2), "1");
    editor.view()->setCurrentIndex(editor.table()->index(0, 1));
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(editor.rulesText(), "file contains \"a b\"  ; Mn < 1  ; ");

    // The context menu removes the row under the cursor.
    const QRect second = editor.view()->visualRect(editor.table()->index(1, 0));
    QMenu* menu = editor.contextMenu(second.center());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Rule context menu");
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Remove rule");
    menu->actions()[0]->trigger();
    EXPECT_EQ(editor.rulesText(), "file contains \"a b\"  ; ");
    EXPECT_EQ(editor.contextMenu(QPoint(-5, -5)), nullptr);

    // Columns of the dataset are preferred to those of the header; none: free text.
    QTemporaryDir data;
    Matrix m = testsupport::makeDataset(data.path() + "/d", {1, 2}, 1, [](int, int) { return 0; });
    m->cell(0, "shot") = 1;
    RuleEditor fromData("", m, header, &container);
    EXPECT_EQ(delegate(fromData.view(), 0)->items(), QStringList({"shot"}));
    RuleEditor free("", Matrix(), MatrixHeader(), &container);
    EXPECT_EQ(delegate(free.view(), 0), nullptr);
}

TEST_F(Dialogs, RuleEditorKeepsItsGeometry) {
    {
        RuleEditor editor("", Matrix(), MatrixHeader(), &container);
        editor.show();
        editor.setGeometry(40, 50, 610, 420);
        editor.reject();
    }
    EXPECT_FALSE(QSettings().value("RuleEditor/Geometry").toByteArray().isEmpty());
    RuleEditor again("", Matrix(), MatrixHeader(), &container);
    again.show();
    EXPECT_EQ(again.size(), QSize(610, 420));
    again.reject();
}

TEST_F(Dialogs, SplitNodeButtonEditsTheRules) {
    SplitNode node;
    node.valueChanged("transformation", "Fe > 3  ; ");
    node.valueChanged("btn", QVariant());  // no window in the container: nothing opens
    EXPECT_EQ(node.parameters().rules, "Fe > 3  ; ");

    node.setDependencyInjector(&container);
    QSignalSpy panels(&node, &libsgraph::Node::configurationChanged);
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    QWidget* parent = nullptr;
    testsupport::whenModal<RuleEditor>([&](RuleEditor* editor) {
        parent = editor->parentWidget();
        editor->addRule();
        FilterTable* table = editor->table();
        table->setData(table->index(1, 0), "Sample name");
        table->setData(table->index(1, 1), "contains");
        table->setData(table->index(1, 2), "x");
        editor->findChild<QPushButton*>("save")->click();
    });
    node.valueChanged("btn", QVariant());
    EXPECT_EQ(parent, &window.window);
    EXPECT_EQ(node.parameters().rules, "Fe > 3  ; \"Sample name\" contains x  ; ");
    EXPECT_EQ(panels.count(), 1);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0], "transformationWizard");

    testsupport::whenModal<RuleEditor>([&](RuleEditor* editor) {
        editor->addRule();
        editor->findChild<QPushButton*>("cancel")->click();
    });
    node.valueChanged("btn", QVariant());
    EXPECT_EQ(node.parameters().rules, "Fe > 3  ; \"Sample name\" contains x  ; ");
    EXPECT_EQ(panels.count(), 1);
}

TEST_F(Dialogs, EditMetadataDialogColumns) {
    EditMetadataDialog dialog("Element == Fe Note x ; ", Matrix(), MatrixHeader(), {});
    EXPECT_EQ(dialog.windowTitle(), "Edit metadata");
    EXPECT_EQ(dialog.size(), QSize(800, 600));
    EXPECT_EQ(delegate(dialog.view(), 1)->items(), editOperations());
    EXPECT_EQ(delegate(dialog.view(), 0), nullptr);  // no dataset, no header: free text
    EditTable* table = dialog.table();

    QString title, label;
    type("Flag", &title, &label);
    button(dialog, "addColumn")->click();
    EXPECT_EQ(title, "name");
    EXPECT_EQ(label, "Enter name");
    EXPECT_EQ(table->targetColumns(), QStringList({"Note", "Flag"}));

    // Rename and remove act on target columns only.
    dialog.view()->setCurrentIndex(table->index(0, 1));
    EXPECT_FALSE(button(dialog, "renameColumn")->isEnabled());
    EXPECT_FALSE(button(dialog, "removeColumn")->isEnabled());
    dialog.view()->setCurrentIndex(table->index(0, 4));
    EXPECT_TRUE(button(dialog, "renameColumn")->isEnabled());
    type("Tag", &title, &label);
    button(dialog, "renameColumn")->click();
    EXPECT_EQ(title, "New column name");
    EXPECT_EQ(label, "Enter new name");
    EXPECT_EQ(table->targetColumns(), QStringList({"Note", "Tag"}));

    // A name that is taken is refused with a message.
    QString boxTitle, boxText;
    type("Note", &title, &label);
    answer(QMessageBox::Ok, &boxTitle, &boxText);
    button(dialog, "renameColumn")->click();
    EXPECT_EQ(boxText, "There is already a column 'Note'.");
    EXPECT_EQ(table->targetColumns(), QStringList({"Note", "Tag"}));

    answer(QMessageBox::No, &boxTitle, &boxText);
    button(dialog, "removeColumn")->click();
    EXPECT_EQ(boxTitle, "Confirm remove");
    EXPECT_EQ(boxText, "Do you really want to remove column 'Tag'");
    EXPECT_EQ(table->targetColumns(), QStringList({"Note", "Tag"}));
    answer(QMessageBox::Yes, &boxTitle, &boxText);
    button(dialog, "removeColumn")->click();
    EXPECT_EQ(table->targetColumns(), QStringList({"Note"}));

    // Rules: add, remove the current one, or the one under the cursor.
    button(dialog, "addRule")->click();
    EXPECT_EQ(table->rowCount(), 2);
    dialog.view()->setCurrentIndex(table->index(1, 0));
    button(dialog, "removeRule")->click();
    EXPECT_EQ(table->rowCount(), 1);
    QMenu* menu = dialog.contextMenu(dialog.view()->visualRect(table->index(0, 2)).center());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Metadata context menu");
    menu->actions().value(0)->trigger();
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(Dialogs, EditMetadataDialogSave) {
    QStringList stored;
    auto store = [&stored](const QString& text) { stored << text; };
    QString title, text;

    // No target column: a warning, nothing stored, the dialog stays.
    EditMetadataDialog none("", Matrix(), MatrixHeader(), store);
    none.table()->insertRows(0, 1);
    none.table()->setData(none.table()->index(0, 0), "Element");
    none.table()->setData(none.table()->index(0, 1), "==");
    answer(QMessageBox::Ok, &title, &text);
    button(none, "save")->click();
    EXPECT_EQ(title, "Error when saving rules");
    EXPECT_EQ(text, "Please add at least one new column to the rules to edit metadata");
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_EQ(none.result(), 0);

    // "=" is not offered: a question; No keeps the dialog, Yes saves.
    EditMetadataDialog dialog("Element = Fe Note x Flag \"\" ; ", Matrix(), MatrixHeader(), store);
    answer(QMessageBox::No, &title, &text);
    button(dialog, "save")->click();
    EXPECT_EQ(title, "Operation contains invalid values");
    EXPECT_EQ(text, "Entered operation(s) contains invalid value(s). Do you want to continue?");
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_EQ(dialog.table()->rowCount(), 1);  // the check left the table as it was
    answer(QMessageBox::Yes, &title, &text);
    button(dialog, "save")->click();
    EXPECT_EQ(stored, QStringList({"Element = Fe Note x Flag \"\" ; "}));
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));

    // Offered operations save without asking.
    EditMetadataDialog plain("Element == Fe Note x ; ", Matrix(), MatrixHeader(), store);
    title.clear();
    button(plain, "save")->click();
    EXPECT_TRUE(title.isEmpty());
    EXPECT_EQ(stored.last(), "Element == Fe Note x ; ");
}

TEST_F(Dialogs, EditMetadataNodeButtonStoresTheText) {
    EditMetadataNode node;
    node.setDependencyInjector(&container);
    MatrixHeader header = makeHeader();
    header->table.addColumn("Element");
    node.guessedInputHeader(header);
    QStringList offered;
    testsupport::whenModal<EditMetadataDialog>([&](EditMetadataDialog* dialog) {
        offered =
            qobject_cast<ComboBoxDelegate*>(dialog->view()->itemDelegateForColumn(0))->items();
        EditTable* table = dialog->table();
        table->addColumn("Note");
        dialog->addRule();
        table->setData(table->index(0, 0), "Element");
        table->setData(table->index(0, 1), "contains");
        table->setData(table->index(0, 2), "Fe");
        table->setData(table->index(0, 3), "iron\tsample");
        dialog->findChild<QPushButton*>("save")->click();
    });
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    node.valueChanged("btn", QVariant());
    EXPECT_EQ(offered, QStringList({"Element"}));
    EXPECT_EQ(node.rules(), "Element contains Fe Note \"iron\\tsample\" ; ");
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0], "transformation");
}
