#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QSet>
#include <QUndoStack>

#include "Graph.h"
#include "GraphScene.h"
#include "ParameterPanel.h"
#include "ProjectBrowser.h"
#include "Runner.h"
#include "StudioServices.h"
#include "WebEngineSetup.h"
#include "libsgraph/Registry.h"

namespace studio {

namespace {
// The palette: categories with their node types; items drag their class name.
class PaletteTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*> items) const override {
        if (items.isEmpty() || items.first()->data(0, Qt::UserRole).toString().isEmpty())
            return nullptr;
        auto* data = new QMimeData;
        data->setData(nodeClassMimeType, items.first()->data(0, Qt::UserRole).toString().toUtf8());
        return data;
    }
    QStringList mimeTypes() const override { return {nodeClassMimeType}; }
    // Return adds the current entry, as a double click does (a palette usable by keyboard).
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
            emit itemDoubleClicked(currentItem(), 0);
            event->accept();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }
};
}  // namespace

MainWindow::MainWindow(const QString& project, const QString& cache, QWidget* parent)
    : QMainWindow(parent) {
    studioServices = std::make_unique<StudioServices>(project, cache, this);
    resize(1400, 860);
    graphScene = new GraphScene(this);
    graphView = new GraphView(graphScene);
    setCentralWidget(graphView);

    nodePalette = new PaletteTree;
    nodePalette->setHeaderHidden(true);
    nodePalette->setDragEnabled(true);
    nodePalette->setDragDropMode(QAbstractItemView::DragOnly);
    auto* paletteDock = new QDockWidget(tr("Nodes"), this);
    paletteDock->setObjectName("NodesDock");
    paletteDock->setWidget(nodePalette);
    addDockWidget(Qt::LeftDockWidgetArea, paletteDock);

    browser =
        new ProjectBrowserWidget(project, studioServices->interactor(), &studioServices->icons());
    studioServices->container().setService(::ProjectBrowser::typeName,
                                           static_cast<::ProjectBrowser*>(browser));
    auto* projectDock = new QDockWidget(tr("Project"), this);
    projectDock->setObjectName("ProjectDock");
    projectDock->setWidget(browser);
    addDockWidget(Qt::LeftDockWidgetArea, projectDock);
    connect(browser, &ProjectBrowserWidget::message, this, &MainWindow::appendLog);

    panel = new ParameterPanel;
    panel->setDatasets(&studioServices->services().project);
    panel->setBaseFolder(studioServices->services().project.projectDirectory());
    auto* panelDock = new QDockWidget(tr("Parameters"), this);
    panelDock->setObjectName("ParametersDock");
    panelDock->setWidget(panel);
    // The panel sets its own minimum width from its rows.
    addDockWidget(Qt::RightDockWidgetArea, panelDock);

    logView = new QPlainTextEdit;
    logView->setReadOnly(true);
    logView->setMaximumBlockCount(5000);
    auto* logDock = new QDockWidget(tr("Log"), this);
    logDock->setObjectName("LogDock");
    logDock->setWidget(logView);
    addDockWidget(Qt::BottomDockWidgetArea, logDock);

    buildActions();
    buildPalette();
    applyMinimumSizes();
    connect(graphScene, &GraphScene::refused, this,
            [this](const QString& reason) { appendLog("warning", tr("refused: ") + reason); });
    connect(graphScene, &GraphScene::changed, this, [this] { setModified(true); });
    connect(graphScene, &GraphScene::nodeSelected, this, &MainWindow::selectNode);
    connect(panel, &ParameterPanel::edited, this, [this] { setModified(true); });
    connect(nodePalette, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const QString className = item->data(0, Qt::UserRole).toString();
        if (!className.isEmpty())
            graphScene->addNodeAtFreePlace(
                className, graphView->mapToScene(graphView->viewport()->rect().center()));
    });
    createEditMenu();
    newGraph();
    browser->refresh();
    if (!webEngineNote().isEmpty())
        appendLog("info", webEngineNote());
    restoreLayout();
}

MainWindow::~MainWindow() {
    // Items refer to the nodes: the scene goes before the graph.
    graphScene->setGraph(nullptr);
    panel->setNode(nullptr, QString());
}

QString MainWindow::projectFolder() const {
    return studioServices->services().project.projectDirectory();
}

QString MainWindow::graphFile() const {
    return current ? current->file() : QString();
}

