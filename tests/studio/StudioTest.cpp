// The studio driven headless: graphs loaded, edited through the canvas and the parameter
// panel, run, saved and run again by the sgraph binary.
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QScrollArea>
#include <QTableView>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QSpinBox>
#include <QStatusBar>
#include <QAction>
#include <QDockWidget>
#include <QFileSystemWatcher>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <cmath>
#include <unistd.h>
#include <cstdio>
#include <functional>

#include "Graph.h"
#include "GraphScene.h"
#include "MainWindow.h"
#include "ParameterPanel.h"
#include "Plugins.h"
#include "ProjectBrowser.h"
#include "RangeSelectorDialog.h"
#include "StudioServices.h"
#include "charts/PaintingSurfaceContainer.h"
#include "data/DataFile.h"
#include "data/Datalink.h"
#include "libsgraph/Node.h"
#include "libsgraph/Registry.h"
#include "support/TestSupport.h"
#include "widgets/DatasetEditor.h"
#include "widgets/EditMetadataDialog.h"
#include "widgets/ModalHelper.h"

namespace {

QVariant parameterValue(libsgraph::Node* node, const QString& key) {
    for (const libsgraph::NodeBlock& block : node->configuration())
        for (const QVariantMap& d : block.parameters)
            if (d.value("name").toString() == key)
                return d.value("value");
    return {};
}

class Studio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool loaded = false;
        if (!loaded) {
            // Settings of the tests stay in a folder of their own.
            static QTemporaryDir config;
            qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
            ASSERT_EQ(host::loadToolkits(SGRAPH_BUILD_DIR "/" SGRAPH_PLUGIN_SUBDIR), 2);
            loaded = true;
        }
    }

    QTemporaryDir dir;
    QString project() const { return dir.path() + "/project"; }
    QString cache() const { return dir.path() + "/cache"; }

    void SetUp() override {
        QDir().mkpath(project());
        QDir().mkpath(cache());
        std::vector<float> axis(200);
        for (int i = 0; i < 200; ++i)
            axis[i] = 300.0f + 0.05f * i;
        // A sloped continuum with one line at channel 100.
        testsupport::makeDataset(project() + "/spectra.qvi", axis, 4, [](int r, int c) {
            const float line = (c >= 98 && c <= 102) ? 1000.0f - 200.0f * std::abs(c - 100) : 0.0f;
            return 50.0f + 0.5f * c + line * (1 + r);
        });
        testsupport::writeFile(project() + "/peaks.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
            {"id": "bg", "class": "SubtractBackgroundNode",
             "config": {"op": "Moving minimum", "window": 20, "smooth": 5}},
            {"id": "peaks", "class": "PeakSearchNode",
             "config": {"op": "Moving average", "threshold": 100, "window": 10}},
            {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/peaks"}}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "bg", "slot": "1input(Matrix)"},
            {"source": "bg", "signal": "2output(Matrix)", "sink": "peaks", "slot": "1input(Matrix)"},
            {"source": "peaks", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"}]})JSON");
    }

    int sgraph(const QStringList& args, QString* err = nullptr) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SGRAPH_BUILD_DIR "/bin/sgraph"), args);
        EXPECT_TRUE(process.waitForFinished(60000));
        if (err)
            *err = QString::fromUtf8(process.readAllStandardError());
        return process.exitCode();
    }

    studio::NodeItem* item(studio::MainWindow& window, const QString& id) {
        for (studio::NodeItem* node : window.scene()->nodes())
            if (node->id() == id)
                return node;
        return nullptr;
    }
};

TEST_F(Studio, LoadEditThroughThePanelRunAndSummary) {
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
    EXPECT_EQ(window.scene()->nodes().size(), 4);
    EXPECT_EQ(window.scene()->edges().size(), 3);

    studio::NodeItem* bg = item(window, "bg");
    ASSERT_NE(bg, nullptr);
    bg->setSelected(true);
    ASSERT_EQ(window.parameters()->node(), bg->node());
    auto* windowField = qobject_cast<QSpinBox*>(window.parameters()->editor("window"));
    ASSERT_NE(windowField, nullptr);
    EXPECT_EQ(windowField->value(), 20);
    windowField->setValue(30);
    EXPECT_EQ(parameterValue(bg->node(), "window").toLongLong(), 30);
    EXPECT_TRUE(window.isModified());

    EXPECT_EQ(window.runGraph(), 0) << window.log()->toPlainText().toStdString();
    const QString summary = window.lastSummary();
    EXPECT_TRUE(summary.contains(QRegExp("bg\\s+done\\s+[0-9.]+ s\\s+computed")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QRegExp("save\\s+done"))) << summary.toStdString();
    EXPECT_EQ(bg->runState(), "done");
    EXPECT_EQ(bg->origin(), "computed");
    EXPECT_DOUBLE_EQ(bg->runProgress(), 1.0);
    Matrix peaks = DataFile::open(project() + "/results/peaks.qvi", DataFile::Read);
    EXPECT_EQ(peaks->metadata().value("lastOperation").toMap().value("node"), "PeakSearchNode");
    EXPECT_TRUE(window.log()->toPlainText().contains("run ended with status 0"));

    // The second run is served from the cache.
    EXPECT_EQ(window.runGraph(), 0);
    EXPECT_EQ(bg->origin(), "cached");
}

