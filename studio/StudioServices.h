#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QString>
#include <memory>

#include "Services.h"
#include "common/Services.h"

class QLineEdit;

namespace studio {

// "class QtAwesome": icons drawn from Font Awesome (Debian's fonts-font-awesome): the
// font file and the names of its style sheet (".fa-save:before { content: "\f0c7"; }").
// Without the font every icon is null and buttons show their texts only.
class FontIcons : public QtAwesome {
public:
    static constexpr const char* defaultFont =
        "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";
    static constexpr const char* defaultStyleSheet =
        "/usr/share/fonts-font-awesome/css/font-awesome.css";

    FontIcons(const QString& fontFile = defaultFont, const QString& styleSheet = defaultStyleSheet);
    // By the style sheet's name without "fa-" ("save", "play", "trash"); null when unknown.
    QIcon icon(const QString& name) override;
    bool isLoaded() const { return !family.isEmpty() && !codes.isEmpty(); }
    int count() const { return codes.size(); }

private:
    QString family;
    QHash<QString, uint> codes;
    QHash<QString, QIcon> made;
};

// "class IUserInteractor" as message boxes over the main window.
class MessageBoxInteractor : public IUserInteractor {
public:
    explicit MessageBoxInteractor(QWidget* parent) : parent(parent) {}
    void showError(const QString& message, const QString& title) override;

private:
    QWidget* parent;
};

// "class MainWindow": the parent of the nodes' dialogs.
class WindowService : public ::MainWindow {
public:
    explicit WindowService(QWidget* window) : window(window) {}
    QWidget* widget() override { return window; }

private:
    QWidget* window;
};

// "class IRangeSelector": the range selection dialog on a spectrum of the dataset.
class DialogRangeSelector : public IRangeSelector {
public:
    explicit DialogRangeSelector(QWidget* parent) : parent(parent) {}
    Ranges selectRanges(const Matrix& data, const Ranges& initial, Namer namer) override;

private:
    QWidget* parent;
};

// The settings of the studio: the cache folder ("Cache/directory").
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(host::HostSettings& settings, QWidget* parent = nullptr);
    QLineEdit* cacheField() const { return cacheEdit; }
    // Stores the values (the cache reads its new folder through the setting's callback).
    void accept() override;

private:
    host::HostSettings& settings;
    QLineEdit* cacheEdit = nullptr;
};

// The services of a studio session: those of `sgraph run` (settings, project datasets,
// cache) with the interactive ones in place of the headless ones.
class StudioServices {
public:
    StudioServices(const QString& project, const QString& cache, QWidget* window);
    DIContainer& container() { return set.container; }
    host::ServiceSet& services() { return set; }
    FontIcons& icons() { return fontIcons; }
    IUserInteractor* interactor() { return &messageBoxes; }

private:
    host::ServiceSet set;
    FontIcons fontIcons;
    MessageBoxInteractor messageBoxes;
    WindowService window;
    DialogRangeSelector ranges;
};

}  // namespace studio
