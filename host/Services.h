#pragma once

#include <QHash>
#include <QIcon>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "core/DIContainer.h"
#include "common/Services.h"
#include "data/MatrixCache.h"

namespace host {

// Settings persisted with QSettings; values given on the command line override the
// stored ones for this run only.
class HostSettings : public Settings {
public:
    void registerSetting(const QString& displayName, const QString& key,
                         const QVariant& defaultValue,
                         std::function<void(const QVariant&)> onChange) override;
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value);
    void overrideForRun(const QString& key, const QVariant& value);

private:
    struct Registered {
        QString displayName;
        QVariant defaultValue;
        std::function<void(const QVariant&)> onChange;
    };
    QHash<QString, Registered> registered;
    QHash<QString, QVariant> overrides;
    QSettings store{"libsgraph", "sgraph"};
};

// The project folder: its ".qvi" datasets and ".qvl" links by relative name.
class ProjectDatasets : public DatasetManager, public ProjectBrowser {
public:
    explicit ProjectDatasets(const QString& folder);
    std::optional<Entry> find(const QString& name) const override;
    QStringList names() const override;
    QString projectDirectory() const override { return folder; }

private:
    QString folder;
};

class HeadlessRangeSelector : public IRangeSelector {
public:
    // Headless, the intervals are those of the graph file: they come back unchanged.
    Ranges selectRanges(const Matrix&, const Ranges& initial, Namer) override { return initial; }
};

class StderrInteractor : public IUserInteractor {
public:
    void showError(const QString& message, const QString& title) override;
};

class PlainIcons : public QtAwesome {
public:
    QIcon icon(const QString& name) override;
};

// Every service of a run, registered in one container.
struct ServiceSet {
    ServiceSet(const QString& projectFolder, const QString& cacheFolder);
    DIContainer container;
    HostSettings settings;
    ProjectDatasets project;
    HeadlessRangeSelector ranges;
    StderrInteractor interactor;
    PlainIcons icons;
    std::unique_ptr<MatrixCache> cache;
};

}  // namespace host
