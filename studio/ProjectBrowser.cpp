#include "ProjectBrowser.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QTimer>
#include <QFileSystemWatcher>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include "Import.h"
#include "StudioServices.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/DatasetCopy.h"
#include "data/Datalink.h"
#include "widgets/DatasetEditor.h"

namespace studio {

namespace {
constexpr int pathRole = Qt::UserRole;
constexpr int kindRole = Qt::UserRole + 1;  // "dataset", "link" or "folder"

// Shows errors of a worker thread on the GUI thread, waiting until they are seen.
class ForwardingInteractor : public IUserInteractor {
public:
    ForwardingInteractor(IUserInteractor* target, QObject* guiObject)
        : target(target), guiObject(guiObject) {}
    void showError(const QString& message, const QString& title) override {
        if (!target)
            return;
        if (QThread::currentThread() == guiObject->thread())
            target->showError(message, title);
        else
            QMetaObject::invokeMethod(
                guiObject, [this, message, title] { target->showError(message, title); },
                Qt::BlockingQueuedConnection);
    }

private:
    IUserInteractor* target;
    QObject* guiObject;
};
}  // namespace

ProjectBrowserWidget::ProjectBrowserWidget(const QString& folder, IUserInteractor* interactor,
                                           FontIcons* icons, QWidget* parent)
    : QWidget(parent), folder(QDir(folder).absolutePath()), interactor(interactor), icons(icons) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout;
    auto tool = [&](const QString& icon, const QString& tip, auto slot) {
        auto* button = new QToolButton;
        button->setIcon(icons ? icons->icon(icon) : QIcon());
        if (button->icon().isNull())
            button->setText(tip);
        button->setToolTip(tip);
        connect(button, &QToolButton::clicked, this, slot);
        buttons->addWidget(button);
    };
    tool("refresh", tr("Refresh"), [this] { refresh(); });
    tool("upload", tr("Import spectra..."), [this] { askImport(); });
    tool("files-o", tr("Copy dataset into the project..."), [this] { askCopy(); });
    tool("link", tr("Link dataset..."), [this] { askLink(); });
    buttons->addStretch(1);
    layout->addLayout(buttons);
    entries = new QTreeWidget;
    entries->setHeaderHidden(true);
    entries->setSelectionMode(QAbstractItemView::ExtendedSelection);
    entries->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(entries, 1);
    connect(entries, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item->data(0, kindRole).toString() != QLatin1String("folder"))
            openEditor(item->data(0, pathRole).toString());
    });
    connect(entries, &QWidget::customContextMenuRequested, this,
            &ProjectBrowserWidget::showContextMenu);
    watcher = new QFileSystemWatcher(this);
    // A save writes several files in a row: one rebuild after the burst.
    changeDelay = new QTimer(this);
    changeDelay->setSingleShot(true);
    changeDelay->setInterval(300);
    connect(watcher, &QFileSystemWatcher::directoryChanged, changeDelay,
            QOverload<>::of(&QTimer::start));
    connect(changeDelay, &QTimer::timeout, this, [this] {
        if (rebuilding || QApplication::activeModalWidget())
            changeDelay->start();  // not under an open question or dialog
        else
            rebuild(false);
    });
    watchFolders();
}

void ProjectBrowserWidget::watchFolders() {
    QStringList wanted{folder};
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // Hidden folders (the cache) change on every run and hold no entries.
    constexpr int maxFolders = 2000;  // inotify watches are a limited resource
    while (it.hasNext() && wanted.size() < maxFolders) {
        const QString path = it.next();
        if (!QDir(folder).relativeFilePath(path).startsWith('.') &&
            !QDir(folder).relativeFilePath(path).contains("/."))
            wanted << path;
    }
    const QStringList watched = watcher->directories();
    QStringList gone;
    for (const QString& path : watched)
        if (!wanted.contains(path))
            gone << path;
    if (!gone.isEmpty())
        watcher->removePaths(gone);
    QStringList added;
    for (const QString& path : wanted)
        if (!watched.contains(path))
            added << path;
    if (!added.isEmpty())
        watcher->addPaths(added);
}

QStringList ProjectBrowserWidget::names() const {
    QStringList result;
    QList<QTreeWidgetItem*> stack;
    for (int i = entries->topLevelItemCount() - 1; i >= 0; --i)
        stack << entries->topLevelItem(i);
    while (!stack.isEmpty()) {
        QTreeWidgetItem* item = stack.takeLast();
        if (item->data(0, kindRole).toString() != QLatin1String("folder"))
            result << item->data(0, pathRole).toString();
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack << item->child(i);
    }
    return result;
}

void ProjectBrowserWidget::refresh() {
    rebuild(true);
}

