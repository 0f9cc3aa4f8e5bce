// sgraph: runs processing graphs of the node packages found in its plug-in directory,
// imports spectrometer text exports and inspects datasets.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "Graph.h"
#include "Import.h"
#include "NodeReference.h"
#include "Plugins.h"
#include "Runner.h"
#include "Services.h"
#include "common/CommonNode.h"
#include "Shards.h"
#include "data/DataFile.h"
#include "data/WavelengthMedium.h"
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

// Options shared by the commands; positional arguments are kept in order.
struct Options {
    QStringList positional;
    QString project, cache, plugins, output, meta, format, medium;
    int skip = -1;
    int threads = -1;  // -1: not given
    host::Layout layout = host::Layout::Detect;
    bool quiet = false;
    bool force = false;
    bool sort = false;
    bool check = false;
    bool all = false;
    QString shard;  // run: "I/N"
    int shards = 0;
    QString partition;
    int cpus = 0;
    bool dryRun = false;
};

struct Command {
    const char* name;
    const char* synopsis;  // after "sgraph NAME"
    const char* summary;
    // Adds the command's options and arguments.
    void (*setup)(QCommandLineParser& parser);
};

const QCommandLineOption pluginsOption(
    "plugins", "Load node packages from DIR instead of the installed plug-in folder.", "DIR");
const QCommandLineOption projectOption(
    "project",
    "Project folder that dataset names are relative to (default: the graph file's "
    "folder).",
    "DIR");
const QCommandLineOption cacheOption(
    "cache",
    "Cache folder for node results (default: the setting Cache/directory, else the "
    "system's temporary folder).",
    "DIR");
const QCommandLineOption quietOption({"q", "quiet"},
                                     "Print only the nodes' messages: no progress, no summary.");
const QCommandLineOption checkOption(
    "check",
    "Load and check the graph (parameters, datasets, connections), then stop without "
    "running it.");
const QCommandLineOption threadsOption(
    "threads",
    "Threads per node for spectrum-by-spectrum work (default: the setting "
    "Processing/threads, else one per core).",
    "N");
const QCommandLineOption allOption("all", "Describe every registered node.");
const QCommandLineOption formatOption("format", "Output format: json (default) or markdown.",
                                      "FORMAT", "json");
const QCommandLineOption outputOption({"o", "output"}, "The dataset to write (.qvi).", "OUT");
const QCommandLineOption metaOption(
    "meta", "Join a metadata table: by file name, or row by row for the .csv of an export.", "CSV");
const QCommandLineOption skipOption("skip", "Skip N lines at the top of every file.", "N");
const QCommandLineOption layoutOption(
    "layout",
    "Where the wavelengths are: 'columns' (the first column, one spectrum per further "
    "column) or 'rows' (the first row, one spectrum per further row). Needed when the "
    "files do not tell.",
    "LAYOUT");
const QCommandLineOption mediumOption(
    "medium",
    "The medium of the files' wavelengths: 'air' or 'vacuum' (spectrometers in vacuum or "
    "outside the atmosphere, such as the Mars rover instruments). Not given: air.",
    "MEDIUM");
const QCommandLineOption sortOption(
    "sort",
    "Sort a wavelength axis that is not ascending (echelle orders), averaging the samples of "
    "equal wavelengths; a warning says how many.");
const QCommandLineOption shardOption(
    "shard",
    "Run only the I-th of N shards: the nodes that work spectrum by spectrum, on the I-th of N "
    "contiguous ranges of the spectra of every input; sgraph gather joins the shards.",
    "I/N");
const QCommandLineOption shardsOption("shards", "The number of shards.", "N");
const QCommandLineOption partitionOption("partition", "The Slurm partition of the jobs.", "P");
const QCommandLineOption cpusOption("cpus", "CPUs per shard job (Slurm --cpus-per-task).", "C");
const QCommandLineOption dryRunOption("dry-run", "Print the job scripts; submit nothing.");
const QCommandLineOption forceOption(
    "force",
    "Replace an existing dataset (atomically: the old one stays until the new one "
    "is complete).");

