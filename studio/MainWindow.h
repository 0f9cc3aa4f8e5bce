#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "core/Services.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;

namespace host {
class Graph;
class Runner;
struct ServiceSet;
}  // namespace host
namespace libsgraph {
class Node;
}

namespace studio {

class GraphScene;
class GraphView;
class ParameterPanel;
class ProjectBrowserWidget;
class StudioServices;

// The studio's window: the node palette, the graph canvas, the parameter panel of the
// selected node and the log. Graphs are the files of `sgraph run`, loaded, wired, checked
// and run by the same code (host::Graph, host::Runner).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `project`: the folder dataset names are relative to; `cache`: the cache folder
    // for this session (empty: the setting "Cache/directory").
    MainWindow(const QString& project, const QString& cache, QWidget* parent = nullptr);
    ~MainWindow() override;

    host::Graph* graph() const { return current.get(); }
    GraphScene* scene() const { return graphScene; }
    GraphView* view() const { return graphView; }
    ParameterPanel* parameters() const { return panel; }
    QTreeWidget* palette() const { return nodePalette; }
    QPlainTextEdit* log() const { return logView; }
    StudioServices* services() const { return studioServices.get(); }
    ProjectBrowserWidget* projectBrowser() const { return browser; }
    QString projectFolder() const;
    QString graphFile() const;
    bool isModified() const { return modified; }
    // The last run's summary table (as `sgraph run` prints it), empty before a run.
    QString lastSummary() const { return summary; }
    bool isRunning() const { return runner != nullptr; }

    // Graph files opened or saved, the latest first (setting "recentFiles").
    QStringList recentFiles() const;
    // The organisation and application of the studio's own settings (window layout,
    // recent files): ~/.config/sgraph/studio.conf, beside nothing of the user's.
    static constexpr const char* settingsOrganisation = "sgraph";
    static constexpr const char* settingsApplication = "studio";
    static constexpr int maxRecentFiles = 8;

public slots:
    // Fits the whole graph into the view (never below a scale at which node texts are
    // still legible); the view keeps fitting on resize until the user zooms.
    void fitGraph();
    void zoomBy(double factor);
    void newGraph();
    // Loads a graph file; a graph that cannot be loaded is reported (log and message box
    // when `interactive`) and the current graph stays. Returns whether it was loaded.
    bool openGraph(const QString& file, bool interactive = true);
    bool saveGraph(const QString& file);
    // Runs the graph until every node is done, failed or stopped; returns the status of
    // `sgraph run` (0, 1 or 130).
    int runGraph();
    void stopGraph();
    void selectNode(libsgraph::Node* node);
    void appendLog(const QString& kind, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPalette();
    void buildActions();
    void showGraph();
    void watchNode(libsgraph::Node* node);
    void watchNodeMessages(libsgraph::Node* node);
    void setModified(bool on);
    void updateTitle();
    bool saveAs();
    void open();
    void toggleDisabled();
    void showSettings();
    // The Edit menu (undo, redo, clipboard, select all, delete) and the canvas signals of
    // the editing commands.
    void createEditMenu();
    // Asks before the changes of the graph are dropped: save, discard or cancel; returns
    // whether to go on.
    bool confirmDiscard(const QString& title);
    // Runs `node`, what it needs and what follows it; the rest of the graph waits.
    void runFrom(libsgraph::Node* node);
    void buildViewMenu();
    void applyMinimumSizes();
    void buildRecentMenu(QMenu* file);
    void updateRecentMenu();
    void rememberRecent(const QString& file);
    void openRecent(const QString& file);
    void restoreLayout();
    void saveLayout();

    std::unique_ptr<StudioServices> studioServices;
    std::unique_ptr<host::Graph> current;
    GraphScene* graphScene = nullptr;
    GraphView* graphView = nullptr;
    ParameterPanel* panel = nullptr;
    QTreeWidget* nodePalette = nullptr;
    QPlainTextEdit* logView = nullptr;
    ProjectBrowserWidget* browser = nullptr;
    QAction* runAction = nullptr;
    QAction* stopAction = nullptr;
    QAction* disableAction = nullptr;
    host::Runner* runner = nullptr;
    bool modified = false;
    QString summary;
    QMenu* recentMenu = nullptr;
    bool followsFit = true;
};

}  // namespace studio