void ProjectBrowserWidget::rebuild(bool askAboutLinks) {
    rebuilding = true;
    watchFolders();
    QStringList found;
    QDirIterator it(folder, {"*.qvi", "*.qvl"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QDir(folder).relativeFilePath(it.next());
        // Hidden files are temporary files of writers and the cache.
        if (!name.startsWith('.') && !name.contains("/."))
            found << name;
    }
    found.sort();
    QStringList links;
    for (const QString& name : found)
        if (name.endsWith(QLatin1String(".qvl")))
            links << name;
    if (askAboutLinks)
        checkLinks(links);
    entries->clear();
    QHash<QString, QTreeWidgetItem*> folders;
    std::function<QTreeWidgetItem*(const QString&)> folderItem = [&](const QString& path) {
        if (path.isEmpty() || path == QLatin1String("."))
            return static_cast<QTreeWidgetItem*>(nullptr);
        if (QTreeWidgetItem* existing = folders.value(path))
            return existing;
        QTreeWidgetItem* parent = folderItem(QFileInfo(path).path());
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(entries);
        item->setText(0, QFileInfo(path).fileName());
        item->setData(0, pathRole, path);
        item->setData(0, kindRole, "folder");
        if (icons)
            item->setIcon(0, icons->icon("folder-o"));
        folders.insert(path, item);
        return item;
    };
    for (const QString& name : found) {
        if (!QFile::exists(folder + "/" + name))
            continue;  // removed by the link check
        const bool link = name.endsWith(QLatin1String(".qvl"));
        QTreeWidgetItem* parent = folderItem(QFileInfo(name).path());
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(entries);
        item->setText(0, QFileInfo(name).fileName());
        item->setData(0, pathRole, name);
        item->setData(0, kindRole, link ? "link" : "dataset");
        if (icons)
            item->setIcon(0, icons->icon(link ? "link" : "database"));
        if (link) {
            try {
                item->setToolTip(
                    0, tr("Link to %1").arg(Datalink::load(folder + "/" + name).location));
            } catch (const std::exception&) {
            }
        }
    }
    entries->expandAll();
    rebuilding = false;
}

void ProjectBrowserWidget::checkLinks(const QStringList& links) {
    bool removeAll = false;
    for (const QString& name : links) {
        const QString path = folder + "/" + name;
        Datalink link;
        try {
            link = Datalink::load(path);
        } catch (const std::exception&) {
        }
        if (link.exists())
            continue;
        if (removeAll) {
            QFile::remove(path);
            continue;
        }
        for (bool done = false; !done;) {
            QMessageBox box(QMessageBox::Warning, tr("Linked dataset is missing!"),
                            tr("Dataset linked as %1 is missing. Do you want to relink it or "
                               "completely remove?")
                                .arg(name),
                            QMessageBox::NoButton, this);
            QPushButton* relink = box.addButton(tr("Relink"), QMessageBox::AcceptRole);
            QPushButton* remove = box.addButton(tr("Remove"), QMessageBox::DestructiveRole);
            QPushButton* all = box.addButton(tr("Remove All"), QMessageBox::DestructiveRole);
            box.exec();
            if (box.clickedButton() == remove || box.clickedButton() == all) {
                QFile::remove(path);
                removeAll = box.clickedButton() == all;
                done = true;
                continue;
            }
            if (box.clickedButton() != relink)
                continue;
            const QString chosen = QFileDialog::getOpenFileName(
                this, tr("Select dataset for import"), folder, tr("Lumivex metadata file (*.qvi)"));
            if (chosen.isEmpty())
                continue;
            const QFileInfo linkInfo(path);
            int code = checkDatasetCopy(chosen, linkInfo.absolutePath());
            // The link itself bears the dataset's base name: that is no clash.
            if (code == TargetExists && QFileInfo(chosen).baseName() == linkInfo.baseName() &&
                !QFile::exists(linkInfo.absolutePath() + "/" + linkInfo.baseName() + ".qvi") &&
                !QFile::exists(linkInfo.absolutePath() + "/" + linkInfo.baseName() + ".qvd"))
                code = CopyAllowed;
            if (code == SourceMissing)
                QMessageBox::critical(this, tr("Error"),
                                      tr("Dataset is missing. Please input correct dataset"));
            else if (code == SourceDataMissing)
                QMessageBox::critical(this, tr("Error"),
                                      tr("Dataset data file is missing. Please input correct "
                                         "dataset"));
            if (code != CopyAllowed)
                continue;
            Datalink relinked;
            relinked.location = QFileInfo(chosen).absoluteFilePath();
            try {
                QFile::remove(path);
                relinked.save(path);
                done = true;
            } catch (const std::exception& e) {
                QMessageBox::critical(this, tr("Error"), QString::fromUtf8(e.what()));
            }
        }
    }
}

DatasetEditor* ProjectBrowserWidget::openEditor(const QString& name) {
    refresh();
    QString path = folder + "/" + name;
    if (!QFile::exists(path))
        return nullptr;  // a missing link was removed by the check
    try {
        if (name.endsWith(QLatin1String(".qvl")))
            path = Datalink::load(path).location;
        Matrix dataset;
        bool editable = true;
        try {
            dataset = DataFile::open(path, DataFile::Update);
        } catch (const std::exception&) {
            // A dataset we may not write (permissions) is still shown.
            dataset = DataFile::open(path, DataFile::Read);
            editable = false;
        }
        auto* editor = new DatasetEditor(dataset, editable, window());
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->setWindowTitle(name);
        editor->show();
        return editor;
    } catch (const std::exception& e) {
        QMessageBox::critical(this, tr("Error"),
                              tr("Can not open %1: %2").arg(name, QString::fromUtf8(e.what())));
        return nullptr;
    }
}

int ProjectBrowserWidget::runCopy(const QList<QPair<QString, QString>>& pairs) {
    if (pairs.isEmpty())
        return 0;
    ForwardingInteractor forward(interactor, this);
    DatasetCopy copy(pairs, &forward);
    QProgressDialog progress(this);
    progress.setWindowTitle(tr("Copy dataset"));
    progress.setRange(0, 1000);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setModal(true);
    connect(&copy, &DatasetCopy::message, &progress, &QProgressDialog::setLabelText);
    connect(&copy, &AlgorithmOperation::progressChanged, &progress,
            [&progress](double p) { progress.setValue(int(p * 1000)); });
    QString failure;
    QThread* worker = QThread::create([&copy, &failure] {
        try {
            copy.start();
        } catch (const AlgorithmOperationStopped&) {
        } catch (AlgorithmOperationWrongParameters* e) {
            failure = QString::fromUtf8(e->what());
            delete e;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = tr("unknown failure");
        }
    });
    // Closing the dialog while copying asks first.
    const QMetaObject::Connection cancel =
        connect(&progress, &QProgressDialog::canceled, this, [this, &copy, &progress, worker] {
            if (worker->isFinished())
                return;
            if (QMessageBox::question(this, tr("Copy dataset"),
                                      tr("Are you sure you want to stop dataset copying?")) ==
                QMessageBox::Yes)
                copy.stop();
            else
                progress.show();
        });
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    progress.show();
    worker->start();
    if (!worker->isFinished())
        loop.exec();
    worker->wait();
    disconnect(cancel);
    progress.close();
    delete worker;
    if (!failure.isEmpty())
        QMessageBox::critical(this, tr("Error"), tr("The copy failed: %1").arg(failure));
    int copied = 0;
    for (const auto& pair : pairs)
        copied += QFile::exists(pair.second);
    refresh();
    return copied;
}

int ProjectBrowserWidget::copyIntoProject(const QStringList& sources) {
    QList<QPair<QString, QString>> pairs;
    for (const QString& source : sources) {
        const int code = checkDatasetCopy(source, folder);
        const QString name = QFileInfo(source).fileName();
        if (code == SourceMissing)
            QMessageBox::critical(this, tr("Error"), tr("Dataset %1 is missing.").arg(source));
        else if (code == SourceDataMissing)
            QMessageBox::critical(this, tr("Error"),
                                  tr("The data file of dataset %1 is missing.").arg(source));
        else if (code == TargetExists)
            QMessageBox::critical(this, tr("Error"),
                                  tr("The project already holds a dataset or link named %1.")
                                      .arg(QFileInfo(source).baseName()));
        else
            pairs.append({QFileInfo(source).absoluteFilePath(),
                          folder + "/" + QFileInfo(source).baseName() + ".qvi"});
    }
    const int copied = runCopy(pairs);
    if (copied > 0)
        emit message("info", tr("copied %1 dataset(s) into %2").arg(copied).arg(folder));
    return copied;
}

int ProjectBrowserWidget::convertLinks(const QStringList& names) {
    QList<QPair<QString, QString>> pairs;
    QStringList linkPaths;
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".qvl")))
            continue;
        const QString path = folder + "/" + name;
        try {
            const Datalink link = Datalink::load(path);
            const QFileInfo info(path);
            pairs.append({link.location, info.absolutePath() + "/" + info.baseName() + ".qvi"});
            linkPaths << path;
        } catch (const std::exception& e) {
            QMessageBox::critical(this, tr("Error"), name + ": " + QString::fromUtf8(e.what()));
        }
    }
    const int copied = runCopy(pairs);
    // A link whose dataset could not be copied is kept, so the reference is not lost.
    for (int i = 0; i < linkPaths.size(); ++i)
        if (QFile::exists(pairs[i].second))
            QFile::remove(linkPaths[i]);
    refresh();
    return copied;
}