TEST_F(Studio, SavedGraphRunsHeadlessWithTheSameResult) {
    QByteArray studioData, studioMeta;
    {
        studio::MainWindow window(project(), cache());
        ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
        studio::NodeItem* peaks = item(window, "peaks");
        peaks->setSelected(true);
        auto* threshold = window.parameters()->editor("threshold");
        ASSERT_NE(threshold, nullptr);
        peaks->node()->valueChanged("threshold", 150.0);
        peaks->setPos(500, 40);
        ASSERT_EQ(window.runGraph(), 0) << window.log()->toPlainText().toStdString();
        studioData = testsupport::readFile(project() + "/results/peaks.qvd");
        ASSERT_FALSE(studioData.isEmpty());
        ASSERT_TRUE(window.saveGraph(project() + "/saved/peaks-edited.json"));
        EXPECT_FALSE(window.isModified());
    }
    const QJsonObject saved =
        QJsonDocument::fromJson(testsupport::readFile(project() + "/saved/peaks-edited.json"))
            .object();
    const QJsonArray nodes = saved.value("nodes").toArray();
    ASSERT_EQ(nodes.size(), 4);
    EXPECT_EQ(nodes[2].toObject().value("config").toObject().value("threshold").toDouble(), 150.0);
    EXPECT_EQ(nodes[2].toObject().value("position").toArray(), (QJsonArray{500.0, 40.0}));
    // File names are relative to the graph's folder, dataset names to the project.
    EXPECT_EQ(nodes[3].toObject().value("config").toObject().value("data").toString(),
              "../results/peaks.qvi");
    EXPECT_EQ(nodes[0].toObject().value("config").toObject().value("filename").toString(),
              "spectra.qvi");
    EXPECT_EQ(saved.value("connections").toArray().size(), 3);

    QFile::remove(project() + "/results/peaks.qvd");
    QFile::remove(project() + "/results/peaks.qvi");
    QString err;
    // A fresh cache: the headless run computes everything again.
    ASSERT_EQ(sgraph({"run", project() + "/saved/peaks-edited.json", "--project", project(),
                      "--cache", dir.path() + "/cache2"},
                     &err),
              0)
        << err.toStdString();
    EXPECT_TRUE(err.contains(QRegExp("peaks\\s+done\\s+[0-9.]+ s\\s+computed")))
        << err.toStdString();
    EXPECT_EQ(testsupport::readFile(project() + "/results/peaks.qvd"), studioData);

    // And the studio loads what it saved to the same graph.
    studio::MainWindow again(project(), cache());
    ASSERT_TRUE(again.openGraph(project() + "/saved/peaks-edited.json", false));
    EXPECT_EQ(again.graph()->toJson(),
              testsupport::readFile(project() + "/saved/peaks-edited.json"));
}

// File names typed into the panel are the project's, whatever the process's working folder;
// the saved graph keeps them relative, so `sgraph run` from anywhere writes into the project.
TEST_F(Studio, TypedRelativePathsLandInTheProject) {
    const QString elsewhere = dir.path() + "/elsewhere";
    QDir().mkpath(elsewhere);
    {
        studio::MainWindow window(project(), cache());
        studio::NodeItem* input = window.scene()->addNode("InputMatrixNode", QPointF(0, 0));
        studio::NodeItem* save = window.scene()->addNode("OutputDatasetNode", QPointF(300, 0));
        ASSERT_TRUE(input && save);
        input->node()->valueChanged("filename", "spectra.qvi");
        ASSERT_NE(window.scene()->connectPorts(input->port("2output(Matrix)"),
                                               save->port("1input(Matrix)")),
                  nullptr);
        save->setSelected(true);
        auto* field = window.parameters()->findChild<QLineEdit*>("parameter-text:data");
        ASSERT_NE(field, nullptr);
        // Typed as a user does: the text, then Return.
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "results/typed");
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(parameterValue(save->node(), "data").toString(),
                  project() + "/results/typed.qvi");
        ASSERT_TRUE(window.saveGraph(project() + "/typed.json"));
    }
    const QJsonArray nodes =
        QJsonDocument::fromJson(testsupport::readFile(project() + "/typed.json"))
            .object()
            .value("nodes")
            .toArray();
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[1].toObject().value("config").toObject().value("data").toString(),
              "results/typed.qvi");
    QProcess run;
    run.setProcessEnvironment(testsupport::programEnvironment(dir.path()));
    run.setWorkingDirectory(elsewhere);
    run.start(testsupport::buildProgram("sgraph"),
              {"run", project() + "/typed.json", "--cache", cache()});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(project() + "/results/typed.qvi"));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// A graph saved before its input and save nodes got their files opens again (the files are
// left out rather than written as "", which names no file).
TEST_F(Studio, UnfinishedGraphOpensAgain) {
    const QString file = project() + "/saved/unfinished.json";
    {
        studio::MainWindow window(project(), cache());
        window.newGraph();
        studio::NodeItem* in = window.scene()->addNode("InputMatrixNode", QPointF(0, 0));
        studio::NodeItem* save = window.scene()->addNode("OutputDatasetNode", QPointF(200, 0));
        ASSERT_NE(in, nullptr);
        ASSERT_NE(save, nullptr);
        ASSERT_NE(
            window.scene()->connectPorts(in->port("2output(Matrix)"), save->port("1input(Matrix)")),
            nullptr);
        ASSERT_TRUE(window.saveGraph(file));
    }
    const QJsonArray nodes =
        QJsonDocument::fromJson(testsupport::readFile(file)).object().value("nodes").toArray();
    ASSERT_EQ(nodes.size(), 2);
    for (const QJsonValue& node : nodes)
        EXPECT_FALSE(node.toObject().contains("config"))
            << node.toObject().value("id").toString().toStdString();
    studio::MainWindow again(project(), cache());
    ASSERT_TRUE(again.openGraph(file, false)) << again.log()->toPlainText().toStdString();
    EXPECT_EQ(again.graph()->nodes().size(), 2);
    EXPECT_TRUE(again.log()->toPlainText().contains("nothing will be saved"))
        << again.log()->toPlainText().toStdString();
}

