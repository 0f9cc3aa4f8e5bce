// sgraph: runs processing graphs of the node packages found in its plug-in directory,
// imports spectrometer text exports and inspects datasets.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <unistd.h>

#include "Graph.h"
#include "Import.h"
#include "Runner.h"
#include "Services.h"
#include "data/DataFile.h"
#include "libsgraph/Registry.h"
#include "libsgraph/Toolkit.h"

namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}
QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

const char* kUsage =
    "usage:\n"
    "  sgraph run GRAPH [--project DIR] [--cache DIR] [--plugins DIR] [--quiet]\n"
    "  sgraph nodes [--plugins DIR]\n"
    "  sgraph describe CLASS [--plugins DIR]\n"
    "  sgraph info DATASET\n"
    "  sgraph import FILE... -o OUT.qvi [--meta CSV] [--skip N]\n";

// Command-line options shared by the commands; positional arguments are kept in order.
struct Options {
    QStringList positional;
    QString project, cache, plugins, output, meta;
    int skip = -1;
    bool quiet = false;
};

bool parse(const QStringList& args, Options& options) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto next = [&](QString& target) {
            if (i + 1 >= args.size())
                return false;
            target = args[++i];
            return true;
        };
        if (a == "--project") {
            if (!next(options.project))
                return false;
        } else if (a == "--cache") {
            if (!next(options.cache))
                return false;
        } else if (a == "--plugins") {
            if (!next(options.plugins))
                return false;
        } else if (a == "-o" || a == "--output") {
            if (!next(options.output))
                return false;
        } else if (a == "--meta") {
            if (!next(options.meta))
                return false;
        } else if (a == "--skip") {
            QString value;
            bool ok = false;
            if (!next(value) || (options.skip = value.toInt(&ok), !ok) || options.skip < 0)
                return false;
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else if (a.startsWith("--")) {
            return false;
        } else {
            options.positional << a;
        }
    }
    return true;
}

QString installRoot() {
    return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
}

// Loads every plug-in of `directory` whose IID is "quorlin.toolkit" and registers its
// nodes. Returns the number of toolkits loaded.
int loadToolkits(const QString& directory) {
    int loaded = 0;
    const QDir dir(directory);
    for (const QFileInfo& file : dir.entryInfoList({"*.so"}, QDir::Files, QDir::Name)) {
        QPluginLoader loader(file.absoluteFilePath());
        if (loader.metaData().value("IID").toString() != QLatin1String("quorlin.toolkit"))
            continue;
        auto* toolkit = qobject_cast<Toolkit*>(loader.instance());
        if (!toolkit) {
            err() << "sgraph: can not load " << file.absoluteFilePath() << ": "
                  << loader.errorString() << "\n";
            continue;
        }
        // The registration log is for diagnostics; keep the command output clean.
        const int saved = dup(STDERR_FILENO);
        if (qEnvironmentVariableIsEmpty("SGRAPH_VERBOSE")) {
            FILE* null = fopen("/dev/null", "w");
            if (null) {
                fflush(stderr);
                dup2(fileno(null), STDERR_FILENO);
                fclose(null);
            }
        }
        toolkit->registerNodes();
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        toolkit->setAvailable(true);
        ++loaded;
    }
    return loaded;
}

bool loadPlugins(const Options& options) {
    const QString directory = options.plugins.isEmpty() ? installRoot() + "/" SGRAPH_PLUGIN_SUBDIR
                                                        : QDir(options.plugins).absolutePath();
    if (loadToolkits(directory) == 0) {
        err() << "sgraph: no node package found in " << directory << "\n";
        return false;
    }
    return true;
}

// Line databases are opened by names relative to the working directory ("../nist.sqlite"):
// work from a folder whose parent holds the installed databases.
void enterDatabaseFolder() {
    const QString folder = installRoot() + "/share/sgraph/work";
    QDir().mkpath(folder);
    if (!QDir::setCurrent(folder))
        QDir::setCurrent(QDir::tempPath());
}

int commandNodes() {
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    for (int i = 0; i < registry.count(); ++i) {
        const libsgraph::FactoryInfo info = registry.at(i);
        out() << info.className << "\t" << info.category << "\t" << info.displayName << "\t"
              << info.description << "\n";
    }
    return 0;
}

QJsonObject portInfo(const QVariantMap& info) {
    return QJsonObject::fromVariantMap(info);
}

int commandDescribe(const QString& className) {
    const libsgraph::FactoryInfo* info = libsgraph::AbstractMetaNode::instance().find(className);
    if (!info) {
        err() << "sgraph: unknown node class '" << className << "'\n";
        return 1;
    }
    std::unique_ptr<libsgraph::Node> node(info->factory->create());
    QJsonArray blocks;
    for (const libsgraph::NodeBlock& block : node->configuration()) {
        QJsonArray parameters;
        for (const QVariantMap& p : block.parameters)
            parameters.append(QJsonObject::fromVariantMap(p));
        blocks.append(QJsonObject{{"inputs", QJsonArray::fromStringList(block.inputs.toList())},
                                  {"inputInfo", portInfo(block.inputInfo)},
                                  {"outputs", QJsonArray::fromStringList(block.outputs.toList())},
                                  {"outputInfo", portInfo(block.outputInfo)},
                                  {"parameters", parameters}});
    }
    out() << QJsonDocument(QJsonObject{{"class", className},
                                       {"category", info->category},
                                       {"displayName", info->displayName},
                                       {"description", info->description},
                                       {"configuration", blocks}})
                 .toJson(QJsonDocument::Indented);
    return 0;
}

