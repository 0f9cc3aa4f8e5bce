// The metadata editor, headless: table edits reach the file only through "Save", and
// the recalibration tab previews and applies the rules.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "data/DataFile.h"
#include "support/TestSupport.h"
#include "widgets/DatasetEditor.h"
#include "widgets/DialogSequenceGenerator.h"
#include "widgets/ModalHelper.h"
#include "widgets/TableView.h"

namespace {

class DatasetEditorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/set.qvi"; }

    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        Matrix m = testsupport::makeDataset(path(), {500.0f, 501.0f, 502.0f, 503.0f}, 4,
                                            [](int r, int c) { return float(r * 10 + c); });
        for (int r = 0; r < 4; ++r) {
            m->cell(r, "name") = QString("shot %1").arg(r);
            m->cell(r, "distance") = 1.5 + r;
        }
        m->metadata()["instrument"] = "lab";
        m->flush(true);
    }

    QByteArray metaText() const { return testsupport::readFile(path()); }

    void answerInput(const QString& text) {
        testsupport::whenModal<QInputDialog>([text](QInputDialog* d) {
            d->setTextValue(text);
            d->accept();
        });
    }
};

TEST_F(DatasetEditorTest, SaveWritesARenamedColumn) {
    Matrix m = DataFile::open(path(), DataFile::Update);
    DatasetEditor editor(m, true);
    EXPECT_EQ(editor.tabs()->tabText(0), "Global metadata");
    EXPECT_EQ(editor.tabs()->currentIndex(), 0);
    TableView* view = editor.tableView();
    const QStringList before = m->table()->columns();
    const int name = before.indexOf("name");
    view->setCurrentIndex(editor.editingTable()->index(1, name));
    answerInput("sample:name;");  // the rule separators are removed
    editor.button("Rename column")->click();
    QStringList renamed = before;
    renamed[name] = "samplename";
    EXPECT_EQ(editor.editingTable()->columns(), renamed);
    // Nothing reaches the dataset before "Save".
    EXPECT_EQ(m->table()->columns(), before);
    editor.button("Save")->click();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    m.reset();
    Matrix saved = DataFile::open(path(), DataFile::Read);
    const QStringList columns = saved->table()->columns();
    ASSERT_TRUE(columns.contains("samplename")) << columns.join(",").toStdString();
    EXPECT_FALSE(columns.contains("name"));
    EXPECT_EQ(saved->table()->value(2, columns.indexOf("samplename")).toString(), "shot 2");
    EXPECT_EQ(saved->table()->value(3, columns.indexOf("distance")).toDouble(), 4.5);
}

TEST_F(DatasetEditorTest, CancelAndUnchangedSaveLeaveTheFile) {
    const QByteArray before = metaText();
    {
        Matrix m = DataFile::open(path(), DataFile::Update);
        DatasetEditor editor(m, true);
        MetadataTable* table = editor.editingTable();
        table->setData(table->index(0, 0), "changed");
        answerInput("a:b");
        editor.addColumn();
        EXPECT_EQ(table->columns().last(), "ab");
        answerInput("name");  // an existing name adds nothing
        editor.addColumn();
        EXPECT_EQ(table->columnCount(), 3);
        editor.button("Cancel")->click();
        EXPECT_EQ(editor.result(), QDialog::Rejected);
    }
    EXPECT_EQ(metaText(), before);
    {
        Matrix m = DataFile::open(path(), DataFile::Update);
        DatasetEditor editor(m, true);
        editor.button("Save")->click();
    }
    EXPECT_EQ(metaText(), before);
}

TEST_F(DatasetEditorTest, RenameToAnExistingColumnIsRefused) {
    Matrix m = DataFile::open(path(), DataFile::Update);
    DatasetEditor editor(m, true);
    const QStringList before = editor.editingTable()->columns();
    editor.tableView()->setCurrentIndex(editor.editingTable()->index(0, before.indexOf("name")));
    answerInput("distance");
    QString warned;
    testsupport::whenModal<QMessageBox>([&warned](QMessageBox* box) {
        warned = box->text();
        box->accept();
    });
    editor.renameColumn();
    EXPECT_TRUE(warned.contains("exists already")) << warned.toStdString();
    EXPECT_EQ(editor.editingTable()->columns(), before);
}