TEST_F(Studio, CanvasConnectsWhatTheWiringAcceptsAndDeletes) {
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
    QStringList refusals;
    QObject::connect(window.scene(), &studio::GraphScene::refused,
                     [&](const QString& reason) { refusals << reason; });
    studio::NodeItem* in = item(window, "in");
    studio::NodeItem* bg = item(window, "bg");
    studio::NodeItem* peaks = item(window, "peaks");
    // An input takes one connection.
    EXPECT_EQ(
        window.scene()->connectPorts(in->port("2output(Matrix)"), peaks->port("1input(Matrix)")),
        nullptr);
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_TRUE(refusals.last().contains("already fed by 'bg'")) << refusals.last().toStdString();
    // A new merge fed by the peaks, feeding the background, would close a cycle.
    studio::NodeItem* merge = window.scene()->addNode("MergeNode", QPointF(300, 300));
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->id(), "merge");
    ASSERT_NE(window.scene()->connectPorts(peaks->port("2output(Matrix)"),
                                           merge->port("1input1(Matrix)")),
              nullptr);
    EXPECT_EQ(window.graph()->edgeList().size(), 4);
    // Two outputs do not connect.
    EXPECT_EQ(
        window.scene()->connectPorts(merge->port("2output(Matrix)"), bg->port("2output(Matrix)")),
        nullptr);
    EXPECT_TRUE(refusals.last().contains("output")) << refusals.last().toStdString();

    // Delete the edge into the background, then the whole merge node.
    studio::EdgeItem* into = nullptr;
    for (studio::EdgeItem* edge : window.scene()->edges())
        if (edge->to()->owner() == bg)
            into = edge;
    ASSERT_NE(into, nullptr);
    window.scene()->clearSelection();
    into->setSelected(true);
    window.scene()->deleteSelection();
    EXPECT_EQ(window.graph()->edgeList().size(), 3);
    EXPECT_FALSE(window.graph()->nodes()[window.graph()->indexOf(bg->node())].hasIncomingData);
    window.scene()->clearSelection();
    merge->setSelected(true);
    window.scene()->deleteSelection();
    EXPECT_EQ(window.graph()->nodes().size(), 4);
    EXPECT_EQ(window.graph()->edgeList().size(), 2);
    EXPECT_TRUE(bg->node()->getEdges().size() == 1);  // only bg -> peaks is left
    // The background now can never run: the run says so and fails.
    EXPECT_EQ(window.runGraph(), 1);
    EXPECT_TRUE(window.log()->toPlainText().contains("'bg'"))
        << window.log()->toPlainText().toStdString();
}

TEST_F(Studio, PaletteListsTheRegistryByCategory) {
    studio::MainWindow window(project(), cache());
    QStringList categories;
    int nodes = 0;
    for (int i = 0; i < window.palette()->topLevelItemCount(); ++i) {
        categories << window.palette()->topLevelItem(i)->text(0);
        nodes += window.palette()->topLevelItem(i)->childCount();
    }
    categories.sort();
    EXPECT_EQ(categories, (QStringList{"Arithmetics", "General", "Quantification", "Spectroscopy",
                                       "Visualizers"}));
    EXPECT_EQ(nodes, libsgraph::AbstractMetaNode::instance().count());
    EXPECT_GT(nodes, 0);
}

// Drags on the chart with the left button, as a user draws an interval.
void drag(studio::RangeSelectorDialog& dialog, int fromX, int toX) {
    QWidget* viewport = dialog.chart()->view()->viewport();
    const int y = viewport->height() / 2;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(fromX, y), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF((fromX + toX) / 2, y), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(toX, y), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
}

TEST_F(Studio, RangeSelectorReturnsDrawnRanges) {
    Matrix data = DataFile::open(project() + "/spectra.qvi", DataFile::Read);
    studio::RangeSelectorDialog dialog(data, Ranges{Range(301.0, 302.0, "kept")},
                                       peakBackgroundName);
    dialog.resize(1000, 600);
    dialog.show();
    QApplication::processEvents();
    QWidget* viewport = dialog.chart()->view()->viewport();
    const int width = viewport->width();
    // Right to left: the interval is still oriented.
    const double a = dialog.wavelengthAt(QPoint(width * 6 / 10, 10));
    const double b = dialog.wavelengthAt(QPoint(width * 4 / 10, 10));
    ASSERT_GT(a, b);
    drag(dialog, width * 6 / 10, width * 4 / 10);
    drag(dialog, width * 7 / 10, width * 8 / 10);
    drag(dialog, width / 2, width / 2 + 1);  // a click adds nothing
    Ranges chosen = dialog.ranges();
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_EQ(chosen[0], Range(301.0, 302.0, "kept"));
    EXPECT_NEAR(chosen[1].start, b, 1e-9);
    EXPECT_NEAR(chosen[1].end, a, 1e-9);
    EXPECT_GT(chosen[1].start, 300.0);
    EXPECT_LT(chosen[1].end, 310.0);
    EXPECT_EQ(chosen[1].name, "peak");
    EXPECT_EQ(chosen[2].name, "background");
    EXPECT_EQ(dialog.table()->rowCount(), 3);

    // Edits in the table: a name, both bounds, and a start beyond the end.
    dialog.table()->item(2, 0)->setText("bg");
    dialog.table()->item(2, 2)->setText("309.5");
    QApplication::processEvents();
    dialog.table()->item(2, 1)->setText("308.25");
    QApplication::processEvents();
    const double end = dialog.ranges()[1].end;
    dialog.table()->item(1, 1)->setText("320");
    QApplication::processEvents();
    chosen = dialog.ranges();
    EXPECT_EQ(chosen[2].name, "bg");
    EXPECT_DOUBLE_EQ(chosen[2].start, 308.25);
    EXPECT_DOUBLE_EQ(chosen[2].end, 309.5);
    EXPECT_DOUBLE_EQ(chosen[1].start, end);
    EXPECT_DOUBLE_EQ(chosen[1].end, 320.0);
    dialog.removeRange(0);
    EXPECT_EQ(dialog.ranges().size(), 2);
    EXPECT_EQ(dialog.ranges()[0].name, "peak");
}

