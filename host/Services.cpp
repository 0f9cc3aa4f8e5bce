#include "Services.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPixmap>
#include <QTextStream>
#include <cstdio>

namespace host {

void HostSettings::registerSetting(const QString& displayName, const QString& key,
                                   const QVariant& defaultValue,
                                   std::function<void(const QVariant&)> onChange) {
    registered.insert(key, Registered{displayName, defaultValue, std::move(onChange)});
}

QVariant HostSettings::value(const QString& key) const {
    if (overrides.contains(key))
        return overrides.value(key);
    const QVariant fallback = registered.value(key).defaultValue;
    return store.value(key, fallback);
}

void HostSettings::setValue(const QString& key, const QVariant& value) {
    store.setValue(key, value);
    auto it = registered.find(key);
    if (it != registered.end() && it->onChange && !overrides.contains(key))
        it->onChange(value);
}

void HostSettings::overrideForRun(const QString& key, const QVariant& value) {
    overrides.insert(key, value);
    auto it = registered.find(key);
    if (it != registered.end() && it->onChange)
        it->onChange(value);
}

ProjectDatasets::ProjectDatasets(const QString& folder) : folder(QDir(folder).absolutePath()) {}

std::optional<DatasetManager::Entry> ProjectDatasets::find(const QString& name) const {
    // Names are relative to the project folder; nothing outside it is an entry.
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return std::nullopt;
    const QString path = QDir::cleanPath(folder + "/" + name);
    if (!path.startsWith(folder + "/"))
        return std::nullopt;
    const bool link = path.endsWith(QLatin1String(".qvl"));
    if (!link && !path.endsWith(QLatin1String(".qvi")))
        return std::nullopt;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return Entry{path, link};
}

QStringList ProjectDatasets::names() const {
    QStringList result;
    QDirIterator it(folder, {"*.qvi", "*.qvl"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(folder).relativeFilePath(it.next());
    result.sort();
    return result;
}

void StderrInteractor::showError(const QString& message, const QString& title) {
    QTextStream(stderr) << title << ": " << message << "\n";
}

QIcon PlainIcons::icon(const QString&) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

ServiceSet::ServiceSet(const QString& projectFolder, const QString& cacheFolder)
    : project(projectFolder) {
    if (!cacheFolder.isEmpty())
        settings.overrideForRun("Cache/directory", QDir(cacheFolder).absolutePath());
    cache = std::make_unique<MatrixCache>(&container);
    container.registerService<MatrixCache>(cache.get());
    container.registerService<Settings>(&settings);
    container.registerService<DatasetManager>(&project);
    container.registerService<IRangeSelector>(&ranges);
    container.createEntry(MainWindow::typeName);  // headless: no window
    container.registerService<IUserInteractor>(&interactor);
    container.registerService<QtAwesome>(&icons);
    container.registerService<ProjectBrowser>(&project);
}

}  // namespace host
