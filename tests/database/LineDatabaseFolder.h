#pragma once

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QVariant& value, std::ostream* out) {
    *out << (value.isValid() ? value.typeName() : "invalid") << ' '
         << value.toString().toStdString();
}
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Test helpers for the line databases, which are found relative to the working
// directory ("../nist.sqlite").
namespace linedbtest {

// The databases made by the build; tests open copies, never these files.
inline QString builtDatabaseDir() {
    const QByteArray build = qgetenv("SGRAPH_BUILD_DIR");
    return build.isEmpty() ? QStringLiteral(SGRAPH_LINE_DATABASE_DIR)
                           : QString::fromLocal8Bit(build) + QStringLiteral("/share/sgraph");
}

// A temporary folder with a "work" subfolder that becomes the working directory; the
// previous working directory comes back on destruction.
class LineDatabaseFolder {
public:
    LineDatabaseFolder() : previous(QDir::currentPath()) {
        QDir(root.path()).mkdir(QStringLiteral("work"));
        QDir::setCurrent(root.filePath(QStringLiteral("work")));
    }
    ~LineDatabaseFolder() { QDir::setCurrent(previous); }
    LineDatabaseFolder(const LineDatabaseFolder&) = delete;
    LineDatabaseFolder& operator=(const LineDatabaseFolder&) = delete;

    // Path of a file beside "work", where "../<name>" points.
    QString path(const QString& name) const { return root.filePath(name); }
    bool isValid() const { return root.isValid(); }

private:
    QTemporaryDir root;
    QString previous;
};

// Runs one statement on a file through a connection of its own and returns the first
// column of the first row (invalid when the statement fails or yields no row).
inline QVariant scalar(const QString& file, const QString& sql) {
    const QString name = QStringLiteral("probe-") + QUuid::createUuid().toString();
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                result = query.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

}  // namespace linedbtest