// Before a run the range selector has no spectrum: its button says so where the user
// clicked and leaves the graph unmodified.
TEST_F(Studio, RangeSelectorBeforeARunSaysWhyAndChangesNothing) {
    testsupport::writeFile(project() + "/select.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
            {"id": "select", "class": "SelectNode"}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "select", "slot": "1input(Matrix)"}]})JSON");
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/select.json", false));
    item(window, "select")->setSelected(true);
    auto* button = qobject_cast<QPushButton*>(window.parameters()->editor("settings"));
    ASSERT_NE(button, nullptr);
    QString told;
    testsupport::whenModal<QMessageBox>([&told](QMessageBox* box) {
        told = box->text();
        box->accept();
    });
    button->click();
    EXPECT_TRUE(told.contains("run the graph once")) << told.toStdString();
    EXPECT_FALSE(window.isModified());
    EXPECT_FALSE(window.log()->toPlainText().contains("error"))
        << window.log()->toPlainText().toStdString();
}

TEST_F(Studio, RangeSelectorServiceGivesTheAcceptedRangesOrTheInitialOnes) {
    Matrix data = DataFile::open(project() + "/spectra.qvi", DataFile::Read);
    studio::DialogRangeSelector selector(nullptr);
    const Ranges initial{Range(301.0, 302.0, "a")};
    for (bool accept : {true, false}) {
        QTimer::singleShot(0, [accept] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<studio::RangeSelectorDialog*>(top)) {
                    dialog->addRange(305.0, 306.0);
                    accept ? dialog->accept() : dialog->reject();
                }
        });
        const Ranges chosen = selector.selectRanges(data, initial, {});
        EXPECT_EQ(chosen.size(), accept ? 2 : 1) << accept;
        EXPECT_EQ(chosen[0], initial[0]);
    }
    // Without a dataset the user is told why and the intervals stay.
    bool told = false;
    testsupport::whenModal<QMessageBox>([&told](QMessageBox* box) {
        told = true;
        box->accept();
    });
    EXPECT_EQ(selector.selectRanges(Matrix(), initial, {}), initial);
    EXPECT_TRUE(told);
}

TEST_F(Studio, IconsComeFromTheIconFont) {
    studio::FontIcons icons;
    if (!QFile::exists(studio::FontIcons::defaultFont))
        GTEST_SKIP() << "fonts-font-awesome is not installed";
    EXPECT_TRUE(icons.isLoaded());
    EXPECT_GT(icons.count(), 500);
    EXPECT_FALSE(icons.icon("floppy-o").isNull());
    EXPECT_FALSE(icons.icon("save").isNull());  // a second name of the same rule
    EXPECT_TRUE(icons.icon("no-such-icon").isNull());
    const QImage image = icons.icon("play").pixmap(32, 32).toImage();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(drawn, 50);  // the glyph, not an empty picture
}

TEST_F(Studio, BrowserCopiesADatasetIntoTheProject) {
    QDir().mkpath(dir.path() + "/elsewhere");
    testsupport::makeDataset(dir.path() + "/elsewhere/basalt.qvi", {400, 401, 402}, 3,
                             [](int r, int c) { return float(100 * r + c); });
    studio::MainWindow window(project(), cache());
    studio::ProjectBrowserWidget* browser = window.projectBrowser();
    EXPECT_EQ(browser->names(), (QStringList{"spectra.qvi"}));
    EXPECT_EQ(browser->copyIntoProject({dir.path() + "/elsewhere/basalt.qvi"}), 1);
    EXPECT_EQ(browser->names(), (QStringList{"basalt.qvi", "spectra.qvi"}));
    Matrix copied = DataFile::open(project() + "/basalt.qvi", DataFile::Read);
    EXPECT_EQ(testsupport::readRow(copied, 2), (std::vector<float>{200, 201, 202}));
    // No temporary files of the copy are left in the project.
    EXPECT_EQ(QDir(project()).entryList(QDir::Files | QDir::Hidden).size(), 5)
        << QDir(project()).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();

    // A second copy of the same name is refused: the project's dataset stays.
    QString error;
    testsupport::whenModal<QMessageBox>([&error](QMessageBox* box) {
        error = box->text();
        box->accept();
    });
    EXPECT_EQ(browser->copyIntoProject({dir.path() + "/elsewhere/basalt.qvi"}), 0);
    EXPECT_TRUE(error.contains("already holds")) << error.toStdString();
}