void MainWindow::buildActions() {
    FontIcons& icons = studioServices->icons();
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QToolBar* tools = addToolBar(tr("Graph"));
    tools->setObjectName("GraphToolBar");
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto add = [&](QMenu* menu, const QString& text, const QString& icon, const QKeySequence& keys,
                   auto slot, bool toolbar) {
        QAction* action = menu->addAction(icons.icon(icon), text);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        if (toolbar)
            tools->addAction(action);
        return action;
    };
    add(
        file, tr("&New graph"), "file-o", QKeySequence::New,
        [this] {
            if (!modified ||
                QMessageBox::question(this, tr("New graph"),
                                      tr("Discard the changes of this graph?")) == QMessageBox::Yes)
                newGraph();
        },
        true);
    add(
        file, tr("&Open graph..."), "folder-open-o", QKeySequence::Open, [this] { open(); }, true);
    buildRecentMenu(file);
    add(
        file, tr("&Save graph"), "floppy-o", QKeySequence::Save,
        [this] {
            if (graphFile().isEmpty())
                saveAs();
            else
                saveGraph(graphFile());
        },
        true);
    add(
        file, tr("Save graph &as..."), "", QKeySequence::SaveAs, [this] { saveAs(); }, false);
    file->addSeparator();
    add(
        file, tr("Se&ttings..."), "cog", QKeySequence(), [this] { showSettings(); }, false);
    file->addSeparator();
    add(
        file, tr("&Quit"), "", QKeySequence::Quit, [this] { close(); }, false);
    tools->addSeparator();
    QMenu* graphMenu = menuBar()->addMenu(tr("&Graph"));
    runAction = add(
        graphMenu, tr("&Run"), "play", QKeySequence(Qt::Key_F5), [this] { runGraph(); }, true);
    stopAction = add(
        graphMenu, tr("S&top"), "stop", QKeySequence(Qt::SHIFT + Qt::Key_F5),
        [this] { stopGraph(); }, true);
    stopAction->setEnabled(false);
    disableAction = add(
        graphMenu, tr("&Disable node"), "ban", QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_D),
        [this] { toggleDisabled(); }, false);
    disableAction->setCheckable(true);
    disableAction->setEnabled(false);
    add(
        graphMenu, tr("D&elete selection"), "trash", QKeySequence(),
        [this] { graphScene->deleteSelection(); }, false);
    buildViewMenu();
}

void MainWindow::applyMinimumSizes() {
    // Small enough for a laptop screen, large enough that the docks keep their texts and
    // controls (the panel's own minimum follows its rows).
    setMinimumSize(900, 600);
    if (auto* nodes = findChild<QDockWidget*>("NodesDock"))
        nodes->setMinimumWidth(200);
    if (auto* log = findChild<QDockWidget*>("LogDock"))
        log->setMinimumHeight(90);
    graphView->setMinimumSize(240, 200);
}

void MainWindow::buildViewMenu() {
    QMenu* view = menuBar()->addMenu(tr("&View"));
    QAction* in = view->addAction(tr("Zoom &in"), this, [this] { zoomBy(1.25); });
    // Ctrl++ is Ctrl+= on most keyboards without Shift.
    in->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL + Qt::Key_Equal)});
    QAction* out = view->addAction(tr("Zoom &out"), this, [this] { zoomBy(0.8); });
    out->setShortcuts({QKeySequence::ZoomOut});
    QAction* fit = view->addAction(tr("&Fit graph"), this, [this] { fitGraph(); });
    fit->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_0));
    for (QAction* action : {in, out, fit})
        action->setShortcutContext(Qt::WindowShortcut);
    // The view refits when it is resized, until the user zooms by hand.
    graphView->installEventFilter(this);
    graphView->viewport()->installEventFilter(this);
}

void MainWindow::fitGraph() {
    const QRectF bounds = graphScene->itemsBoundingRect();
    graphView->resetTransform();
    if (!bounds.isEmpty()) {
        graphView->fitInView(bounds.adjusted(-40, -40, 40, 40), Qt::KeepAspectRatio);
        // Below this scale node texts get smaller than about 8 px: show the graph's
        // middle legibly instead, the rest is a scroll away.
        constexpr double minimumScale = 0.75;
        const double scale = graphView->transform().m11();
        if (scale > 1.0 || scale < minimumScale) {
            graphView->resetTransform();
            if (scale < minimumScale)
                graphView->scale(minimumScale, minimumScale);
        }
        graphView->centerOn(bounds.center());
    }
    followsFit = true;
}

