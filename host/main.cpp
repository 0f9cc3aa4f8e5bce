// sgraph: runs processing graphs of the node packages found in its plug-in directory.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTextStream>
#include <cstdio>

#include "libsgraph/Registry.h"
#include "libsgraph/Toolkit.h"

namespace {

QString defaultPluginDirectory() {
    return QDir(QCoreApplication::applicationDirPath() + "/../" SGRAPH_PLUGIN_SUBDIR)
        .absolutePath();
}

// Loads every plug-in of `directory` whose IID is "quorlin.toolkit" and registers its
// nodes. Returns the number of toolkits loaded.
int loadToolkits(const QString& directory, QTextStream& err) {
    int loaded = 0;
    const QDir dir(directory);
    for (const QFileInfo& file : dir.entryInfoList({"*.so"}, QDir::Files, QDir::Name)) {
        QPluginLoader loader(file.absoluteFilePath());
        if (loader.metaData().value("IID").toString() != QLatin1String("quorlin.toolkit"))
            continue;
        auto* toolkit = qobject_cast<Toolkit*>(loader.instance());
        if (!toolkit) {
            err << "sgraph: can not load " << file.absoluteFilePath() << ": "
                << loader.errorString() << "\n";
            continue;
        }
        toolkit->registerNodes();
        ++loaded;
    }
    return loaded;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    QString pluginDirectory = defaultPluginDirectory();
    const int pluginsIndex = args.indexOf("--plugins");
    if (pluginsIndex >= 0 && pluginsIndex + 1 < args.size()) {
        pluginDirectory = args.at(pluginsIndex + 1);
        args.removeAt(pluginsIndex);
        args.removeAt(pluginsIndex);
    }
    if (args.isEmpty() || args.first() != "nodes") {
        err << "usage: sgraph nodes [--plugins DIR]\n";
        return 2;
    }
    if (loadToolkits(pluginDirectory, err) == 0) {
        err << "sgraph: no node package found in " << pluginDirectory << "\n";
        return 1;
    }
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    for (int i = 0; i < registry.count(); ++i) {
        const libsgraph::FactoryInfo info = registry.at(i);
        out << info.className << "\t" << info.category << "\t" << info.displayName << "\t"
            << info.description << "\n";
    }
    return 0;
}