const Command commands[] = {
    {"run", "GRAPH [options]", "Run a graph file: check it, then compute every node.",
     [](QCommandLineParser& p) {
         p.addPositionalArgument("GRAPH", "The graph file (JSON).");
         p.addOptions({projectOption, cacheOption, pluginsOption, quietOption, checkOption,
                       threadsOption, shardOption});
     }},
    {"gather", "GRAPH --shards N [options]",
     "Join the results of the N shards of a graph (sgraph run --shard) in order and run the "
     "rest of the graph on them: the result of the whole run.",
     [](QCommandLineParser& p) {
         p.addPositionalArgument("GRAPH", "The graph file (JSON).");
         p.addOptions({shardsOption, projectOption, cacheOption, pluginsOption, quietOption});
     }},
    {"submit", "GRAPH --shards N [--partition P] [--cpus C] [--dry-run] [options]",
     "Run a graph on a Slurm cluster: a job array of N shard runs and a gather job after it.",
     [](QCommandLineParser& p) {
         p.addPositionalArgument("GRAPH", "The graph file (JSON).");
         p.addOptions({shardsOption, partitionOption, cpusOption, dryRunOption, projectOption,
                       cacheOption, pluginsOption});
     }},
    {"status", "GRAPH [options]", "Show how far the shards of a graph and their gather are.",
     [](QCommandLineParser& p) {
         p.addPositionalArgument("GRAPH", "The graph file (JSON).");
         p.addOptions({projectOption});
     }},
    {"nodes", "[options]",
     "List the registered node types: class, category, name, description, plug-in.",
     [](QCommandLineParser& p) { p.addOption(pluginsOption); }},
    {"describe", "CLASS | --all [options]",
     "Describe node types: ports and parameters (JSON, or a Markdown reference).",
     [](QCommandLineParser& p) {
         p.addPositionalArgument("CLASS", "The node class, as sgraph nodes lists it.");
         p.addOptions({allOption, formatOption, pluginsOption});
     }},
    {"info", "DATASET", "Show a dataset's dimensions, calibration and metadata.",
     [](QCommandLineParser& p) { p.addPositionalArgument("DATASET", "The .qvi file."); }},
    {"studio", "[GRAPH] [options]",
     "Open the desktop studio: build, run and save graphs, edit datasets of the project.",
     [](QCommandLineParser& p) {
         p.addPositionalArgument("GRAPH", "A graph file to open (JSON).", "[GRAPH]");
         p.addOptions({projectOption, cacheOption, pluginsOption});
     }},
    {"import", "FILE... -o OUT.qvi [options]",
     "Import spectrometer text files (one wavelength column or row, then the spectra) as one "
     "dataset.",
     [](QCommandLineParser& p) {
         p.addPositionalArgument("FILE", "Text files with the same wavelength axis.", "FILE...");
         p.addOptions({outputOption, metaOption, skipOption, layoutOption, mediumOption, sortOption,
                       forceOption});
     }},
};

const Command* findCommand(const QString& name) {
    for (const Command& command : commands)
        if (name == QLatin1String(command.name))
            return &command;
    return nullptr;
}

QString generalHelp() {
    QString text =
        "Usage: sgraph COMMAND [options]\n\n"
        "Runs processing graphs of LIBS spectra, imports spectrometer text files and "
        "inspects datasets.\n\nCommands:\n";
    for (const Command& command : commands)
        text += QString("  %1 %2\n      %3\n")
                    .arg(command.name)
                    .arg(command.synopsis)
                    .arg(command.summary);
    text +=
        "\nOptions:\n  -h, --help     Show this help, or a command's help after its "
        "name.\n  -v, --version  Show the version.\n\n"
        "Exit status: 0 without errors, 1 when a node reported an error, stopped without a\n"
        "result or can never run, 2 for an invalid graph or command line, 130 after Ctrl-C.\n";
    return text;
}

