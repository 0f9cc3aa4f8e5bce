#include "Plugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTextStream>
#include <QVector>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "database/Database.h"
#include "libsgraph/Toolkit.h"

namespace host {

QString installRoot() {
    return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
}

QString pluginDirectory() {
    return installRoot() + "/" SGRAPH_PLUGIN_SUBDIR;
}

int loadToolkits(const QString& directory) {
    QVector<Toolkit*> toolkits;
    const QDir dir(directory);
    for (const QFileInfo& file : dir.entryInfoList({"*.so"}, QDir::Files, QDir::Name)) {
        QPluginLoader loader(file.absoluteFilePath());
        if (loader.metaData().value("IID").toString() != QLatin1String("quorlin.toolkit"))
            continue;
        auto* toolkit = qobject_cast<Toolkit*>(loader.instance());
        if (!toolkit) {
            QTextStream(stderr) << "sgraph: can not load " << file.absoluteFilePath() << ": "
                                << loader.errorString() << "\n";
            continue;
        }
        toolkits.append(toolkit);
    }
    // The basic package (the lowest id) empties the registry when it registers; the others
    // add to it, so they come after it whatever their file names.
    std::stable_sort(toolkits.begin(), toolkits.end(),
                     [](Toolkit* a, Toolkit* b) { return a->id() < b->id(); });
    for (Toolkit* toolkit : toolkits) {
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
    }
    return toolkits.size();
}

void findLineDatabases() {
    Database::setFolder(installRoot() + "/share/sgraph/work");
}

}  // namespace host