TEST_F(Studio, BrowserTurnsLinksIntoDatasetsAndAsksAboutMissingOnes) {
    QDir().mkpath(dir.path() + "/elsewhere");
    testsupport::makeDataset(dir.path() + "/elsewhere/steel.qvi", {400, 401}, 2,
                             [](int r, int c) { return float(r + c); });
    studio::MainWindow window(project(), cache());
    studio::ProjectBrowserWidget* browser = window.projectBrowser();
    ASSERT_TRUE(browser->linkDataset(dir.path() + "/elsewhere/steel.qvi"));
    EXPECT_EQ(browser->names(), (QStringList{"spectra.qvi", "steel.qvl"}));
    // The editor opens a link's dataset.
    DatasetEditor* editor = browser->openEditor("steel.qvl");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "steel.qvl");
    EXPECT_EQ(editor->preview()->list()->rowCount(), 2);  // its two spectra
    editor->close();
    QApplication::processEvents();

    EXPECT_EQ(browser->convertLinks({"steel.qvl"}), 1);
    EXPECT_EQ(browser->names(), (QStringList{"spectra.qvi", "steel.qvi"}));
    EXPECT_TRUE(QFile::exists(dir.path() + "/elsewhere/steel.qvi"));  // the source stays

    // Two links to datasets that are gone: "Remove All" removes both without asking again.
    for (const char* name : {"gone1.qvl", "sub/gone2.qvl"}) {
        QDir().mkpath(QFileInfo(project() + "/" + name).absolutePath());
        Datalink link;
        link.location = dir.path() + "/nowhere.qvi";
        link.save(project() + "/" + name);
    }
    int asked = 0;
    QString question;
    testsupport::whenModal<QMessageBox>([&](QMessageBox* box) {
        ++asked;
        question = box->windowTitle() + ": " + box->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "Remove All")
                button->click();
    });
    browser->refresh();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(question,
              "Linked dataset is missing!: Dataset linked as gone1.qvl is missing. Do "
              "you want to relink it or completely remove?");
    EXPECT_EQ(browser->names(), (QStringList{"spectra.qvi", "steel.qvi"}));
}

TEST_F(Studio, BrowserImportsTextFilesLikeSgraphImport) {
    const QString text = dir.path() + "/lab.txt";
    testsupport::writeFile(text, "# shot: 1\n300.0\t10\t20\n300.5\t11\t21\n301.0\t12\t22\n");
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.projectBrowser()->importFiles({text}, "imported/lab"));
    Matrix imported = DataFile::open(project() + "/imported/lab.qvi", DataFile::Read);
    EXPECT_EQ(imported->samples(), 2u);
    EXPECT_EQ(testsupport::readRow(imported, 1), (std::vector<float>{20, 21, 22}));
    EXPECT_TRUE(window.projectBrowser()->names().contains("imported/lab.qvi"));
    // The same file through the command line gives the same spectra.
    ASSERT_EQ(sgraph({"import", text, "-o", dir.path() + "/cli.qvi"}), 0);
    EXPECT_EQ(testsupport::readFile(dir.path() + "/cli.qvd"),
              testsupport::readFile(project() + "/imported/lab.qvd"));
}

// Stops `window`'s run once `started` holds (polled), and returns how long the run took
// to end after the stop; a minute without a start stops anyway and fails.
double stopWhen(studio::MainWindow& window, const std::function<bool()>& started, int* status,
                QString* statusText) {
    QTimer poll;
    QElapsedTimer waited, sinceStop;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool now = started();
        if (!now && waited.elapsed() < 60000)
            return;
        if (!now)
            ADD_FAILURE() << "the run never reached the point to stop it at";
        poll.stop();
        EXPECT_TRUE(window.isRunning());
        sinceStop.start();
        window.stopGraph();
        *statusText = window.statusBar()->currentMessage();
    });
    poll.start(20);
    *status = window.runGraph();
    return sinceStop.isValid() ? sinceStop.elapsed() / 1000.0 : -1.0;
}

TEST_F(Studio, StopEndsAnEndlessFormula) {
    testsupport::writeFile(project() + "/endless.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
            {"id": "formula", "class": "MathMetadata", "config": {"formula": "while (true) {}"}}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "formula", "slot": "1input(Matrix)"}]})JSON");
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/endless.json", false));
    // Stop once the formula runs (its hidden, pending result appears in the cache folder).
    int status = 0;
    QString shown;
    const double seconds = stopWhen(
        window,
        [&] { return !QDir(cache()).entryList({"*.qvi"}, QDir::Files | QDir::Hidden).isEmpty(); },
        &status, &shown);
    std::printf("[ measured ] stop of an endless formula: %.3f s\n", seconds);
    EXPECT_EQ(status, 130);
    EXPECT_EQ(shown, "Stopping...");
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(window.isRunning());
    EXPECT_TRUE(window.lastSummary().contains(QRegExp("formula\\s+stopped")))
        << window.lastSummary().toStdString();
    EXPECT_EQ(item(window, "formula")->runState(), "stopped");
    // The canvas is editable again.
    EXPECT_TRUE(window.scene()->isEditable());
}