bool ProjectBrowserWidget::linkDataset(const QString& dataset) {
    const int code = checkDatasetCopy(dataset, folder);
    if (code != CopyAllowed) {
        QMessageBox::critical(this, tr("Error"),
                              code == TargetExists
                                  ? tr("The project already holds a dataset or link named %1.")
                                        .arg(QFileInfo(dataset).baseName())
                                  : tr("Dataset %1 or its data file is missing.").arg(dataset));
        return false;
    }
    Datalink link;
    link.location = QFileInfo(dataset).absoluteFilePath();
    try {
        link.save(folder + "/" + QFileInfo(dataset).baseName() + ".qvl");
    } catch (const std::exception& e) {
        QMessageBox::critical(this, tr("Error"), QString::fromUtf8(e.what()));
        return false;
    }
    refresh();
    return true;
}

bool ProjectBrowserWidget::importFiles(const QStringList& files, const QString& output) {
    host::ImportOptions options;
    options.files = files;
    options.output = QDir(folder).absoluteFilePath(output);
    if (!options.output.endsWith(QLatin1String(".qvi")))
        options.output += ".qvi";
    if (!QDir::cleanPath(options.output).startsWith(folder + "/")) {
        QMessageBox::critical(this, tr("Import"), tr("%1 is outside the project.").arg(output));
        return false;
    }
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QStringList warnings = host::importSpectra(options);
        QApplication::restoreOverrideCursor();
        for (const QString& warning : warnings)
            emit message("warning", warning);
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        QMessageBox::critical(this, tr("Import"), QString::fromUtf8(e.what()));
        return false;
    }
    emit message("info", tr("imported %1 file(s) into %2").arg(files.size()).arg(options.output));
    refresh();
    return true;
}

