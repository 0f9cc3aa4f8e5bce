// Editing on the studio's canvas, headless: undo and redo of every kind of edit, the
// clipboard, the context menus, the palette's placement, questions before changes are
// dropped, and what a failed node shows.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTest>
#include <QUndoStack>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

#include "Graph.h"
#include "GraphScene.h"
#include "MainWindow.h"
#include "ParameterPanel.h"
#include "Plugins.h"
#include "libsgraph/Node.h"
#include "support/TestSupport.h"
#include "widgets/ModalHelper.h"

namespace {

QVariant parameterValue(libsgraph::Node* node, const QString& key) {
    for (const libsgraph::NodeBlock& block : node->configuration())
        for (const QVariantMap& d : block.parameters)
            if (d.value("name").toString() == key)
                return d.value("value");
    return {};
}

// The graph as its file says, with nodes and connections in a fixed order: an undone
// delete adds the node back at the end, which is the same graph.
QString signature(studio::MainWindow& window) {
    window.scene()->storePositions();
    const QJsonObject root = QJsonDocument::fromJson(window.graph()->toJson()).object();
    QStringList nodes, connections;
    for (const QJsonValue& node : root.value("nodes").toArray())
        nodes << QString::fromUtf8(QJsonDocument(node.toObject()).toJson(QJsonDocument::Compact));
    for (const QJsonValue& edge : root.value("connections").toArray())
        connections << QString::fromUtf8(
            QJsonDocument(edge.toObject()).toJson(QJsonDocument::Compact));
    nodes.sort();
    connections.sort();
    return nodes.join('\n') + "\n--\n" + connections.join('\n');
}

class StudioEdit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool loaded = false;
        if (!loaded) {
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
        testsupport::makeDataset(project() + "/spectra.qvi", axis, 4, [](int r, int c) {
            const float line = (c >= 98 && c <= 102) ? 1000.0f - 200.0f * std::abs(c - 100) : 0.0f;
            return 50.0f + 0.5f * c + line * (1 + r);
        });
        testsupport::writeFile(project() + "/peaks.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"},
             "position": [0, 0]},
            {"id": "bg", "class": "SubtractBackgroundNode",
             "config": {"op": "Moving minimum", "window": 20, "smooth": 5}, "position": [260, 0]},
            {"id": "peaks", "class": "PeakSearchNode",
             "config": {"op": "Moving average", "threshold": 100, "window": 10},
             "position": [520, 0]},
            {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/peaks"},
             "position": [780, 0]}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "bg", "slot": "1input(Matrix)"},
            {"source": "bg", "signal": "2output(Matrix)", "sink": "peaks", "slot": "1input(Matrix)"},
            {"source": "peaks", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"}]})JSON");
    }

    static studio::NodeItem* item(studio::MainWindow& window, const QString& id) {
        return window.scene()->itemById(id);
    }
    static studio::EdgeItem* edgeInto(studio::MainWindow& window, const QString& sink) {
        for (studio::EdgeItem* edge : window.scene()->edges())
            if (edge->to()->owner()->id() == sink)
                return edge;
        return nullptr;
    }
    static void select(studio::MainWindow& window, const QStringList& ids) {
        window.scene()->clearSelection();
        for (const QString& id : ids)
            item(window, id)->setSelected(true);
    }
    static QAction* action(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions()) {
            QString plain = a->text();
            plain.remove('&');
            if (plain == text)
                return a;
        }
        return nullptr;
    }
    static QAction* menuAction(studio::MainWindow& window, const QString& menu,
                               const QString& text) {
        for (QAction* top : window.menuBar()->actions())
            if (top->text().remove('&') == menu && top->menu())
                return action(top->menu(), text);
        return nullptr;
    }
    // A mouse event on the canvas' viewport at `at` (view coordinates). The scene finds
    // items by the global position, so every position is given.
    static void mouse(studio::MainWindow& window, QEvent::Type type, const QPoint& at,
                      Qt::MouseButton button, Qt::MouseButtons buttons) {
        QWidget* viewport = window.view()->viewport();
        QMouseEvent event(type, at, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    static void click(studio::MainWindow& window, const QPointF& atScene) {
        const QPoint at = window.view()->mapFromScene(atScene);
        mouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        mouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    // A left-button drag on the canvas, as a user moves a node.
    static void drag(studio::MainWindow& window, const QPointF& fromScene, const QPointF& toScene) {
        const QPoint from = window.view()->mapFromScene(fromScene);
        const QPoint to = window.view()->mapFromScene(toScene);
        mouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step)
            mouse(window, QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton,
                  Qt::LeftButton);
        mouse(window, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
};

struct EditCase {
    const char* name;
    std::function<void(studio::MainWindow&)> prepare;  // edits that are not undone
    std::function<void(studio::MainWindow&)> edit;     // the one edit undone and redone
};

TEST_F(StudioEdit, EveryKindOfEditIsUndoneAndRedone) {
    const std::vector<EditCase> cases{
        {"add", nullptr,
         [](studio::MainWindow& w) {
             ASSERT_NE(w.scene()->addNode("MergeNode", QPointF(300, 300)), nullptr);
         }},
        {"delete a node with its connections", nullptr,
         [](studio::MainWindow& w) {
             select(w, {"bg"});
             w.scene()->deleteSelection();
             ASSERT_EQ(w.graph()->edgeList().size(), 1);
         }},
        {"cut", nullptr,
         [](studio::MainWindow& w) {
             select(w, {"peaks", "save"});
             w.scene()->cutSelection();
             ASSERT_EQ(w.graph()->nodes().size(), 2);
         }},
        {"move by the mouse", nullptr,
         [](studio::MainWindow& w) {
             const QPointF grip = item(w, "bg")->pos() + QPointF(60, 10);
             drag(w, grip, grip + QPointF(40, 120));
             ASSERT_NE(item(w, "bg")->pos(), QPointF(260, 0));
         }},
        {"connect",
         [](studio::MainWindow& w) {
             ASSERT_NE(w.scene()->addNode("MergeNode", QPointF(300, 300)), nullptr);
         },
         [](studio::MainWindow& w) {
             ASSERT_NE(w.scene()->connectPorts(item(w, "peaks")->port("2output(Matrix)"),
                                               item(w, "merge")->port("1input1(Matrix)")),
                       nullptr);
         }},
        {"disconnect", nullptr,
         [](studio::MainWindow& w) {
             w.scene()->clearSelection();
             edgeInto(w, "peaks")->setSelected(true);
             w.scene()->deleteSelection();
             ASSERT_EQ(w.graph()->edgeList().size(), 2);
         }},
        {"parameter through the panel", nullptr,
         [](studio::MainWindow& w) {
             select(w, {"bg"});
             auto* field = qobject_cast<QSpinBox*>(w.parameters()->editor("window"));
             ASSERT_NE(field, nullptr);
             // Steps of one spin box are one undo step.
             field->setValue(25);
             field->setValue(30);
         }},
        {"disable", nullptr,
         [](studio::MainWindow& w) { w.scene()->setNodeDisabled(item(w, "peaks"), true); }},
        {"rename", nullptr,
         [](studio::MainWindow& w) {
             ASSERT_TRUE(w.scene()->renameNode(item(w, "bg"), "background"));
         }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        studio::MainWindow window(project(), cache());
        window.show();
        ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
        if (c.prepare)
            c.prepare(window);
        const QString before = signature(window);
        const int steps = window.scene()->undoStack()->count();
        c.edit(window);
        const QString after = signature(window);
        ASSERT_NE(after, before);
        EXPECT_EQ(window.scene()->undoStack()->count(), steps + 1);
        EXPECT_TRUE(window.isModified());
        QAction* undo =
            menuAction(window, "Edit", "Undo " + window.scene()->undoStack()->undoText());
        ASSERT_NE(undo, nullptr);
        EXPECT_TRUE(undo->isEnabled());
        undo->trigger();
        EXPECT_EQ(signature(window), before);
        window.scene()->undoStack()->redo();
        EXPECT_EQ(signature(window), after);
        window.scene()->undoStack()->undo();
        EXPECT_EQ(signature(window), before);
    }
}

TEST_F(StudioEdit, EditKeysActOnTheCanvasOnlyWhenItHasTheFocus) {
    studio::MainWindow window(project(), cache());
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
    select(window, {"bg"});
    auto nodesOnClipboard = [] {
        return QApplication::clipboard()->mimeData()->hasFormat(studio::GraphScene::nodesMimeType);
    };
    // Text of the log is copied as text; the canvas selection stays off the clipboard.
    QApplication::clipboard()->setText("before");
    window.log()->setFocus();
    QTest::keyClick(window.log(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(nodesOnClipboard());
    QTest::keyClick(window.log(), Qt::Key_Delete);
    EXPECT_NE(item(window, "bg"), nullptr);

    window.view()->setFocus();
    QTest::keyClick(window.view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(nodesOnClipboard());
    QTest::keyClick(window.view(), Qt::Key_Delete);
    EXPECT_EQ(item(window, "bg"), nullptr);
    // Undo works from anywhere in the window.
    window.log()->setFocus();
    QTest::keyClick(window.log(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(item(window, "bg"), nullptr);
    // Ctrl+D duplicates (the disable action moved off it).
    select(window, {"bg"});
    window.view()->setFocus();
    QTest::keyClick(window.view(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(window.graph()->nodes().size(), 5);
    EXPECT_NE(item(window, "subtractbackground"), nullptr);
    EXPECT_FALSE(
        window.graph()->nodes()[window.graph()->indexOf(item(window, "bg")->node())].disabled);
}

TEST_F(StudioEdit, UndoneDeleteGivesBackAWorkingNodeAndThePanelFollows) {
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
    select(window, {"bg"});
    auto* field = qobject_cast<QSpinBox*>(window.parameters()->editor("window"));
    ASSERT_NE(field, nullptr);
    field->setValue(30);
    window.scene()->undoStack()->undo();
    // The panel shows the value given back.
    field = qobject_cast<QSpinBox*>(window.parameters()->editor("window"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value(), 20);
    window.scene()->undoStack()->redo();
    EXPECT_EQ(parameterValue(item(window, "bg")->node(), "window").toLongLong(), 30);

    select(window, {"in", "bg"});
    window.scene()->deleteSelection();
    window.scene()->undoStack()->undo();
    // New node objects with the values and wiring of the deleted ones; the run works.
    ASSERT_NE(item(window, "bg"), nullptr);
    EXPECT_EQ(parameterValue(item(window, "bg")->node(), "window").toLongLong(), 30);
    EXPECT_EQ(parameterValue(item(window, "bg")->node(), "op").toString(), "Moving minimum");
    EXPECT_EQ(window.graph()->edgeList().size(), 3);
    ASSERT_EQ(window.runGraph(), 0) << window.log()->toPlainText().toStdString();
    EXPECT_TRUE(QFile::exists(project() + "/results/peaks.qvi"));
    // Another graph starts with an empty stack (its commands named the old graph's nodes).
    window.newGraph();
    EXPECT_EQ(window.scene()->undoStack()->count(), 0);
}

TEST_F(StudioEdit, CopyAndPasteKeepValuesAndInnerConnections) {
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
    select(window, {"in", "bg"});
    window.scene()->copySelection();
    ASSERT_TRUE(studio::GraphScene::canPaste());
    window.scene()->paste();
    ASSERT_EQ(window.graph()->nodes().size(), 6);
    studio::NodeItem* in2 = item(window, "inputmatrix");
    studio::NodeItem* bg2 = item(window, "subtractbackground");
    ASSERT_NE(in2, nullptr);
    ASSERT_NE(bg2, nullptr);
    EXPECT_EQ(parameterValue(bg2->node(), "window").toLongLong(), 20);
    EXPECT_EQ(parameterValue(bg2->node(), "op").toString(), "Moving minimum");
    EXPECT_EQ(parameterValue(in2->node(), "filename").toString(),
              parameterValue(item(window, "in")->node(), "filename").toString());
    EXPECT_EQ(in2->pos(), item(window, "in")->pos() + QPointF(40, 40));
    // Only the connection between the copied nodes comes along: in -> bg, not bg -> peaks.
    ASSERT_EQ(window.graph()->edgeList().size(), 4);
    ASSERT_NE(edgeInto(window, "subtractbackground"), nullptr);
    EXPECT_EQ(edgeInto(window, "subtractbackground")->from()->owner(), in2);
    EXPECT_TRUE(in2->isSelected() && bg2->isSelected() && !item(window, "in")->isSelected());
    // A second paste of the same nodes steps further.
    window.scene()->paste();
    EXPECT_EQ(item(window, "inputmatrix-2")->pos(), item(window, "in")->pos() + QPointF(80, 80));
    window.scene()->undoStack()->undo();
    window.scene()->undoStack()->undo();
    EXPECT_EQ(window.graph()->nodes().size(), 4);
    EXPECT_EQ(window.graph()->edgeList().size(), 3);

    // Duplicate leaves the clipboard alone.
    const QByteArray clipboard =
        QApplication::clipboard()->mimeData()->data(studio::GraphScene::nodesMimeType);
    select(window, {"peaks"});
    window.scene()->duplicateSelection();
    ASSERT_NE(item(window, "peaksearch"), nullptr);
    EXPECT_DOUBLE_EQ(parameterValue(item(window, "peaksearch")->node(), "threshold").toDouble(),
                     100.0);
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data(studio::GraphScene::nodesMimeType),
              clipboard);

    // In another window (another graph) the nodes come from the clipboard's text alone.
    studio::MainWindow other(project(), cache());
    other.scene()->paste();
    ASSERT_EQ(other.graph()->nodes().size(), 2);
    EXPECT_EQ(other.graph()->edgeList().size(), 1);
    EXPECT_EQ(parameterValue(item(other, "subtractbackground")->node(), "window").toLongLong(), 20);
}

TEST_F(StudioEdit, PasteIgnoresClipboardsThatAreNotNodes) {
    studio::MainWindow window(project(), cache());
    QStringList refusals;
    QObject::connect(window.scene(), &studio::GraphScene::refused,
                     [&](const QString& reason) { refusals << reason; });
    const std::vector<QByteArray> clipboards{
        "not json at all",
        R"JSON({"nodes": "a list it is not"})JSON",
        R"JSON({"nodes": [{"id": "x", "class": "NoSuchNode"}]})JSON",
        R"JSON({"nodes": [{"id": "b", "class": "SubtractBackgroundNode",
                       "values": [["window", "wide"], ["smooth", -4], ["op", "No such method"]]}]})JSON",
        R"JSON({"nodes": [{"id": "a", "class": "MergeNode", "values": [["window", {"x": 1}], 7]}],
            "connections": [{"source": "a", "signal": "2output(Matrix)", "sink": "a",
                             "slot": "1input1(Matrix)"}]
})JSON",
    };
    for (const QByteArray& text : clipboards) {
        SCOPED_TRACE(text.toStdString());
        auto* data = new QMimeData;
        data->setData(studio::GraphScene::nodesMimeType, text);
        QApplication::clipboard()->setMimeData(data);
        window.scene()->paste();
    }
    // The background and the merge node are added; values that a graph file could not hold,
    // the self-connection and the unknown class are refused.
    ASSERT_EQ(window.graph()->nodes().size(), 2);
    EXPECT_EQ(window.graph()->nodes()[1].className, "MergeNode");
    EXPECT_TRUE(window.graph()->edgeList().isEmpty());
    libsgraph::Node* background = item(window, "subtractbackground")->node();
    studio::NodeItem* fresh = window.scene()->addNode("SubtractBackgroundNode", QPointF(0, 500));
    for (const char* key : {"window", "smooth", "op"}) {
        EXPECT_EQ(parameterValue(background, key), parameterValue(fresh->node(), key)) << key;
        EXPECT_EQ(refusals.filter("'subtractbackground'").filter(QString("\"%1\"").arg(key)).size(),
                  1)
            << key << "\n"
            << refusals.join('\n').toStdString();
    }
    EXPECT_TRUE(refusals.filter("NoSuchNode").size() == 1) << refusals.join('\n').toStdString();
    EXPECT_TRUE(refusals.filter("itself").size() == 1) << refusals.join('\n').toStdString();
}

TEST_F(StudioEdit, OpeningAnotherGraphAsksBeforeDroppingChanges) {
    testsupport::writeFile(project() + "/other.json",
                           R"JSON({"version": 1, "nodes": [
            {"id": "only", "class": "MergeNode"}], "connections": []})JSON");
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json", false));
    // Unchanged: no question.
    ASSERT_TRUE(window.openGraph(project() + "/other.json"));
    ASSERT_TRUE(window.openGraph(project() + "/peaks.json"));
    window.scene()->addNode("MergeNode", QPointF(0, 300));
    ASSERT_TRUE(window.isModified());

    QString asked;
    testsupport::whenModal<QMessageBox>([&asked](QMessageBox* box) {
        asked = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(window.openGraph(project() + "/other.json"));
    EXPECT_TRUE(asked.contains("changes")) << asked.toStdString();
    EXPECT_EQ(window.graph()->nodes().size(), 5);
    EXPECT_TRUE(window.isModified());

    testsupport::whenModal<QMessageBox>(
        [](QMessageBox* box) { box->button(QMessageBox::Discard)->click(); });
    EXPECT_TRUE(window.openGraph(project() + "/other.json"));
    EXPECT_EQ(window.graph()->nodes().size(), 1);
    EXPECT_FALSE(window.isModified());
}

TEST_F(StudioEdit, PaletteNodesGoBesideOthersAndAPlotShowsItsWindow) {
    studio::MainWindow window(project(), cache());
    window.show();
    auto paletteItem = [&](const QString& className) -> QTreeWidgetItem* {
        QTreeWidget* palette = window.palette();
        for (int i = 0; i < palette->topLevelItemCount(); ++i)
            for (int j = 0; j < palette->topLevelItem(i)->childCount(); ++j)
                if (palette->topLevelItem(i)->child(j)->data(0, Qt::UserRole) == className)
                    return palette->topLevelItem(i)->child(j);
        return nullptr;
    };
    // The plot is dropped in the middle of the view (the path that never connected its
    // window), the others double-clicked: they must go around it.
    QMimeData plotClass;
    plotClass.setData(studio::nodeClassMimeType, "LineChartNode");
    QDropEvent drop(window.view()->viewport()->rect().center(), Qt::CopyAction, &plotClass,
                    Qt::LeftButton, Qt::NoModifier);
    struct Drop : studio::GraphView {
        using GraphView::dropEvent;
    };
    (window.view()->*(&Drop::dropEvent))(&drop);
    ASSERT_EQ(window.scene()->nodes().size(), 1);
    for (const char* className : {"InputMatrixNode", "MergeNode"}) {
        QTreeWidgetItem* entry = paletteItem(className);
        ASSERT_NE(entry, nullptr) << className;
        emit window.palette()->itemDoubleClicked(entry, 0);
    }
    const QList<studio::NodeItem*> nodes = window.scene()->nodes();
    ASSERT_EQ(nodes.size(), 3);
    for (studio::NodeItem* a : nodes)
        for (studio::NodeItem* b : nodes)
            if (a != b) {
                EXPECT_FALSE(a->sceneBoundingRect().intersects(b->sceneBoundingRect()))
                    << a->id().toStdString() << " covers " << b->id().toStdString();
            }

    studio::NodeItem* in = item(window, "inputmatrix");
    studio::NodeItem* plot = item(window, "linechart");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(plot, nullptr);
    in->node()->valueChanged("filename", "spectra.qvi");
    ASSERT_NE(
        window.scene()->connectPorts(in->port("2output(Matrix)"), plot->port("1input(Matrix)")),
        nullptr);
    select(window, {"merge"});
    window.scene()->deleteSelection();
    ASSERT_EQ(window.runGraph(), 0) << window.log()->toPlainText().toStdString();
    ASSERT_NE(plot->window(), nullptr);
    EXPECT_TRUE(plot->window()->isVisible());
    std::unique_ptr<QMenu> menu(window.scene()->nodeMenu(plot));
    EXPECT_TRUE(action(menu.get(), "Show window")->isEnabled());
    plot->window()->hide();

    // A plot given back by an undo is a new node: its window shows too.
    select(window, {"linechart"});
    window.scene()->deleteSelection();
    window.scene()->undoStack()->undo();
    plot = item(window, "linechart");
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->window(), nullptr);
    ASSERT_EQ(window.runGraph(), 0) << window.log()->toPlainText().toStdString();
    ASSERT_NE(plot->window(), nullptr);
    EXPECT_TRUE(plot->window()->isVisible());
}

TEST_F(StudioEdit, AFailedNodeShowsItsMessage) {
    testsupport::writeFile(project() + "/fails.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
            {"id": "formula", "class": "MathMetadata",
             "config": {"formula": "throw new Error('ratio needs column Fe')"}}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "formula", "slot": "1input(Matrix)"}]})JSON");
    studio::MainWindow window(project(), cache());
    window.show();
    ASSERT_TRUE(window.openGraph(project() + "/fails.json", false));
    EXPECT_EQ(window.runGraph(), 1);
    studio::NodeItem* formula = item(window, "formula");
    ASSERT_EQ(formula->runState(), "error");
    EXPECT_TRUE(formula->message().contains("ratio needs column Fe"))
        << formula->message().toStdString();
    EXPECT_TRUE(formula->toolTip().contains("ratio needs column Fe"))
        << formula->toolTip().toStdString();
    EXPECT_TRUE(item(window, "in")->message().isEmpty());

    // A click on the node puts the message in the status bar.
    QString shown;
    QObject::connect(window.scene(), &studio::GraphScene::messageShown,
                     [&shown](const QString& text) { shown = text; });
    click(window, formula->sceneBoundingRect().center());
    EXPECT_TRUE(formula->isSelected());
    EXPECT_TRUE(shown.contains("ratio needs column Fe")) << shown.toStdString();
    EXPECT_TRUE(window.statusBar()->currentMessage().contains("ratio needs column Fe"));

    // The next run starts clean.
    window.scene()->setNodeDisabled(formula, true);
    EXPECT_EQ(window.runGraph(), 0);
    EXPECT_TRUE(formula->message().isEmpty());
}

TEST_F(StudioEdit, ContextMenusActOnTheirNodeOrEdge) {
    testsupport::writeFile(project() + "/two.json", R"JSON({"version": 1, "nodes": [
            {"id": "in", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
            {"id": "bg", "class": "SubtractBackgroundNode",
             "config": {"op": "Moving minimum", "window": 20, "smooth": 5}},
            {"id": "peaks", "class": "PeakSearchNode",
             "config": {"op": "Moving average", "threshold": 100, "window": 10}},
            {"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/peaks"}},
            {"id": "broken", "class": "InputMatrixNode", "config": {"filename": "spectra.qvi"}},
            {"id": "formula", "class": "MathMetadata", "config": {"formula": "throw new Error('x')"}}],
          "connections": [
            {"source": "in", "signal": "2output(Matrix)", "sink": "bg", "slot": "1input(Matrix)"},
            {"source": "bg", "signal": "2output(Matrix)", "sink": "peaks", "slot": "1input(Matrix)"},
            {"source": "peaks", "signal": "2output(Matrix)", "sink": "save", "slot": "1input(Matrix)"},
            {"source": "broken", "signal": "2output(Matrix)", "sink": "formula", "slot": "1input(Matrix)"}]})JSON");
    studio::MainWindow window(project(), cache());
    ASSERT_TRUE(window.openGraph(project() + "/two.json", false));

    // Run from here runs the node's part of the graph: the failing branch waits.
    std::unique_ptr<QMenu> menu(window.scene()->nodeMenu(item(window, "bg")));
    for (const char* text :
         {"Run from here", "Open editor", "Show window", "Disable", "Rename...", "Delete"})
        ASSERT_NE(action(menu.get(), text), nullptr) << text;
    EXPECT_FALSE(action(menu.get(), "Open editor")->isEnabled());  // no editor
    EXPECT_FALSE(action(menu.get(), "Show window")->isEnabled());
    action(menu.get(), "Run from here")->trigger();
    EXPECT_TRUE(window.lastSummary().contains(QRegExp("save\\s+done")))
        << window.lastSummary().toStdString();
    EXPECT_FALSE(window.lastSummary().contains(QRegExp("formula\\s+error")))
        << window.lastSummary().toStdString();
    EXPECT_FALSE(
        window.graph()->nodes()[window.graph()->indexOf(item(window, "formula")->node())].disabled);
    EXPECT_TRUE(QFile::exists(project() + "/results/peaks.qvi"));

    std::unique_ptr<QMenu> formulaMenu(window.scene()->nodeMenu(item(window, "formula")));
    EXPECT_TRUE(action(formulaMenu.get(), "Open editor")->isEnabled());
    action(formulaMenu.get(), "Disable")->trigger();
    EXPECT_TRUE(
        window.graph()->nodes()[window.graph()->indexOf(item(window, "formula")->node())].disabled);
    EXPECT_EQ(window.runGraph(), 0);

    // Rename asks for the id; a taken one is refused.
    QStringList refusals;
    QObject::connect(window.scene(), &studio::GraphScene::refused,
                     [&](const QString& reason) { refusals << reason; });
    for (const QString& answer : {QString("in"), QString("background")}) {
        testsupport::whenModal<QDialog>([answer](QDialog* dialog) {
            if (auto* field = dialog->findChild<QLineEdit*>())
                field->setText(answer);
            dialog->accept();
        });
        std::unique_ptr<QMenu> again(window.scene()->nodeMenu(item(window, "bg")));
        action(again.get(), "Rename...")->trigger();
    }
    EXPECT_EQ(refusals.filter("taken").size(), 1) << refusals.join('\n').toStdString();
    ASSERT_NE(item(window, "background"), nullptr);
    EXPECT_EQ(item(window, "bg"), nullptr);
    EXPECT_EQ(item(window, "background")->node()->objectName(), "background");

    std::unique_ptr<QMenu> edgeMenu(window.scene()->edgeMenu(edgeInto(window, "peaks")));
    action(edgeMenu.get(), "Delete connection")->trigger();
    EXPECT_EQ(edgeInto(window, "peaks"), nullptr);
    std::unique_ptr<QMenu> saveMenu(window.scene()->nodeMenu(item(window, "save")));
    action(saveMenu.get(), "Delete")->trigger();
    EXPECT_EQ(item(window, "save"), nullptr);
    window.scene()->undoStack()->undo();
    window.scene()->undoStack()->undo();
    EXPECT_NE(item(window, "save"), nullptr);
    EXPECT_NE(edgeInto(window, "peaks"), nullptr);
}

}  // namespace
