#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

class QWidget;

// Interfaces of the host services that need no dataset or GUI types. Each names the
// type-name text it is registered under in DIContainer.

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

class ProjectBrowser {
public:
    static constexpr const char* typeName = "class ProjectBrowser";
    virtual ~ProjectBrowser() = default;
    virtual QString projectDirectory() const = 0;
};
