// Not a test: writes the studio pictures of the README from the example project.
//   studio_screenshots OUTDIR PROJECT   (run under a display: scripts/studio-screenshots)
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "Graph.h"
#include "GraphScene.h"
#include "MainWindow.h"
#include "ParameterPanel.h"
#include "Plugins.h"
#include "ProjectBrowser.h"
#include "RangeSelectorDialog.h"
#include "charts/ChartXY.h"
#include "charts/PaintingSurfaceContainer.h"
#include "data/DataFile.h"
#include "libsgraph/Node.h"
#include "widgets/DatasetEditor.h"

namespace {

QTextStream err(stderr);

void settle(int ms = 400) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget* widget, const QString& file) {
    settle();
    const bool ok = widget->grab().save(file);
    err << (ok ? "wrote " : "can not write ") << file << "\n";
    return ok;
}

studio::NodeItem* item(studio::MainWindow& window, const QString& id) {
    for (studio::NodeItem* node : window.scene()->nodes())
        if (node->id() == id)
            return node;
    return nullptr;
}

// Presses a node's button in the parameter panel and saves the dialog it opens.
bool saveDialogOfButton(studio::MainWindow& window, const QString& id, const QString& key,
                        const QString& file) {
    studio::NodeItem* node = item(window, id);
    if (!node)
        return false;
    window.scene()->clearSelection();
    node->setSelected(true);
    auto* button = qobject_cast<QPushButton*>(window.parameters()->editor(key));
    if (!button)
        return false;
    bool saved = false;
    QTimer::singleShot(800, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->resize(1100, 520);
            saved = save(dialog, file);
            dialog->close();
        }
    });
    button->click();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("sgraph-screenshots");
    if (argc != 3) {
        err << "usage: studio_screenshots OUTDIR PROJECT\n";
        return 2;
    }
    const QString out = QDir(argv[1]).absolutePath();
    const QString project = QDir(argv[2]).absolutePath();
    QDir().mkpath(out);
    if (host::loadToolkits(host::pluginDirectory()) == 0)
        return 1;
    host::findLineDatabases();
    QTemporaryDir cache;
    int failures = 0;

    studio::MainWindow window(project, cache.path());
    window.resize(1600, 960);
    window.show();
    if (!window.openGraph(project + "/uv-plots.json", false))
        return 1;
    QPointer<QWidget> plotWindow;
    if (studio::NodeItem* plot = item(window, "plot"))
        QObject::connect(plot->node(), &libsgraph::Node::show,
                         [&plotWindow](QWidget* shown) { plotWindow = shown; });
    if (window.runGraph() != 0)
        ++failures;
    settle(800);
    // The line plot window the plot node asked for.
    if (plotWindow) {
        plotWindow->resize(1200, 700);
        failures += !save(plotWindow, out + "/studio-line-plot.png");
    } else {
        ++failures;
    }
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &window && top->isVisible())
            top->close();
    window.activateWindow();
    if (studio::NodeItem* peaks = item(window, "peaks")) {
        peaks->setSelected(true);
        window.view()->fitInView(window.scene()->itemsBoundingRect().adjusted(-30, -30, 30, 30),
                                 Qt::KeepAspectRatio);
    }
    failures += !save(&window, out + "/studio-main.png");
    failures += !save(window.parameters()->parentWidget(), out + "/studio-parameters.png");

    // The rule editor of the split node.
    if (window.openGraph(project + "/uv-rules.json", false))
        failures += !saveDialogOfButton(window, "split", "btn", out + "/studio-rule-editor.png");

    // The range selector on a steel spectrum with two intervals around the Fe II lines.
    {
        Matrix steel = DataFile::open(project + "/raw/steel_uv.qvi", DataFile::Read);
        studio::RangeSelectorDialog dialog(
            steel, Ranges{Range(255.0, 262.0, "peak"), Range(263.0, 270.0, "background")},
            peakBackgroundName);
        dialog.resize(1200, 600);
        dialog.show();
        settle();
        failures += !save(&dialog, out + "/studio-range-selector.png");
    }

    // The metadata editor opened from the project browser.
    if (DatasetEditor* editor = window.projectBrowser()->openEditor("raw/steel_uv.qvi")) {
        editor->resize(1100, 650);
        editor->tabs()->setCurrentIndex(1);
        failures += !save(editor, out + "/studio-metadata-editor.png");
        editor->tabs()->setCurrentIndex(3);
        editor->multiplierField()->setValue(1.0005);
        failures += !save(editor, out + "/studio-recalibration.png");
        editor->close();
    } else {
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