void MainWindow::zoomBy(double factor) {
    const double scale = graphView->transform().m11() * factor;
    if (scale < 0.05 || scale > 20)
        return;
    graphView->scale(factor, factor);
    followsFit = false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == graphView && event->type() == QEvent::Resize && followsFit)
        QTimer::singleShot(0, this, [this] {
            if (followsFit)
                fitGraph();
        });
    if (graphView && watched == graphView->viewport() && event->type() == QEvent::Wheel)
        followsFit = false;
    return QMainWindow::eventFilter(watched, event);
}

QStringList MainWindow::recentFiles() const {
    QSettings settings(settingsOrganisation, settingsApplication);
    return settings.value("recentFiles").toStringList();
}

void MainWindow::buildRecentMenu(QMenu* file) {
    recentMenu = file->addMenu(tr("Open &recent"));
    updateRecentMenu();
}

void MainWindow::updateRecentMenu() {
    if (!recentMenu)
        return;
    // An entry may be the one being triggered (a file that is gone): deleted later.
    for (QAction* action : recentMenu->actions()) {
        recentMenu->removeAction(action);
        action->deleteLater();
    }
    const QStringList files = recentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString file = files[i];
        // The number is the mnemonic; the full path tells graphs of the same name apart.
        QAction* action =
            recentMenu->addAction(QString("&%1 %2").arg(i + 1).arg(QFileInfo(file).fileName()),
                                  this, [this, file] { openRecent(file); });
        action->setToolTip(file);
        action->setStatusTip(file);
        action->setData(file);
    }
    recentMenu->addSeparator();
    QAction* clear = recentMenu->addAction(tr("&Clear the list"), this, [this] {
        QSettings(settingsOrganisation, settingsApplication).remove("recentFiles");
        updateRecentMenu();
    });
    clear->setEnabled(!files.isEmpty());
    recentMenu->setEnabled(true);
}

void MainWindow::rememberRecent(const QString& file) {
    const QString path = QFileInfo(file).absoluteFilePath();
    QSettings settings(settingsOrganisation, settingsApplication);
    QStringList files = settings.value("recentFiles").toStringList();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > maxRecentFiles)
        files.removeLast();
    settings.setValue("recentFiles", files);
    updateRecentMenu();
}

void MainWindow::openRecent(const QString& file) {
    if (runner)
        return;
    if (!QFileInfo(file).isFile()) {
        QSettings settings(settingsOrganisation, settingsApplication);
        QStringList files = settings.value("recentFiles").toStringList();
        files.removeAll(file);
        settings.setValue("recentFiles", files);
        updateRecentMenu();
        appendLog("warning", tr("%1 is gone: removed from the recent files").arg(file));
        QMessageBox::warning(this, tr("Open recent"),
                             tr("%1 no longer exists; it was removed from the list.").arg(file));
        return;
    }
    openGraph(file);  // asks before dropping changes
}

void MainWindow::restoreLayout() {
    QSettings settings(settingsOrganisation, settingsApplication);
    const QByteArray geometry = settings.value("window/geometry").toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QByteArray state = settings.value("window/state").toByteArray();
    if (!state.isEmpty())
        restoreState(state);
}

void MainWindow::saveLayout() {
    QSettings settings(settingsOrganisation, settingsApplication);
    settings.setValue("window/geometry", saveGeometry());
    settings.setValue("window/state", saveState());
}

void MainWindow::buildPalette() {
    nodePalette->clear();
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    QHash<QString, QTreeWidgetItem*> categories;
    for (int i = 0; i < registry.count(); ++i) {
        const libsgraph::FactoryInfo info = registry.at(i);
        QTreeWidgetItem*& category = categories[info.category];
        if (!category) {
            category = new QTreeWidgetItem(nodePalette, {info.category});
            category->setFlags(Qt::ItemIsEnabled);
            QFont bold = category->font(0);
            bold.setBold(true);
            category->setFont(0, bold);
        }
        auto* item = new QTreeWidgetItem(category, {info.displayName});
        item->setData(0, Qt::UserRole, info.className);
        item->setToolTip(0, info.className + "\n" + info.description);
    }
    nodePalette->expandAll();
}

void MainWindow::watchNode(libsgraph::Node* node) {
    // Visualizers show their windows when they ask.
    connect(node, &libsgraph::Node::show, this, [this, node](QWidget* widget) {
        if (!widget)
            return;
        if (NodeItem* item = graphScene->itemFor(node))
            item->setWindow(widget);
        const int index = current ? current->indexOf(node) : -1;
        if (widget->windowTitle().isEmpty() && index >= 0)
            widget->setWindowTitle(current->nodes()[index].id);
        widget->show();
        widget->raise();
    });
    connect(node, &libsgraph::Node::valuesChanged, this, [this] { setModified(true); });
    watchNodeMessages(node);
}