TEST_F(Studio, StopEndsALargeBackgroundRunPromptly) {
    // 2000 spectra of 20,000 channels (160 MB), the size of a day's measurements.
    constexpr int rows = 2000, channels = 20000;
    std::vector<float> axis(channels);
    for (int i = 0; i < channels; ++i)
        axis[i] = 200.0f + 0.04f * i;
    testsupport::makeDataset(project() + "/large.qvi", axis, rows,
                             [](int r, int c) { return float((r * 7 + c * 13) % 101); });
    testsupport::writeFile(project() + "/large.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "large.qvi"}},
            {"id": "bg", "class": "SubtractBackgroundNode",
             "config": {"op": "Moving minimum", "window": 400, "smooth": 50}},
            {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/large"}},
            {"id": "plot", "class": "LineChartNode"}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "bg", "slot": "1input(Matrix)"},
            {"source": "bg", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"},
            {"source": "bg", "signal": "2output(Matrix)", "sink": "plot", "slot": "1input(Matrix)"}]})JSON");
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/large.json", false));
    // Stopped in the background loop (a pool thread) and while the plot draws its 2000
    // lines on the window's thread, where a Stop click must still be seen.
    for (const char* id : {"bg", "plot"}) {
        SCOPED_TRACE(id);
        QDir(cache()).removeRecursively();
        QDir().mkpath(cache());
        studio::MainWindow window(project(), cache());
        ASSERT_TRUE(window.openGraph(project() + "/large.json", false));
        studio::NodeItem* node = item(window, id);
        int status = 0;
        QString shown;
        const double seconds = stopWhen(
            window, [&] { return node->runState() == "running" && node->runProgress() > 0.02; },
            &status, &shown);
        std::printf("[ measured ] stop of a 2000 x 20000 run in '%s': %.3f s\n", id, seconds);
        EXPECT_EQ(status, 130);
        EXPECT_EQ(shown, "Stopping...");
        // The goal is a second; the bound leaves room for a loaded machine.
        EXPECT_LT(seconds, 5.0);
        EXPECT_EQ(node->runState(), "stopped");
        // The stop is information, not an error.
        const QString log = window.log()->toPlainText();
        EXPECT_TRUE(log.contains("info: run stopped (status 130)")) << log.toStdString();
        EXPECT_FALSE(log.contains("error:")) << log.toStdString();
    }
}

// The formula editor opens from the studio started as root (as these tests run here)
// without a sandbox setting of the user's: the studio turns the sandbox off and says so.
TEST_F(Studio, FormulaEditorStartsAsRoot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the sandbox question only arises for root";
    testsupport::writeFile(project() + "/formula.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
            {"id": "formula", "class": "MathMetadata", "config": {"formula": "x = 1"}}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "formula", "slot": "1input(Matrix)"}]})JSON");
    QProcess editor;
    QProcessEnvironment env = testsupport::programEnvironment(dir.path());
    for (const char* name : {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS"})
        env.remove(name);
    env.insert("QT_QUICK_BACKEND", "software");
    editor.setProcessEnvironment(env);
    editor.start(testsupport::buildProgram("studio_editor_start"),
                 {project() + "/formula.json", cache()});
    ASSERT_TRUE(editor.waitForFinished(90000));
    const QString out = QString::fromUtf8(editor.readAllStandardOutput());
    EXPECT_EQ(editor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(editor.exitCode(), 0)
        << out.toStdString() << editor.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("editor shown")) << out.toStdString();
    EXPECT_TRUE(
        out.contains("info: running as root: the web engine of the editors starts "
                     "without its sandbox"))
        << out.toStdString();
}

// The action of the main window's menus with shortcut `keys`, or null.
QAction* actionFor(studio::MainWindow& window, const QKeySequence& keys) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->shortcuts().contains(keys))
            return action;
    return nullptr;
}

