// Not a test by itself: starts the studio's window as `sgraph studio` does (its main's
// web-engine set-up first), opens the formula editor through the parameter panel's button
// and closes it once shown. StudioTest runs it in a process of its own, since a web engine
// that refuses to start ends the whole process. Prints the window's log; exit status 0
// when the editor was shown.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "GraphScene.h"
#include "MainWindow.h"
#include "ParameterPanel.h"
#include "Plugins.h"
#include "WebEngineSetup.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: studio_editor_start GRAPH CACHE\n");
        return 2;
    }
    studio::prepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (host::loadToolkits(SGRAPH_BUILD_DIR "/" SGRAPH_PLUGIN_SUBDIR) == 0)
        return 2;
    host::findLineDatabases();
    const QString graph = QString::fromLocal8Bit(argv[1]);
    studio::MainWindow window(QFileInfo(graph).absolutePath(), QString::fromLocal8Bit(argv[2]));
    window.show();
    if (!window.openGraph(graph, false))
        return 2;
    studio::NodeItem* formula = nullptr;
    for (studio::NodeItem* item : window.scene()->nodes())
        if (item->id() == "formula")
            formula = item;
    if (!formula)
        return 2;
    formula->setSelected(true);
    auto* button = qobject_cast<QPushButton*>(window.parameters()->editor("editor"));
    if (!button)
        return 2;
    bool shown = false;
    // The editor runs its own event loop: close it a moment after it is up.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        shown = true;
        QTimer::singleShot(1500, dialog, &QDialog::reject);
    });
    poll.start(20);
    QTimer::singleShot(60000, &app, [] { std::_Exit(3); });  // never hang the test
    button->click();
    std::printf("%s\n", qPrintable(window.log()->toPlainText()));
    std::printf(shown ? "editor shown\n" : "editor not shown\n");
    std::fflush(stdout);
    // Without the question about unsaved changes.
    std::_Exit(shown ? 0 : 1);
}