void MainWindow::watchNodeMessages(libsgraph::Node* node) {
    // Outside a run (an editor's or dialog's failure) nobody else reports what a node says;
    // during a run the runner does.
    const auto report = [this, node](const QString& kind) {
        return [this, node, kind](const QString& text) {
            if (runner)
                return;
            const int index = current ? current->indexOf(node) : -1;
            appendLog(kind, (index >= 0 ? current->nodes()[index].id + ": " : QString()) + text);
        };
    };
    connect(node, &libsgraph::Node::error, this, report("error"));
    connect(node, &libsgraph::Node::warning, this, report("warning"));
}

void MainWindow::showGraph() {
    panel->setNode(nullptr, QString());
    graphScene->setGraph(current.get());
    for (const host::GraphNode& entry : current->nodes())
        watchNode(entry.node);
    fitGraph();
    setModified(false);
}

void MainWindow::newGraph() {
    if (runner)
        return;
    graphScene->setGraph(nullptr);
    // Until it is saved, the graph's file names are relative to the project.
    current =
        std::make_unique<host::Graph>(&studioServices->container(), QString(), projectFolder());
    showGraph();
}

void MainWindow::open() {
    const QString file = QFileDialog::getOpenFileName(this, tr("Open graph"), projectFolder(),
                                                      tr("Graph files (*.json)"));
    if (!file.isEmpty())
        openGraph(file);
}

bool MainWindow::openGraph(const QString& file, bool interactive) {
    if (runner)
        return false;
    if (interactive && modified && !confirmDiscard(tr("Open graph")))
        return false;
    std::unique_ptr<host::Graph> loaded;
    try {
        loaded = std::make_unique<host::Graph>(QFileInfo(file).absoluteFilePath(),
                                               &studioServices->container());
    } catch (const host::GraphError& e) {
        const QString text = QString::fromUtf8(e.what());
        appendLog("error", text);
        if (interactive)
            QMessageBox::critical(this, tr("Can not open the graph"), text);
        return false;
    }
    graphScene->setGraph(nullptr);
    current = std::move(loaded);
    showGraph();
    appendLog("info", tr("opened ") + current->file());
    rememberRecent(current->file());
    for (const QString& warning : current->warnings())
        appendLog("warning", warning);
    for (const QString& problem : current->cannotRun())
        appendLog("warning", problem);
    return true;
}

bool MainWindow::saveAs() {
    QString file = QFileDialog::getSaveFileName(
        this, tr("Save graph"), graphFile().isEmpty() ? projectFolder() : graphFile(),
        tr("Graph files (*.json)"));
    if (file.isEmpty())
        return false;
    if (QFileInfo(file).suffix().isEmpty())
        file += ".json";
    return saveGraph(file);
}

bool MainWindow::saveGraph(const QString& file) {
    graphScene->storePositions();
    current->setFile(QFileInfo(file).absoluteFilePath());
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(current->file());
    if (!out.open(QIODevice::WriteOnly) || out.write(current->toJson()) < 0 || !out.commit()) {
        const QString text = tr("Can not save %1: %2").arg(file, out.errorString());
        appendLog("error", text);
        QMessageBox::critical(this, tr("Save graph"), text);
        return false;
    }
    appendLog("info", tr("saved ") + current->file());
    rememberRecent(current->file());
    setModified(false);
    return true;
}