QString commandHelp(const Command& command, const QCommandLineParser& parser) {
    // Qt's help text begins with a usage line naming the binary only.
    QString options = parser.helpText();
    const int firstBreak = options.indexOf("\n\n");
    options = firstBreak >= 0 ? options.mid(firstBreak + 2) : options;
    return QString("Usage: sgraph %1 %2\n\n%3\n\n%4")
        .arg(command.name)
        .arg(command.synopsis)
        .arg(command.summary)
        .arg(options);
}

// Reads the command line into `options`; on a mistake prints it and returns false.
bool parse(const Command& command, const QStringList& arguments, Options& options,
           bool* helpShown) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    command.setup(parser);
    const QString name = QString("sgraph ") + command.name;
    auto mistake = [&](const QString& text) {
        err() << name << ": " << text << "\nTry '" << name << " --help'.\n";
        return false;
    };
    if (!parser.parse(QStringList{name} + arguments))
        return mistake(parser.errorText());
    if (parser.isSet(help)) {
        out() << commandHelp(command, parser);
        *helpShown = true;
        return true;
    }
    options.positional = QStringList{command.name} + parser.positionalArguments();
    // Only options given are asked for: Qt warns about options a command does not have.
    auto given = [&](const QCommandLineOption& option) {
        for (const QString& name : option.names())
            if (parser.optionNames().contains(name))
                return true;
        return false;
    };
    auto value = [&](const QCommandLineOption& option) {
        return given(option) ? parser.value(option) : QString();
    };
    options.project = value(projectOption);
    options.cache = value(cacheOption);
    options.plugins = value(pluginsOption);
    options.output = value(outputOption);
    options.meta = value(metaOption);
    options.format = given(formatOption) ? parser.value(formatOption) : QString("json");
    options.quiet = given(quietOption);
    options.check = given(checkOption);
    options.all = given(allOption);
    if (given(threadsOption)) {
        bool ok = false;
        options.threads = parser.value(threadsOption).toInt(&ok);
        if (!ok || options.threads < 1 || options.threads > CommonNode::maxThreads)
            return mistake(QString("--threads takes a number of threads from 1 to %1, not '%2'")
                               .arg(CommonNode::maxThreads)
                               .arg(parser.value(threadsOption)));
    }
    if (given(skipOption)) {
        bool ok = false;
        options.skip = parser.value(skipOption).toInt(&ok);
        if (!ok || options.skip < 0)
            return mistake("--skip takes a number of lines (0 or more), not '" +
                           parser.value(skipOption) + "'");
    }
    options.force = given(forceOption);
    options.sort = given(sortOption);
    options.shard = value(shardOption);
    options.partition = value(partitionOption);
    options.dryRun = given(dryRunOption);
    const auto positive = [&](const QCommandLineOption& option, int* out) {
        if (!given(option))
            return true;
        bool ok = false;
        *out = parser.value(option).toInt(&ok);
        if (ok && *out >= 1 && *out <= 100000)
            return true;
        mistake("--" + option.names().first() + " takes a number from 1 to 100000, not '" +
                parser.value(option) + "'");
        return false;
    };
    if (!positive(shardsOption, &options.shards) || !positive(cpusOption, &options.cpus))
        return false;
    if (given(layoutOption)) {
        const QString layout = parser.value(layoutOption);
        if (layout == "columns")
            options.layout = host::Layout::Columns;
        else if (layout == "rows")
            options.layout = host::Layout::Rows;
        else
            return mistake("--layout is columns or rows, not '" + layout + "'");
    }
    if (given(mediumOption)) {
        options.medium = parser.value(mediumOption);
        if (options.medium != "air" && options.medium != "vacuum")
            return mistake("--medium is air or vacuum, not '" + options.medium + "'");
    }
    const int count = options.positional.size() - 1;
    const QString commandName = command.name;
    if ((commandName == "run" || commandName == "gather" || commandName == "submit" ||
         commandName == "status") &&
        count != 1)
        return mistake(count == 0 ? "which graph file? Give one." : "give one graph file only.");
    if ((commandName == "gather" || commandName == "submit") && options.shards == 0)
        return mistake("how many shards? Give --shards N.");
    if (commandName == "run" && given(shardOption)) {
        host::ShardPart part;
        QString problem;
        if (!host::parseShard(options.shard, &part, &problem))
            return mistake(problem);
        if (options.check)
            return mistake("--check and --shard do not go together.");
    }
    if (commandName == "nodes" && count != 0)
        return mistake("takes no arguments.");
    if (commandName == "describe") {
        if (options.all == (count == 1) || count > 1)
            return mistake("give one node class, or --all.");
        if (options.format != "json" && options.format != "markdown")
            return mistake("--format is json or markdown, not '" + options.format + "'.");
    }
    if (commandName == "studio" && count > 1)
        return mistake("give one graph file only.");
    if (commandName == "info" && count != 1)
        return mistake("give one dataset (.qvi).");
    if (commandName == "import") {
        if (count < 1)
            return mistake("which files? Give at least one.");
        if (options.output.isEmpty())
            return mistake("where to? Give the dataset to write with -o OUT.qvi.");
    }
    return true;
}

