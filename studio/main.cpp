// sgraph-studio: the desktop host. Builds, runs and saves the graph files of `sgraph run`
// and opens the package's editors (`sgraph studio` starts it).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "MainWindow.h"
#include "Plugins.h"
#include "WebEngineSetup.h"

int main(int argc, char** argv) {
    // The formula editor's web engine shares GL contexts and reads its sandbox switch
    // once: both must precede the app.
    studio::prepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("sgraph");
    QCommandLineParser parser;
    parser.setApplicationDescription("sgraph studio: build, run and save processing graphs.");
    parser.addHelpOption();
    parser.addPositionalArgument("GRAPH", "A graph file to open (JSON).", "[GRAPH]");
    const QCommandLineOption project(
        "project",
        "Project folder that dataset names are relative to (default: the graph "
        "file's folder, else the current folder).",
        "DIR");
    const QCommandLineOption cache("cache", "Cache folder for node results for this session.",
                                   "DIR");
    const QCommandLineOption plugins("plugins", "Load node packages from DIR.", "DIR");
    parser.addOptions({project, cache, plugins});
    parser.process(app);
    QTextStream err(stderr);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        err << "sgraph studio: give one graph file only.\n";
        return 2;
    }
    // Paths of the command line are taken before the working folder changes.
    const QString graph =
        positional.isEmpty() ? QString() : QFileInfo(positional.first()).absoluteFilePath();
    const QString projectFolder = parser.isSet(project) ? QDir(parser.value(project)).absolutePath()
                                  : graph.isEmpty()     ? QDir::currentPath()
                                                        : QFileInfo(graph).absolutePath();
    const QString cacheFolder =
        parser.isSet(cache) ? QDir(parser.value(cache)).absolutePath() : QString();
    const QString pluginFolder = parser.isSet(plugins) ? QDir(parser.value(plugins)).absolutePath()
                                                       : host::pluginDirectory();
    if (host::loadToolkits(pluginFolder) == 0) {
        err << "sgraph studio: no node package found in " << pluginFolder << "\n";
        return 1;
    }
    host::findLineDatabases();
    studio::MainWindow window(projectFolder, cacheFolder);
    if (!graph.isEmpty())
        window.openGraph(graph, false);
    window.show();
    return app.exec();
}