int MainWindow::runGraph() {
    if (runner || !current)
        return -1;
    for (const QString& warning : current->recheck())
        appendLog("warning", warning);
    for (const QString& problem : current->cannotRun())
        appendLog("error", problem);
    if (current->nodes().isEmpty()) {
        appendLog("info", tr("nothing to run: add nodes from the palette"));
        return 0;
    }
    graphScene->setEditable(false);
    nodePalette->setEnabled(false);
    runAction->setEnabled(false);
    stopAction->setEnabled(true);
    for (NodeItem* item : graphScene->nodes())
        item->setRunState(QString(), 0, QString());
    host::Runner run(*current, studioServices->services().cache.get(), true);
    run.setEcho(false);
    runner = &run;
    auto update = [this, &run](int index) {
        const host::GraphNode& entry = current->nodes()[index];
        NodeItem* item = graphScene->itemFor(entry.node);
        if (!item)
            return;
        const host::Runner::NodeState& s = run.states()[index];
        const QString origin = s.origin == int(MatrixCache::Origin::Cached)     ? "cached"
                               : s.origin == int(MatrixCache::Origin::Computed) ? "computed"
                                                                                : QString();
        item->setRunState(host::Runner::stateName(s.kind), run.progressOf(index), origin);
    };
    connect(&run, &host::Runner::nodeChanged, this, update);
    connect(&run, &host::Runner::message, this,
            [this](int index, const QString& kind, const QString& text, const QString& context) {
                appendLog(kind, current->nodes()[index].id + ": " + text + context);
            });
    appendLog("info", tr("run started"));
    statusBar()->showMessage(tr("Running..."));
    int status = run.run();
    if (status == 0 && !current->cannotRun().isEmpty())
        status = 1;
    for (int i = 0; i < current->nodes().size(); ++i)
        update(i);
    summary = run.summary();
    runner = nullptr;
    // A stop is the user's own choice, not a failure.
    appendLog(status == 0 || status == 130 ? "info" : "error",
              (status == 130 ? tr("run stopped (status 130)\n")
                             : tr("run ended with status %1\n").arg(status)) +
                  summary.trimmed());
    statusBar()->showMessage(status == 0     ? tr("Run finished")
                             : status == 130 ? tr("Run stopped")
                                             : tr("Run finished with errors"),
                             5000);
    graphScene->setEditable(true);
    nodePalette->setEnabled(true);
    runAction->setEnabled(true);
    stopAction->setEnabled(false);
    return status;
}

void MainWindow::stopGraph() {
    if (!runner)
        return;
    stopAction->setEnabled(false);
    statusBar()->showMessage(tr("Stopping..."));
    appendLog("info", tr("stopping the run"));
    runner->interrupt();
}

void MainWindow::selectNode(libsgraph::Node* node) {
    const int index = node && current ? current->indexOf(node) : -1;
    panel->setNode(node, index >= 0 ? current->nodes()[index].id : QString());
    disableAction->setEnabled(index >= 0);
    disableAction->setChecked(index >= 0 && current->nodes()[index].disabled);
}

void MainWindow::toggleDisabled() {
    libsgraph::Node* node = panel->node();
    const int index = node ? current->indexOf(node) : -1;
    if (index < 0 || runner)
        return;
    const bool disabled = !current->nodes()[index].disabled;
    graphScene->setNodeDisabled(graphScene->itemFor(node), disabled);
    disableAction->setChecked(current->nodes()[index].disabled);
}

