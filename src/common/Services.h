#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

#include "data/Matrix.h"
#include "data/Ranges.h"

class QWidget;

// Interfaces of the host services that nodes reach through DIContainer. Each names
// the type-name text it is registered under.

class Settings {
public:
    static constexpr const char* typeName = "class Settings";
    virtual ~Settings() = default;
    // Declares a setting; onChange runs whenever its value changes afterwards.
    virtual void registerSetting(const QString& displayName, const QString& key,
                                 const QVariant& defaultValue,
                                 std::function<void(const QVariant&)> onChange) = 0;
    virtual QVariant value(const QString& key) const = 0;
};

class DatasetManager {
public:
    static constexpr const char* typeName = "class DatasetManager";
    struct Entry {
        QString filePath;  // absolute path of the .qvi or .qvl file
        bool isLink = false;
    };
    virtual ~DatasetManager() = default;
    // Project entry by project-relative name ("raw/steel.qvi"); none when unknown.
    virtual std::optional<Entry> find(const QString& name) const = 0;
    virtual QStringList names() const = 0;
};

class IRangeSelector {
public:
    static constexpr const char* typeName = "class IRangeSelector";
    virtual ~IRangeSelector() = default;
    // Lets the user choose intervals on `data`, starting from `initial`; namer gives
    // the name of the n-th new interval.
    virtual Ranges selectRanges(const Matrix& data, const Ranges& initial,
                                std::function<QString(int)> namer) = 0;
};

class MainWindow {
public:
    static constexpr const char* typeName = "class MainWindow";
    virtual ~MainWindow() = default;
    virtual QWidget* widget() = 0;
};

class IUserInteractor {
public:
    static constexpr const char* typeName = "class IUserInteractor";
    virtual ~IUserInteractor() = default;
    // Returns after the user has seen the message.
    virtual void showError(const QString& message, const QString& title) = 0;
};

class QtAwesome {
public:
    static constexpr const char* typeName = "class QtAwesome";
    virtual ~QtAwesome() = default;
    virtual QIcon icon(const QString& name) = 0;
};

class ProjectBrowser {
public:
    static constexpr const char* typeName = "class ProjectBrowser";
    virtual ~ProjectBrowser() = default;
    virtual QString projectDirectory() const = 0;
};
