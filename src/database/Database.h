#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

#include "database/EmissionLine.h"
#include "database/Search.h"
#include "kernels/LineIdentification.h"

struct DatabaseThreadConnection;

// A named emission-line database: an SQLite file with the `lines` table (LineTable.h).
//
// One object per name lives from its first request to the end of the process. Every
// query holds the object's mutex from preparing the statement until its last row is
// read, so queries on one database never overlap. Qt's SQL connections belong to the
// thread that opened them, so each thread gets its own connection to the same file,
// opened on its first query (the first is named after the database, others get a
// "#<n>" suffix) and closed when the thread ends.
//
// Queries never throw: a failing query (bad clause, locked file) counts 0 lines or
// lists none.
class Database {
public:
    // The database for `name`, opened on the first request: the file of the known
    // database, resolved against setFolder()'s folder (else the working directory) at that moment,
    // created with the `lines` table and the seed row when it has no such table. An unknown name
    // has no file: each of its connections is a private temporary database with the seed row.
    // Throws std::runtime_error "Database <name> could not be opened" or "Can not create table in
    // database <name>"; nothing is registered then.
    static Database& instance(const QString& name);
    // instance() for a name the user chose: an empty name (nothing chosen) or one that is
    // not among databases() is a std::runtime_error naming the known databases, never a
    // private temporary database.
    static Database& chosen(const QString& name);
    // Known database names, in the order shown to the user.
    static QStringList databases();
    // The folder the known databases' files are relative to, for databases opened from
    // now on (empty: the working directory at their opening). Hosts set it from their
    // installation, so that the working directory stays the user's.
    static void setFolder(const QString& folder);
    // The file of a known database as written ("../nist.sqlite"), empty for others.
    static QString fileName(const QString& name);
    // Header text of a line-table column index ("Central wavelength [nm]"), empty
    // outside 0..9.
    static QString headerName(int column);
    // SQL name of a line-table column index ("wavelength"), empty outside 0..9.
    static QString columnName(int column);
    // The comparators a search clause may use.
    static const QStringList& comparators();
    // The SQL of a search: "SELECT <columns> FROM lines WHERE element = ?" and the
    // clauses, each column's not-null and not-empty tests once, then " LIMIT ?" when
    // wanted. Nothing when a clause has a column outside 0..9 or a comparator outside
    // comparators(); such text never reaches SQL.
    static std::optional<QString> searchQuery(const Search& search, const QString& columns,
                                              bool limit);

    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QString name() const { return databaseName; }

    // Number of lines of an element.
    qint64 countLines(const Element& element);
    // Number of lines a search selects.
    qint64 countLines(const Search& search);
    // The lines a search selects, in database order; at most `limit` lines unless 0.
    QVector<EmissionLine> find(const Search& search, qint64 limit);
    // The lines closer than `radius` nm to `wavelength` nm, nearest first; equal
    // distances by wavelength, then id. Reads only the wavelength range, through the
    // wavelength index when the file has it (opening adds it to a writable file).
    QVector<EmissionLine> nearest(double wavelength, double radius);
    // The same lines found by computing the distance of every line of the table (no
    // index); the reference for nearest(). Equal distances come in no defined order.
    QVector<EmissionLine> nearestByScan(double wavelength, double radius);
    // Every line with a numeric wavelength (the lines nearest() can find), for lookups
    // in memory: the catalogue's nearest() gives the lines of nearest() in its order.
    // Elements outside the element table read as 0 (the unknown element). Empty when the
    // query fails.
    kernels::LineCatalogue catalogue();

private:
    Database(const QString& name, const QString& file);
    // This thread's connection, opened when needed; throws the errors of instance().
    // Call with the mutex held (or before the object is registered).
    DatabaseThreadConnection& openThreadConnection();
    // The same, or null when the connection cannot be opened.
    DatabaseThreadConnection* threadConnection();

    const QString databaseName;
    const QString filePath;      // as written, for the connection that opens the database
    const QString absolutePath;  // the file that one resolved to, for every later connection
    bool opened = false;         // set before the object is registered
    QMutex mutex;
};