void MainWindow::createEditMenu() {
    FontIcons& icons = studioServices->icons();
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QUndoStack* stack = graphScene->undoStack();
    auto add = [&](const QString& text, const QString& icon, const QKeySequence& keys, auto slot) {
        QAction* action = edit->addAction(icon.isEmpty() ? QIcon() : icons.icon(icon), text);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // Copy, paste, delete and select all by key act on the canvas when it has the focus:
    // elsewhere the keys stay with the widget (text in the log, the palette). Undo and redo
    // work in the whole window; a text field with the focus keeps them for its text.
    auto onCanvas = [this](QAction* action) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        graphView->addAction(action);
    };
    // Nothing is edited while a graph runs: the actions ask the scene, which refuses then.
    QAction* undo = add(tr("&Undo"), "undo", QKeySequence::Undo, [this, stack] {
        if (graphScene->isEditable())
            stack->undo();
    });
    QAction* redo = add(tr("&Redo"), "repeat", QKeySequence::Redo, [this, stack] {
        if (graphScene->isEditable())
            stack->redo();
    });
    undo->setEnabled(false);
    redo->setEnabled(false);
    connect(stack, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    connect(stack, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
    connect(stack, &QUndoStack::undoTextChanged, undo, [undo](const QString& text) {
        undo->setText(text.isEmpty() ? tr("&Undo") : tr("&Undo %1").arg(text));
    });
    connect(stack, &QUndoStack::redoTextChanged, redo, [redo](const QString& text) {
        redo->setText(text.isEmpty() ? tr("&Redo") : tr("&Redo %1").arg(text));
    });
    edit->addSeparator();
    onCanvas(
        add(tr("Cu&t"), "scissors", QKeySequence::Cut, [this] { graphScene->cutSelection(); }));
    onCanvas(
        add(tr("&Copy"), "files-o", QKeySequence::Copy, [this] { graphScene->copySelection(); }));
    onCanvas(add(tr("&Paste"), "clipboard", QKeySequence::Paste, [this] { graphScene->paste(); }));
    onCanvas(add(tr("D&uplicate"), "clone", QKeySequence(Qt::CTRL + Qt::Key_D),
                 [this] { graphScene->duplicateSelection(); }));
    onCanvas(add(tr("&Delete"), "trash", QKeySequence::Delete,
                 [this] { graphScene->deleteSelection(); }));
    edit->addSeparator();
    onCanvas(
        add(tr("Select &all"), "", QKeySequence::SelectAll, [this] { graphScene->selectAll(); }));

    // Nodes made by an edit (added, pasted, back by an undo) are new objects.
    connect(graphScene, &GraphScene::nodeAdded, this,
            [this](NodeItem* item) { watchNode(item->node()); });
    connect(panel, &ParameterPanel::edited, this,
            [this] { graphScene->recordParameterEdit(panel->node()); });
    connect(graphScene, &GraphScene::valuesRestored, this, [this](libsgraph::Node* node) {
        if (panel->node() == node)
            selectNode(node);
    });
    connect(graphScene, &GraphScene::messageShown, this,
            [this](const QString& text) { statusBar()->showMessage(text, 15000); });
    connect(graphScene, &GraphScene::runFromRequested, this, &MainWindow::runFrom);
}

bool MainWindow::confirmDiscard(const QString& title) {
    const auto answer =
        QMessageBox::question(this, title, tr("The graph has changes. Save them?"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Save)
        return graphFile().isEmpty() ? saveAs() : saveGraph(graphFile());
    return answer == QMessageBox::Discard;
}

void MainWindow::runFrom(libsgraph::Node* node) {
    if (runner || !current || current->indexOf(node) < 0)
        return;
    // What follows the node, then everything those nodes need (a merge downstream needs
    // its other inputs too); results upstream come from the cache when nothing changed.
    QSet<const libsgraph::Node*> part{node};
    auto grow = [this, &part](bool downstream) {
        for (bool grew = true; grew;) {
            grew = false;
            for (const libsgraph::Edge* edge : current->edgeList()) {
                const libsgraph::Node* from = downstream ? edge->source : edge->sink;
                const libsgraph::Node* to = downstream ? edge->sink : edge->source;
                if (part.contains(from) && !part.contains(to)) {
                    part.insert(to);
                    grew = true;
                }
            }
        }
    };
    grow(true);
    grow(false);
    QVector<int> held;
    for (int i = 0; i < current->nodes().size(); ++i)
        if (!part.contains(current->nodes()[i].node) && !current->nodes()[i].disabled) {
            current->setDisabled(i, true);
            held << i;
        }
    appendLog("info", tr("running from %1 (%2 of %3 nodes)")
                          .arg(current->nodes()[current->indexOf(node)].id)
                          .arg(part.size())
                          .arg(current->nodes().size()));
    runGraph();
    for (int i : qAsConst(held))
        current->setDisabled(i, false);
}

void MainWindow::showSettings() {
    SettingsDialog dialog(studioServices->services().settings, this);
    if (dialog.exec() == QDialog::Accepted)
        appendLog("info",
                  tr("cache directory: ") +
                      studioServices->services().settings.value("Cache/directory").toString());
}

void MainWindow::appendLog(const QString& kind, const QString& text) {
    const QString color = kind == "error" ? "#b00020" : kind == "warning" ? "#a05a00" : "#303030";
    QString html = text.toHtmlEscaped();
    html.replace('\n', "<br>");
    html.replace(' ', "&nbsp;");
    logView->appendHtml(QString("<span style=\"color:%1; font-family:monospace\">%2: %3</span>")
                            .arg(color, kind, html));
}

void MainWindow::setModified(bool on) {
    modified = on;
    updateTitle();
}

void MainWindow::updateTitle() {
    const QString name =
        graphFile().isEmpty() ? tr("untitled graph") : QFileInfo(graphFile()).fileName();
    setWindowTitle(QString("%1%2 - sgraph studio").arg(name, modified ? "*" : ""));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (runner) {
        runner->interrupt();
        event->ignore();
        return;
    }
    if (modified) {
        const auto answer =
            QMessageBox::question(this, tr("Close"), tr("The graph has changes. Save them?"),
                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel ||
            (answer == QMessageBox::Save &&
             !(graphFile().isEmpty() ? saveAs() : saveGraph(graphFile())))) {
            event->ignore();
            return;
        }
    }
    saveLayout();
    event->accept();
}

}  // namespace studio
