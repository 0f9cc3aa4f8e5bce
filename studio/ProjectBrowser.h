#pragma once

#include <QList>
#include <QPair>
#include <QTreeWidget>
#include <QWidget>

#include "core/Services.h"

class QFileSystemWatcher;
class QTimer;
class QTreeWidgetItem;
class DatasetEditor;

namespace studio {

class FontIcons;

// "class ProjectBrowser": the datasets (.qvi) and data links (.qvl) of the project folder
// as a tree. A double click opens the metadata editor; the list is checked for links whose
// dataset is missing (relink or remove); datasets are copied into the project with a
// progress dialog, links turned into datasets, spectrometer text files imported (the code
// of `sgraph import`), entries deleted.
class ProjectBrowserWidget : public QWidget, public ProjectBrowser {
    Q_OBJECT
public:
    ProjectBrowserWidget(const QString& folder, IUserInteractor* interactor, FontIcons* icons,
                         QWidget* parent = nullptr);

    QString projectDirectory() const override { return folder; }
    QTreeWidget* tree() const { return entries; }
    // Names relative to the project folder, in the tree's order.
    QStringList names() const;

public slots:
    // Rebuilds the list, asking about links whose dataset is missing.
    void refresh();
    // The folder is watched: a change anywhere in it (other programs, the runs' saves)
    // rebuilds the list a moment later, without the questions about missing links.
    QFileSystemWatcher* folderWatcher() const { return watcher; }
    // Opens the metadata editor on an entry (a dataset or a link's dataset); returns it
    // (shown, not modal, deleted when closed) or null after telling why not.
    DatasetEditor* openEditor(const QString& name);
    // Copies datasets (their .qvi paths) into the project folder under their base names,
    // with a progress dialog; returns how many were copied.
    int copyIntoProject(const QStringList& sources);
    // Turns links (project-relative names) into datasets of the same base name.
    int convertLinks(const QStringList& names);
    // Writes a link to `dataset` into the project folder under its base name.
    bool linkDataset(const QString& dataset);
    // Imports text files into `output` (a project-relative name), as `sgraph import`.
    bool importFiles(const QStringList& files, const QString& output);
    // Deletes entries (project-relative names): a dataset's metadata file, then its data
    // file; a link file; a folder with everything in it.
    void deleteEntries(const QStringList& names);

signals:
    void message(QString kind, QString text);

private:
    void rebuild(bool askAboutLinks);
    void watchFolders();
    // Runs the copies on a worker thread behind the "Copy dataset" progress dialog.
    int runCopy(const QList<QPair<QString, QString>>& pairs);
    void checkLinks(const QStringList& links);
    QStringList selectedNames() const;
    void showContextMenu(const QPoint& at);
    void askImport();
    void askCopy();
    void askLink();

    QString folder;
    IUserInteractor* interactor;
    FontIcons* icons;
    QTreeWidget* entries = nullptr;
    QFileSystemWatcher* watcher = nullptr;
    QTimer* changeDelay = nullptr;
    bool rebuilding = false;
};

}  // namespace studio