int commandInfo(const QString& path) {
    Matrix dataset;
    try {
        dataset = DataFile::open(path, DataFile::Read);
    } catch (const std::exception& e) {
        err() << "sgraph: " << path << ": " << e.what() << "\n";
        return 1;
    }
    out() << "dataset:      " << dataset->metaFileName() << "\n";
    out() << "spectra:      " << dataset->samples() << "\n";
    out() << "wavelengths:  " << dataset->wavelengths() << "\n";
    if (dataset->wavelengths() > 0) {
        try {
            const float* axis = dataset->calibration();
            if (axis) {
                float low = axis[0], high = axis[0];
                for (quint64 i = 0; i < dataset->wavelengths(); ++i) {
                    low = std::min(low, axis[i]);
                    high = std::max(high, axis[i]);
                }
                out() << "calibration:  " << low << " .. " << high << " nm\n";
            }
        } catch (...) {
        }
    }
    QVariantMap global = dataset->metadata();
    global.remove("samples");
    global.remove("wavelengths");
    out() << "metadata:     "
          << QJsonDocument(QJsonObject::fromVariantMap(global)).toJson(QJsonDocument::Compact)
          << "\n";
    out() << "columns:      " << dataset->table()->columns().join(", ") << "\n";
    const quint64 expected = (dataset->samples() + 1) * dataset->wavelengths() * 4;
    out() << "files:        " << QFileInfo(dataset->metaFileName()).size() << " B metadata, "
          << dataset->dataFileSize() << " B data";
    if (dataset->dataFileSize() < expected)
        out() << " (short: " << expected << " B expected)";
    out() << "\n";
    return dataset->dataFileSize() < expected ? 1 : 0;
}

int commandImport(const Options& options) {
    host::ImportOptions import;
    import.files = options.positional.mid(1);
    import.output = options.output;
    import.metaCsv = options.meta;
    import.skip = options.skip;
    try {
        for (const QString& warning : host::importSpectra(import))
            err() << "sgraph: warning: " << warning << "\n";
    } catch (const std::exception& e) {
        err() << "sgraph: import: " << e.what() << "\n";
        return 1;
    }
    Matrix result = DataFile::open(
        options.output.endsWith(".qvi") ? options.output : options.output + ".qvi", DataFile::Read);
    out() << "imported " << result->samples() << " spectra of " << result->wavelengths()
          << " wavelengths into " << result->metaFileName() << "\n";
    return 0;
}

int interruptPipe[2] = {-1, -1};
void onInterrupt(int) {
    const char byte = 1;
    if (write(interruptPipe[1], &byte, 1) < 0)
        _exit(130);
}

int commandRun(const Options& options) {
    const QString graphFile = QFileInfo(options.positional.value(1)).absoluteFilePath();
    const QString project = options.project.isEmpty() ? QFileInfo(graphFile).absolutePath()
                                                      : QDir(options.project).absolutePath();
    const QString cache = options.cache.isEmpty() ? QString() : QDir(options.cache).absolutePath();
    enterDatabaseFolder();
    host::ServiceSet services(project, cache);
    std::unique_ptr<host::Graph> graph;
    try {
        graph = std::make_unique<host::Graph>(graphFile, &services.container);
    } catch (const host::GraphError& e) {
        err() << "sgraph: " << e.what() << "\n";
        return 2;
    }
    host::Runner runner(*graph, services.cache.get(), options.quiet);
    if (pipe(interruptPipe) == 0) {
        auto* notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, &runner);
        QObject::connect(notifier, &QSocketNotifier::activated, &runner, [&runner] {
            char byte;
            if (read(interruptPipe[0], &byte, 1) > 0)
                runner.interrupt();
        });
        std::signal(SIGINT, onInterrupt);
    }
    const int status = runner.run();
    std::signal(SIGINT, SIG_DFL);
    if (!options.quiet)
        err() << runner.summary();
    err().flush();
    return status;
}

}  // namespace

// Qt's note about a missing runtime folder is noise for a command-line tool.
QtMessageHandler previousHandler = nullptr;
void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith("QStandardPaths: XDG_RUNTIME_DIR"))
        return;
    if (type == QtDebugMsg && qEnvironmentVariableIsEmpty("SGRAPH_VERBOSE"))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

int main(int argc, char** argv) {
    previousHandler = qInstallMessageHandler(filterMessages);
    // Nodes may build widgets (charts); without a display they render offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("sgraph");
    Options options;
    if (!parse(app.arguments().mid(1), options) || options.positional.isEmpty()) {
        err() << kUsage;
        return 2;
    }
    const QString command = options.positional.first();
    if (command == "info" && options.positional.size() == 2)
        return commandInfo(options.positional[1]);
    if (command == "import" && options.positional.size() >= 2)
        return commandImport(options);
    if (command == "nodes" && options.positional.size() == 1)
        return loadPlugins(options) ? commandNodes() : 1;
    if (command == "describe" && options.positional.size() == 2)
        return loadPlugins(options) ? commandDescribe(options.positional[1]) : 1;
    if (command == "run" && options.positional.size() == 2)
        return loadPlugins(options) ? commandRun(options) : 1;
    err() << kUsage;
    return 2;
}