TEST_F(DatasetEditorTest, ButtonsFollowTheSelectionAndRemoveAsks) {
    Matrix m = DataFile::open(path(), DataFile::Update);
    DatasetEditor editor(m, true);
    TableView* view = editor.tableView();
    EXPECT_FALSE(editor.button("Remove columns")->isEnabled());
    view->selectionModel()->select(editor.editingTable()->index(0, 0), QItemSelectionModel::Select);
    EXPECT_TRUE(editor.button("Rename column")->isEnabled());
    EXPECT_TRUE(editor.button("Generate values")->isEnabled());
    view->selectionModel()->select(editor.editingTable()->index(0, 1), QItemSelectionModel::Select);
    EXPECT_TRUE(editor.button("Remove columns")->isEnabled());
    EXPECT_FALSE(editor.button("Rename column")->isEnabled());
    const QString expected =
        "Do you really want to remove columns: " + editor.editingTable()->columns().join(", ") +
        "?";
    QString question;
    testsupport::whenModal<QMessageBox>([&question](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    editor.removeColumns();
    EXPECT_EQ(question, expected);
    EXPECT_EQ(editor.editingTable()->columnCount(), 0);
}

TEST_F(DatasetEditorTest, GeneratedValuesFillTheSelectedCellsOnly) {
    Matrix m = DataFile::open(path(), DataFile::Update);
    DatasetEditor editor(m, true);
    MetadataTable* table = editor.editingTable();
    const int distance = table->columns().indexOf("distance");
    for (int r = 0; r < 4; ++r)
        editor.tableView()->selectionModel()->select(table->index(r, distance),
                                                     QItemSelectionModel::Select);
    testsupport::whenModal<DialogSequenceGenerator>([](DialogSequenceGenerator* d) {
        d->numericMode()->setChecked(true);
        d->startField()->setValue(1);
        d->stepField()->setValue(1);
        d->endField()->setValue(10);
        d->accept();
    });
    editor.button("Generate values")->click();
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(table->data(table->index(r, distance)).toDouble(), r + 1) << r;
    EXPECT_EQ(table->rowCount(), 4);
}

TEST_F(DatasetEditorTest, ReadOnlyDatasetDisablesEditing) {
    Matrix m = DataFile::open(path(), DataFile::Read);
    DatasetEditor editor(m, false);
    for (const char* name :
         {"Add column", "Generate values", "Rename column", "Remove columns", "Save", "Cancel"})
        EXPECT_FALSE(editor.button(name)->isEnabled()) << name;
    EXPECT_FALSE(editor.tabs()->isTabEnabled(3));
    EXPECT_FALSE(editor.editingTable()->flags(editor.editingTable()->index(0, 0)) &
                 Qt::ItemIsEditable);
    const QMenu* menu = editor.contextMenu();
    EXPECT_EQ(menu->actions().size(), 1);  // "Copy" only
}

TEST_F(DatasetEditorTest, RecalibrationPreviewsAndApplies) {
    Matrix m = DataFile::open(path(), DataFile::Update);
    DatasetEditor editor(m, true);
    EXPECT_EQ(editor.mode(), DatasetEditor::Linear);
    EXPECT_FALSE(editor.applyButton()->isEnabled());
    editor.multiplierField()->setValue(2.0);
    editor.offsetField()->setValue(1.0);
    EXPECT_EQ(editor.previewCalibration(), (std::vector<float>{1001, 1003, 1005, 1007}));
    EXPECT_TRUE(editor.applyButton()->isEnabled());
    // Nothing is written before "Apply".
    EXPECT_EQ(m->calibration()[0], 500.0f);

    editor.setMode(DatasetEditor::Manual);
    editor.manualByField()->setCurrentIndex(1);  // central wavelength
    editor.deltaField()->setValue(0.5);
    editor.startField()->setValue(501.0);
    // 4 wavelengths: start = 501 - (4 / 2) * 0.5.
    EXPECT_EQ(editor.previewCalibration(), (std::vector<float>{500.0f, 500.5f, 501.0f, 501.5f}));
    EXPECT_TRUE(editor.rangeWarning()->isHidden());
    editor.startField()->setValue(0.5);
    EXPECT_FALSE(editor.rangeWarning()->isHidden());

    editor.setMode(DatasetEditor::Multiparametric);
    QTableWidget* points = editor.pointTable();
    points->setRowCount(2);
    points->setItem(0, 0, new QTableWidgetItem("100"));
    points->setItem(0, 1, new QTableWidgetItem("101"));
    points->setItem(1, 0, new QTableWidgetItem("200"));
    points->setItem(1, 1, new QTableWidgetItem("201"));
    EXPECT_EQ(editor.coefficientsLabel()->text(), "(1, 1)");
    EXPECT_EQ(editor.previewCalibration(), (std::vector<float>{501, 502, 503, 504}));

    editor.applyButton()->click();
    EXPECT_EQ(std::vector<float>(m->calibration(), m->calibration() + 4),
              (std::vector<float>{501, 502, 503, 504}));
    EXPECT_EQ(editor.mode(), DatasetEditor::Linear);
    EXPECT_EQ(editor.multiplierField()->value(), 1.0);
    EXPECT_EQ(editor.previewCalibration(), (std::vector<float>{501, 502, 503, 504}));
    // The spectra keep their values.
    EXPECT_EQ(testsupport::readRow(m, 2), (std::vector<float>{20, 21, 22, 23}));
    m.reset();
    Matrix reread = DataFile::open(path(), DataFile::Read);
    EXPECT_EQ(reread->calibration()[3], 504.0f);
}

TEST_F(DatasetEditorTest, CalibrationFromAFileOfAnotherLengthIsRefused) {
    testsupport::makeDataset(dir.path() + "/other.qvi", {1, 2, 3}, 1,
                             [](int, int) { return 0.0f; });
    testsupport::makeDataset(dir.path() + "/same.qvi", {7, 8, 9, 10}, 1,
                             [](int, int) { return 0.0f; });
    Matrix m = DataFile::open(path(), DataFile::Update);
    DatasetEditor editor(m, true);
    editor.setMode(DatasetEditor::FromFile);
    QString error;
    testsupport::whenModal<QMessageBox>([&error](QMessageBox* box) {
        error = box->text();
        box->accept();
    });
    EXPECT_FALSE(editor.loadCalibrationFile(dir.path() + "/other.qvi"));
    EXPECT_EQ(error, "Compatible calibration from file is not loaded.");
    EXPECT_TRUE(editor.loadCalibrationFile(dir.path() + "/same.qvi"));
    EXPECT_EQ(editor.previewCalibration(), (std::vector<float>{7, 8, 9, 10}));
}

TEST_F(DatasetEditorTest, GeometryIsRememberedUnderItsKeys) {
    Matrix m = DataFile::open(path(), DataFile::Update);
    {
        DatasetEditor editor(m, true);
        editor.show();
        editor.resize(900, 650);
        editor.button("Cancel")->click();
    }
    QSettings settings;
    EXPECT_TRUE(settings.contains("MetadataEditor/Geometry"));
    EXPECT_TRUE(settings.contains("MetadataEditor/RecalibrationSplitter"));
}

}  // namespace