TEST_F(Studio, RecentFilesAndWindowLayoutAreRemembered) {
    QSettings(studio::MainWindow::settingsOrganisation, studio::MainWindow::settingsApplication)
        .clear();
    QByteArray state;
    {
        studio::MainWindow window(project(), cache());
        ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
        ASSERT_TRUE(window.saveGraph(project() + "/copy.json"));
        EXPECT_EQ(window.recentFiles(),
                  (QStringList{project() + "/copy.json", project() + "/peaks.json"}));
        // Opened again, a file moves to the top instead of appearing twice.
        ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
        EXPECT_EQ(window.recentFiles(),
                  (QStringList{project() + "/peaks.json", project() + "/copy.json"}));
        window.findChild<QDockWidget*>("LogDock")->hide();
        window.resize(1000, 700);
        state = window.saveState();
        window.close();
    }
    // The settings live in the test's own configuration folder, never the user's.
    QSettings stored(studio::MainWindow::settingsOrganisation,
                     studio::MainWindow::settingsApplication);
    EXPECT_TRUE(stored.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")))
        << stored.fileName().toStdString();
    studio::MainWindow again(project(), cache());
    EXPECT_EQ(again.saveState(), state);
    EXPECT_TRUE(again.findChild<QDockWidget*>("LogDock")->isHidden());
    // The File menu lists them; a file that is gone is said so and dropped.
    QMenu* recent = again.findChild<QMenu*>();
    QStringList listed;
    for (QMenu* menu : again.findChildren<QMenu*>())
        if (menu->title() == "Open &recent") {
            recent = menu;
            for (QAction* action : menu->actions())
                if (action->data().isValid())
                    listed << action->data().toString();
        }
    EXPECT_EQ(listed, again.recentFiles());
    QFile::remove(project() + "/copy.json");
    QString warned;
    testsupport::whenModal<QMessageBox>([&warned](QMessageBox* box) {
        warned = box->text();
        box->accept();
    });
    QAction* gone = nullptr;
    for (QAction* action : recent->actions())
        if (action->data().toString() == project() + "/copy.json")
            gone = action;
    ASSERT_NE(gone, nullptr);
    gone->trigger();
    EXPECT_TRUE(warned.contains("no longer exists")) << warned.toStdString();
    EXPECT_EQ(again.recentFiles(), QStringList{project() + "/peaks.json"});
}

TEST_F(Studio, KeyboardZoomAndFitFollowTheView) {
    studio::MainWindow window(project(), cache());
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
    QAction* in = actionFor(window, QKeySequence(QKeySequence::ZoomIn));
    QAction* out = actionFor(window, QKeySequence(Qt::CTRL + Qt::Key_Minus));
    QAction* fit = actionFor(window, QKeySequence(Qt::CTRL + Qt::Key_0));
    ASSERT_TRUE(in && out && fit);
    fit->trigger();
    const double fitted = window.view()->transform().m11();
    in->trigger();
    EXPECT_NEAR(window.view()->transform().m11(), fitted * 1.25, 1e-9);
    out->trigger();
    out->trigger();
    EXPECT_NEAR(window.view()->transform().m11(), fitted * 0.8, 1e-9);
    // After a zoom by hand a resize keeps the zoom; after a fit it fits again.
    window.resize(900, 700);
    QApplication::processEvents();
    EXPECT_NEAR(window.view()->transform().m11(), fitted * 0.8, 1e-9);
    fit->trigger();
    const QRectF graph = window.scene()->itemsBoundingRect();
    const QRectF shown =
        window.view()->mapToScene(window.view()->viewport()->rect()).boundingRect();
    EXPECT_TRUE(shown.contains(graph) || window.view()->transform().m11() >= 0.75);
    window.resize(1400, 900);
    QApplication::processEvents();
    QApplication::processEvents();
    const QRectF after =
        window.view()->mapToScene(window.view()->viewport()->rect()).boundingRect();
    EXPECT_TRUE(after.contains(graph)) << "the view did not refit on resize";
    // Node texts stay legible: the fit never goes below 0.75.
    EXPECT_GE(window.view()->transform().m11(), 0.75 - 1e-9);
}

TEST_F(Studio, ProjectTreeFollowsTheFolder) {
    studio::MainWindow window(project(), cache());
    studio::ProjectBrowserWidget* browser = window.projectBrowser();
    EXPECT_TRUE(browser->names().contains("spectra.qvi"));
    auto waitFor = [&](const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 10000)
            QTest::qWait(50);
        return done();
    };
    // Written by another program, in a new folder: listed without a refresh.
    QDir().mkpath(project() + "/day2");
    ASSERT_TRUE(QFile::copy(project() + "/spectra.qvi", project() + "/day2/copy.qvi"));
    ASSERT_TRUE(QFile::copy(project() + "/spectra.qvd", project() + "/day2/copy.qvd"));
    EXPECT_TRUE(waitFor([&] { return browser->names().contains("day2/copy.qvi"); }))
        << browser->names().join(", ").toStdString();
    // And removed again.
    QFile::remove(project() + "/day2/copy.qvi");
    EXPECT_TRUE(waitFor([&] { return !browser->names().contains("day2/copy.qvi"); }));
    // Hidden folders (the cache's) are not watched.
    QDir().mkpath(project() + "/.cache");
    browser->refresh();
    const QStringList watched = browser->folderWatcher()->directories();
    EXPECT_TRUE(watched.contains(project() + "/day2")) << watched.join(", ").toStdString();
    EXPECT_FALSE(watched.contains(project() + "/.cache")) << watched.join(", ").toStdString();
}

// Closed with the window's X from another tab, the metadata editor asks before it drops
// edits: Cancel keeps it open, Discard leaves the dataset as it was, Save writes it.
TEST_F(Studio, MetadataEditorAsksBeforeDroppingEdits) {
    studio::MainWindow window(project(), cache());
    struct Case {
        QMessageBox::StandardButton answer;
        bool staysOpen;
        bool written;
    };
    for (const Case& c :
         {Case{QMessageBox::Cancel, true, false}, Case{QMessageBox::Discard, false, false},
          Case{QMessageBox::Save, false, true}}) {
        SCOPED_TRACE(int(c.answer));
        QPointer<DatasetEditor> editor = window.projectBrowser()->openEditor("spectra.qvi");
        ASSERT_NE(editor, nullptr);
        // Nothing edited: closes without a question.
        EXPECT_FALSE(editor->hasUnsavedEdits());
        editor->editingTable()->addColumn("note");
        EXPECT_TRUE(editor->hasUnsavedEdits());
        editor->tabs()->setCurrentIndex(editor->tabs()->count() - 1);
        QString asked;
        testsupport::whenModal<QMessageBox>([&asked, &c](QMessageBox* box) {
            asked = box->text();
            box->button(c.answer)->click();
        });
        editor->close();
        EXPECT_TRUE(asked.contains("not saved")) << asked.toStdString();
        EXPECT_EQ(editor && editor->isVisible(), c.staysOpen);
        Matrix stored = DataFile::open(project() + "/spectra.qvi", DataFile::Read);
        EXPECT_EQ(stored->table()->columns().contains("note"), c.written);
        if (editor && editor->isVisible()) {
            // Cancelled: still there with the edit; leave it by its Cancel button.
            EXPECT_TRUE(editor->hasUnsavedEdits());
            editor->reject();
        }
        QApplication::processEvents();
    }
}