void ProjectBrowserWidget::deleteEntries(const QStringList& names) {
    for (const QString& name : names) {
        const QString path = folder + "/" + name;
        const QFileInfo info(path);
        if (info.isDir()) {
            QDir(path).removeRecursively();
        } else if (name.endsWith(QLatin1String(".qvl"))) {
            QFile::remove(path);
        } else {
            QFile meta(path);
            if (!meta.remove()) {
                QMessageBox::critical(this, tr("Error"), meta.errorString());
                continue;  // the data file is left alone
            }
            QFile data(info.absolutePath() + "/" + info.baseName() + ".qvd");
            if (data.exists() && !data.remove())
                QMessageBox::critical(this, tr("Error"), data.errorString());
        }
    }
    refresh();
}

QStringList ProjectBrowserWidget::selectedNames() const {
    QStringList result;
    for (QTreeWidgetItem* item : entries->selectedItems())
        result << item->data(0, pathRole).toString();
    return result;
}

void ProjectBrowserWidget::showContextMenu(const QPoint& at) {
    const QStringList selected = selectedNames();
    QMenu menu(this);
    if (selected.size() == 1 && !QFileInfo(folder + "/" + selected.first()).isDir())
        menu.addAction(tr("Open metadata editor"), this,
                       [this, selected] { openEditor(selected.first()); });
    bool links = false;
    for (const QString& name : selected)
        links = links || name.endsWith(QLatin1String(".qvl"));
    if (links)
        menu.addAction(tr("Copy linked datasets into the project"), this,
                       [this, selected] { convertLinks(selected); });
    if (!selected.isEmpty())
        menu.addAction(tr("Delete"), this, [this, selected] {
            if (QMessageBox::question(this, tr("Delete"),
                                      tr("Delete %1?").arg(selected.join(", "))) ==
                QMessageBox::Yes)
                deleteEntries(selected);
        });
    menu.addSeparator();
    menu.addAction(tr("Import spectra..."), this, [this] { askImport(); });
    menu.addAction(tr("Copy dataset into the project..."), this, [this] { askCopy(); });
    menu.addAction(tr("Link dataset..."), this, [this] { askLink(); });
    menu.addAction(tr("Refresh"), this, [this] { refresh(); });
    menu.exec(entries->viewport()->mapToGlobal(at));
}

void ProjectBrowserWidget::askImport() {
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Import spectra"), QString(),
        tr("Spectrometer text files (*.txt *.csv *.asc *.dat);;All files (*)"));
    if (files.isEmpty())
        return;
    const QString output =
        QInputDialog::getText(this, tr("Import spectra"), tr("Dataset name in the project:"),
                              QLineEdit::Normal, QFileInfo(files.first()).completeBaseName());
    if (!output.isEmpty())
        importFiles(files, output);
}

void ProjectBrowserWidget::askCopy() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, tr("Copy dataset"), QString(), tr("Datasets (*.qvi)"));
    if (!files.isEmpty())
        copyIntoProject(files);
}

void ProjectBrowserWidget::askLink() {
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Link dataset"), QString(), tr("Datasets (*.qvi)"));
    if (!file.isEmpty())
        linkDataset(file);
}

}  // namespace studio