bool loadPlugins(const Options& options) {
    const QString directory =
        options.plugins.isEmpty() ? host::pluginDirectory() : QDir(options.plugins).absolutePath();
    if (host::loadToolkits(directory) == 0) {
        err() << "sgraph: no node package found in " << directory << "\n";
        return false;
    }
    return true;
}

int commandNodes() {
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    for (int i = 0; i < registry.count(); ++i) {
        const libsgraph::FactoryInfo info = registry.at(i);
        out() << info.className << "\t" << info.category << "\t" << info.displayName << "\t"
              << info.description << "\t" << (info.toolkit ? info.toolkit->name() : QString())
              << "\n";
    }
    return 0;
}

int commandDescribe(const Options& options) {
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    if (options.all && options.format == "markdown") {
        out() << host::nodeReferenceMarkdown();
        return 0;
    }
    if (options.all) {
        QJsonArray all;
        for (int i = 0; i < registry.count(); ++i)
            all.append(host::describeNode(registry.at(i)));
        out() << QJsonDocument(all).toJson(QJsonDocument::Indented);
        return 0;
    }
    const QString className = options.positional.value(1);
    const libsgraph::FactoryInfo* info = registry.find(className);
    if (!info) {
        err() << "sgraph: unknown node class '" << className << "' (sgraph nodes lists them)\n";
        return 1;
    }
    if (options.format == "markdown") {
        // The section of the reference that belongs to this class.
        const QString reference = host::nodeReferenceMarkdown();
        const int start = reference.indexOf("\n## " + className + "\n");
        const int end = reference.indexOf("\n## ", start + 1);
        out() << reference.mid(start + 1, end < 0 ? -1 : end - start);
        return 0;
    }
    out() << QJsonDocument(host::describeNode(*info)).toJson(QJsonDocument::Indented);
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
    int status = 0;
    try {
        const kernels::WavelengthMedium medium =
            wavelengthMedium::ofDataset(dataset->metadata(), dataset->metaFileName());
        out() << "medium:       " << wavelengthMedium::text(medium)
              << (dataset->metadata().contains(wavelengthMedium::key) ? "" : " (not set)") << "\n";
    } catch (const std::exception& e) {
        out() << "medium:       ?\n";
        err() << "sgraph: " << e.what() << "\n";
        status = 1;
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
    return dataset->dataFileSize() < expected ? 1 : status;
}

int commandImport(const Options& options) {
    host::ImportOptions import;
    import.files = options.positional.mid(1);
    import.output = options.output;
    import.metaCsv = options.meta;
    import.skip = options.skip;
    import.layout = options.layout;
    import.force = options.force;
    import.medium = options.medium;
    import.sort = options.sort;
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

bool offscreenChosenHere = false;

// The studio is a binary of its own beside this one (so that the command line does not
// link the desktop GUI); it replaces this process.
int commandStudio(const Options& options) {
    // The off-screen platform chosen for nodes' charts would hide the studio's window.
    if (offscreenChosenHere) {
        err() << "sgraph studio: no display (DISPLAY is not set); the studio needs a desktop "
                 "session, or xvfb-run\n";
        return 2;
    }
    const QString binary = QCoreApplication::applicationDirPath() + "/sgraph-studio";
    QStringList arguments{binary};
    arguments += options.positional.mid(1);
    if (!options.project.isEmpty())
        arguments << "--project" << options.project;
    if (!options.cache.isEmpty())
        arguments << "--cache" << options.cache;
    if (!options.plugins.isEmpty())
        arguments << "--plugins" << options.plugins;
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    err() << "sgraph: can not start " << binary << ": " << strerror(errno) << "\n";
    return 1;
}

int interruptPipe[2] = {-1, -1};
void onInterrupt(int) {
    const char byte = 1;
    if (write(interruptPipe[1], &byte, 1) < 0)
        _exit(130);
}

// Runs a loaded graph: Ctrl-C stops it; the summary follows unless quiet.
int runLoaded(host::Graph& graph, host::ServiceSet& services, bool quiet) {
    for (const QString& warning : graph.warnings())
        err() << "sgraph: " << warning << "\n";
    for (const QString& problem : graph.cannotRun())
        err() << "sgraph: " << problem << "\n";
    err().flush();
    host::Runner runner(graph, services.cache.get(), quiet);
    if (interruptPipe[0] >= 0 || pipe(interruptPipe) == 0) {
        auto* notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, &runner);
        QObject::connect(notifier, &QSocketNotifier::activated, &runner, [&runner] {
            char byte;
            if (read(interruptPipe[0], &byte, 1) > 0)
                runner.interrupt();
        });
        std::signal(SIGINT, onInterrupt);
    }
    int status = runner.run();
    std::signal(SIGINT, SIG_DFL);
    // The nodes that could never run were named before the run; they still fail it.
    if (status == 0 && !graph.cannotRun().isEmpty())
        status = 1;
    if (!quiet)
        err() << runner.summary();
    err().flush();
    return status;
}

host::ShardOptions shardOptions(const Options& options) {
    host::ShardOptions shard;
    shard.graphFile = QFileInfo(options.positional.value(1)).absoluteFilePath();
    shard.project = options.project.isEmpty() ? QFileInfo(shard.graphFile).absolutePath()
                                              : QDir(options.project).absolutePath();
    shard.cache = options.cache.isEmpty() ? QString() : QDir(options.cache).absolutePath();
    shard.quiet = options.quiet;
    return shard;
}

// run --shard, gather, submit and status.
int commandShards(const QString& name, const Options& options) {
    const host::ShardOptions shard = shardOptions(options);
    host::findLineDatabases();
    const auto run = [&options](host::Graph& graph, host::ServiceSet& services) {
        // A Slurm task uses the CPUs it was given, unless --threads says otherwise.
        const int threads = options.threads > 0 ? options.threads : host::slurmCpus();
        if (threads > 0)
            services.settings.overrideForRun(CommonNode::threadsSetting, threads);
        return runLoaded(graph, services, options.quiet);
    };
    try {
        if (name == "run") {
            host::ShardPart part;
            QString unused;
            host::parseShard(options.shard, &part, &unused);
            return host::runShard(shard, part, run);
        }
        if (name == "gather")
            return host::gatherShards(shard, options.shards, run);
        if (name == "status")
            return host::shardStatus(shard, out());
        host::SubmitOptions submit;
        submit.shards = options.shards;
        submit.partition = options.partition;
        submit.cpus = options.cpus;
        submit.dryRun = options.dryRun;
        submit.sgraph = QCoreApplication::applicationFilePath();
        const int status = host::submitShards(shard, submit, out());
        out().flush();
        return status;
    } catch (const host::GraphError& e) {
        err() << "sgraph: " << e.what() << "\n";
        return 2;
    } catch (const host::ShardError& e) {
        err() << "sgraph: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        err() << "sgraph: " << name << ": " << e.what() << "\n";
        return 1;
    }
}

int commandRun(const Options& options) {
    if (!options.shard.isEmpty())
        return commandShards("run", options);
    const QString graphFile = QFileInfo(options.positional.value(1)).absoluteFilePath();
    const QString project = options.project.isEmpty() ? QFileInfo(graphFile).absolutePath()
                                                      : QDir(options.project).absolutePath();
    const QString cache = options.cache.isEmpty() ? QString() : QDir(options.cache).absolutePath();
    host::findLineDatabases();
    host::ServiceSet services(project, cache);
    if (options.threads > 0)
        services.settings.overrideForRun(CommonNode::threadsSetting, options.threads);
    std::unique_ptr<host::Graph> graph;
    try {
        graph = std::make_unique<host::Graph>(graphFile, &services.container);
    } catch (const host::GraphError& e) {
        err() << "sgraph: " << e.what() << "\n";
        return 2;
    }
    if (options.check) {
        for (const QString& warning : graph->warnings())
            err() << "sgraph: " << warning << "\n";
        for (const QString& problem : graph->cannotRun())
            err() << "sgraph: " << problem << "\n";
        const int nodes = graph->nodes().size(), connections = graph->edgeList().size();
        out() << graphFile << ": " << nodes << (nodes == 1 ? " node, " : " nodes, ") << connections
              << (connections == 1 ? " connection" : " connections")
              << (graph->cannotRun().isEmpty() ? ": ready to run\n"
                                               : ": some nodes can never run\n");
        return graph->cannotRun().isEmpty() ? 0 : 1;
    }
    return runLoaded(*graph, services, options.quiet);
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
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        offscreenChosenHere = true;
    }
    // The formula editor's web engine shares GL contexts; this must precede the app.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("sgraph");
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        err() << generalHelp();
        return 2;
    }
    const QString first = arguments.first();
    Options options;
    bool helpShown = false;
    if (first == "-h" || first == "--help" || first == "help") {
        const Command* command = arguments.size() > 1 ? findCommand(arguments[1]) : nullptr;
        if (command)
            return parse(*command, {"--help"}, options, &helpShown) ? 0 : 2;
        out() << generalHelp();
        return 0;
    }
    if (first == "-v" || first == "--version") {
        out() << "sgraph " SGRAPH_VERSION "\n";
        return 0;
    }
    const Command* command = findCommand(first);
    if (!command) {
        err() << "sgraph: unknown " << (first.startsWith('-') ? "option" : "command") << " '"
              << first << "'\nTry 'sgraph --help'.\n";
        return 2;
    }
    if (!parse(*command, arguments.mid(1), options, &helpShown))
        return 2;
    if (helpShown)
        return 0;
    const QString name = command->name;
    if (name == "info")
        return commandInfo(options.positional[1]);
    if (name == "import")
        return commandImport(options);
    if (name == "studio")
        return commandStudio(options);
    if (name == "status")
        return commandShards(name, options);
    if (!loadPlugins(options))
        return 1;
    if (name == "nodes")
        return commandNodes();
    if (name == "describe")
        return commandDescribe(options);
    if (name == "gather" || name == "submit")
        return commandShards(name, options);
    return commandRun(options);
}