// A choice shows the value the node holds: a new emission-line node has no database yet
// (its search would say so), and choosing the first one stores it.
TEST_F(Studio, ChoiceShowsTheStoredValue) {
    studio::MainWindow window(project(), cache());
    studio::NodeItem* lines = window.scene()->addNode("ShowEmmisionLinesNode", QPointF(0, 0));
    ASSERT_NE(lines, nullptr);
    lines->setSelected(true);
    auto* db = qobject_cast<QComboBox*>(window.parameters()->editor("db"));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->currentIndex(), -1);
    EXPECT_EQ(db->currentText(), "");
    ASSERT_GT(db->count(), 0);
    const QString first = db->itemText(0);
    db->setCurrentIndex(0);
    emit db->textActivated(first);
    EXPECT_EQ(parameterValue(lines->node(), "db").toString(), first);
    // Shown again (another node selected and back), it is the stored one.
    window.scene()->clearSelection();
    lines->setSelected(true);
    db = qobject_cast<QComboBox*>(window.parameters()->editor("db"));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->currentText(), first);
    // Saved and opened again, the graph holds it.
    ASSERT_TRUE(window.saveGraph(project() + "/lines.json"));
    studio::MainWindow again(project(), cache());
    ASSERT_TRUE(again.openGraph(project() + "/lines.json", false));
    EXPECT_EQ(parameterValue(again.scene()->nodes().first()->node(), "db").toString(), first);
}

// Controls and titles stay whole: the panel's drop-downs end inside its visible area
// even with its scroll bar, and the rule editor's headers are not cut.
TEST_F(Studio, TextsAndControlsStayVisible) {
    studio::MainWindow window(project(), cache());
    window.show();
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
    window.resize(window.minimumSize());
    QApplication::processEvents();
    for (const char* id : {"bg", "peaks"}) {
        SCOPED_TRACE(id);
        item(window, id)->setSelected(true);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        auto* op = qobject_cast<QComboBox*>(window.parameters()->editor("op"));
        ASSERT_NE(op, nullptr);
        auto* area = window.parameters()->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        const int right = op->mapTo(area->viewport(), QPoint(op->width(), 0)).x();
        EXPECT_LE(right, area->viewport()->width())
            << window.parameters()->minimumWidth() << " " << window.parameters()->width() << " "
            << area->widget()->minimumSizeHint().width() << " " << area->widget()->width();
        EXPECT_GE(op->width(), op->minimumSizeHint().width())
            << window.parameters()->minimumWidth() << " " << window.parameters()->width() << " "
            << area->widget()->minimumSizeHint().width();
        window.scene()->clearSelection();
    }

    EditMetadataDialog rules("", Matrix(), MatrixHeader(), {});
    rules.show();
    QApplication::processEvents();
    auto* view = rules.findChild<QTableView*>("rules");
    ASSERT_NE(view, nullptr);
    QHeaderView* header = view->horizontalHeader();
    const QFontMetrics metrics(header->font());
    for (int column = 0; column < view->model()->columnCount(); ++column) {
        const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_GT(header->sectionSize(column), metrics.horizontalAdvance(title))
            << title.toStdString();
    }
}

TEST_F(Studio, SettingsDialogSetsTheCacheFolder) {
    host::HostSettings settings;
    QString changed;
    settings.registerSetting("Cache directory", "Cache/directory", QDir::tempPath(),
                             [&changed](const QVariant& value) { changed = value.toString(); });
    studio::SettingsDialog dialog(settings);
    QString warned;
    testsupport::whenModal<QMessageBox>([&warned](QMessageBox* box) {
        warned = box->text();
        box->accept();
    });
    dialog.cacheField()->setText(dir.path() + "/no such folder");
    dialog.accept();
    EXPECT_TRUE(warned.contains("does not exist")) << warned.toStdString();
    EXPECT_TRUE(changed.isEmpty());
    dialog.cacheField()->setText(cache());
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(changed, cache());
    EXPECT_EQ(settings.value("Cache/directory").toString(), cache());
}

TEST_F(Studio, SgraphStudioStartsTheStudioBinary) {
    QString err;
    EXPECT_EQ(sgraph({"studio", "a.json", "b.json"}, &err), 2);
    EXPECT_TRUE(err.contains("give one graph file only")) << err.toStdString();
    // Without a display the command says so instead of starting an invisible window.
    QProcess headless;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    env.insert("HOME", dir.path());
    headless.setProcessEnvironment(env);
    headless.start(QStringLiteral(SGRAPH_BUILD_DIR "/bin/sgraph"), {"studio"});
    ASSERT_TRUE(headless.waitForFinished(30000));
    EXPECT_EQ(headless.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(headless.readAllStandardError()).contains("no display"));
    // With a platform the studio runs (until it is closed) on the graph given.
    QProcess studio;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    studio.setProcessEnvironment(env);
    studio.start(QStringLiteral(SGRAPH_BUILD_DIR "/bin/sgraph"),
                 {"studio", project() + "/peaks.json", "--cache", cache()});
    ASSERT_TRUE(studio.waitForStarted());
    EXPECT_FALSE(studio.waitForFinished(3000)) << studio.readAllStandardError().toStdString();
    studio.terminate();
    studio.waitForFinished(10000);
}

}  // namespace
