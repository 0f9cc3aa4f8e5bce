#include "database/Database.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <memory>
#include <stdexcept>

#include "database/LineTable.h"

// The Quorlin database's connection options are a setting (QSettings keys below) whose
// defaults come from the build (SGRAPH_QUORLIN_DB_USER, SGRAPH_QUORLIN_DB_PASSWORD).
#ifndef SGRAPH_QUORLIN_DB_USER
#define SGRAPH_QUORLIN_DB_USER ""
#endif
#ifndef SGRAPH_QUORLIN_DB_PASSWORD
#define SGRAPH_QUORLIN_DB_PASSWORD ""
#endif

// One thread's connection to one database.
struct DatabaseThreadConnection {
    QString name;
    // nearest() runs once per peak, so its statement is prepared once per connection.
    std::unique_ptr<QSqlQuery> nearestQuery;
};

namespace {

const QString quorlinName = QStringLiteral("Quorlin optimized");

struct KnownDatabase {
    const char* name;
    const char* file;
};
constexpr KnownDatabase knownDatabases[] = {
    {"Quorlin optimized", "../Quorlin.sqlite"},
    {"NIST", "../nist.sqlite"},
};

struct Column {
    const char* sqlName;
    const char* header;
};
constexpr Column columns[] = {
    {"id", "ID"},
    {"element", "Element"},
    {"ionization", "Ionization"},
    {"wavelength", "Central wavelength [nm]"},
    {"aki", "Aki"},
    {"ei", "Ei [eV]"},
    {"ek", "Ek [eV]"},
    {"gi", "gi"},
    {"gk", "gk"},
    {"author", "Author"},
};
constexpr int columnCount = int(sizeof(columns) / sizeof(columns[0]));

constexpr const char* nearestScanSql =
    "SELECT *, ABS(wavelength - :wl) AS distance FROM lines WHERE distance < :radius ORDER BY "
    "distance ASC;";
// The same selection restricted to a wavelength range first, so SQLite reads the range
// from the wavelength index; the exact distance test still decides. Only the columns of
// an EmissionLine are read, in the order of nearestColumns.
constexpr const char* nearestRangeSql =
    "SELECT wavelength, element, ionization, aki, ei, ek, gi, gk FROM lines WHERE wavelength > ? "
    "AND wavelength < ? AND ABS(wavelength - ?) < ? ORDER BY ABS(wavelength - ?) ASC, "
    "wavelength ASC, id ASC;";

// Where the fields of an EmissionLine are in a result row (-1: not there, reads as 0).
struct LineColumns {
    int wavelength = 0;
    int element = 1;
    int ionization = 2;
    int aki = 3;
    int ei = 4;
    int ek = 5;
    int gi = 6;
    int gk = 7;
};
constexpr LineColumns nearestColumns;

LineColumns columnsOf(const QSqlRecord& record) {
    LineColumns at;
    at.wavelength = record.indexOf(QStringLiteral("wavelength"));
    at.element = record.indexOf(QStringLiteral("element"));
    at.ionization = record.indexOf(QStringLiteral("ionization"));
    at.aki = record.indexOf(QStringLiteral("aki"));
    at.ei = record.indexOf(QStringLiteral("ei"));
    at.ek = record.indexOf(QStringLiteral("ek"));
    at.gi = record.indexOf(QStringLiteral("gi"));
    at.gk = record.indexOf(QStringLiteral("gk"));
    return at;
}

QMutex& registryMutex() {
    static QMutex mutex;
    return mutex;
}

// Never destroyed: queries may still run from other threads while the process ends.
std::map<QString, Database*>& registry() {
    static auto* databases = new std::map<QString, Database*>();
    return *databases;
}

std::atomic<int> threadCounter{0};

// A pool thread can end while the process exits, after Qt SQL's table of connections is
// destroyed: removing a connection then crashes. An exit handler registered once that table
// exists runs before it is destroyed and, under this lock, stops all later removals.
std::mutex& removalMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
bool processExiting = false;  // guarded by removalMutex()

void stopRemovalsAtExit() {
    std::lock_guard<std::mutex> lock(removalMutex());
    processExiting = true;
}

// The connections of the current thread, removed when the thread ends (a connection
// may only be used and removed by the thread that added it).
struct ThreadConnections {
    const int number = ++threadCounter;
    std::map<const Database*, DatabaseThreadConnection> byDatabase;

    ~ThreadConnections() {
        QStringList names;
        for (auto& entry : byDatabase) {
            entry.second.nearestQuery.reset();
            names.append(entry.second.name);
        }
        byDatabase.clear();
        std::lock_guard<std::mutex> lock(removalMutex());
        if (processExiting)
            return;  // the connections end with the process
        for (const QString& name : names)
            QSqlDatabase::removeDatabase(name);
    }
};
thread_local ThreadConnections threadConnections;

// Adds and opens a connection; creates the table (and seed row) in a file without one
// and adds the wavelength index when the file can take it. On failure the connection
// is removed again and std::runtime_error thrown.
void openConnection(const QString& databaseName, const QString& connectionName,
                    const QString& file) {
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        static const bool exitHandled = std::atexit(stopRemovalsAtExit) == 0;
        (void)exitHandled;
        db.setDatabaseName(file);
        if (databaseName == quorlinName) {
            QSettings settings;
            db.setUserName(settings
                               .value(QStringLiteral("LineDatabases/QuorlinUserName"),
                                      QStringLiteral(SGRAPH_QUORLIN_DB_USER))
                               .toString());
            db.setPassword(settings
                               .value(QStringLiteral("LineDatabases/QuorlinPassword"),
                                      QStringLiteral(SGRAPH_QUORLIN_DB_PASSWORD))
                               .toString());
        }
        if (!db.open()) {
            failure =
                QStringLiteral("Database ") + databaseName + QStringLiteral(" could not be opened");
        } else {
            QSqlQuery query(db);
            if (!db.tables().contains(QStringLiteral("lines"), Qt::CaseSensitive)) {
                if (!query.exec(QString::fromLatin1(linetable::createTable)))
                    failure = QStringLiteral("Can not create table in database ") + databaseName;
                else
                    query.exec(QString::fromLatin1(linetable::seedRow));
            }
            // A read-only file keeps working without the index, only slower.
            if (failure.isEmpty())
                query.exec(QString::fromLatin1(linetable::createWavelengthIndex));
            // Pages are read through a mapping instead of one read call each.
            query.exec(QStringLiteral("PRAGMA mmap_size = 268435456;"));
        }
    }
    if (!failure.isEmpty()) {
        QSqlDatabase::removeDatabase(connectionName);
        throw std::runtime_error(failure.toStdString());
    }
}

// Reads every remaining row of an executed query, then releases the statement so that
// the file is not kept read-locked.
QVector<EmissionLine> readLines(QSqlQuery& query, const LineColumns& at) {
    QVector<EmissionLine> lines;
    while (query.next()) {
        EmissionLine line;
        line.wavelength = query.value(at.wavelength).toDouble();
        line.element = &ElementTable::byNumber(query.value(at.element).toInt());
        line.ionization = query.value(at.ionization).toInt();
        line.aki = query.value(at.aki).toDouble();
        line.ei = query.value(at.ei).toDouble();
        line.ek = query.value(at.ek).toDouble();
        line.gi = query.value(at.gi).toInt();
        line.gk = query.value(at.gk).toInt();
        lines.append(line);
    }
    query.finish();
    return lines;
}

QVector<EmissionLine> readLines(QSqlQuery& query) {
    return readLines(query, columnsOf(query.record()));
}

}  // namespace

namespace {
QString& baseFolder() {
    static QString folder;  // guarded by registryMutex()
    return folder;
}
}  // namespace

void Database::setFolder(const QString& folder) {
    QMutexLocker lock(&registryMutex());
    baseFolder() = folder;
}

namespace {
// A known database's file against the folder set, as written without one.
QString placed(const QString& file) {
    return file.isEmpty() || baseFolder().isEmpty()
               ? file
               : QDir::cleanPath(QDir(baseFolder()).absoluteFilePath(file));
}
}  // namespace

Database::Database(const QString& name, const QString& file)
    : databaseName(name),
      filePath(placed(file)),
      absolutePath(filePath.isEmpty() ? filePath : QFileInfo(filePath).absoluteFilePath()) {}

Database::~Database() = default;

Database& Database::instance(const QString& name) {
    QMutexLocker lock(&registryMutex());
    auto found = registry().find(name);
    if (found != registry().end())
        return *found->second;
    std::unique_ptr<Database> database(new Database(name, fileName(name)));
    database->openThreadConnection();
    database->opened = true;
    Database* registered = database.release();
    registry().emplace(name, registered);
    return *registered;
}

Database& Database::chosen(const QString& name) {
    const QStringList known = databases();
    if (!known.contains(name)) {
        const QString choices =
            QStringLiteral("\"") + known.join(QStringLiteral("\" or \"")) + QStringLiteral("\"");
        throw std::runtime_error((name.isEmpty()
                                      ? QStringLiteral("No line database is chosen: choose ") +
                                            choices + QStringLiteral(" as \"Database\".")
                                      : QStringLiteral("Unknown line database \"") + name +
                                            QStringLiteral("\": choose ") + choices +
                                            QStringLiteral(" as \"Database\"."))
                                     .toStdString());
    }
    return instance(name);
}

QStringList Database::databases() {
    QStringList names;
    for (const KnownDatabase& known : knownDatabases)
        names.append(QString::fromLatin1(known.name));
    return names;
}

QString Database::fileName(const QString& name) {
    for (const KnownDatabase& known : knownDatabases)
        if (name == QLatin1String(known.name))
            return QString::fromLatin1(known.file);
    return QString();
}

QString Database::headerName(int column) {
    return column >= 0 && column < columnCount ? QString::fromLatin1(columns[column].header)
                                               : QString();
}

QString Database::columnName(int column) {
    return column >= 0 && column < columnCount ? QString::fromLatin1(columns[column].sqlName)
                                               : QString();
}

const QStringList& Database::comparators() {
    static const QStringList texts{"<", ">", "=", "<=", ">=", "!="};
    return texts;
}

std::optional<QString> Database::searchQuery(const Search& search, const QString& columnList,
                                             bool limit) {
    QString sql =
        QStringLiteral("SELECT ") + columnList + QStringLiteral(" FROM lines WHERE element = ?");
    QSet<int> testedColumns;
    for (const SearchClause& clause : search.clauses()) {
        // Clause texts come from stored node values: only whitelisted parts are spliced.
        const QString name = columnName(clause.column());
        if (name.isEmpty() || !comparators().contains(clause.comparator()))
            return std::nullopt;
        sql += QStringLiteral(" AND ") + name + ' ' + clause.comparator() + ' ' +
               QString::number(clause.value(), 'g', 6);
        if (!testedColumns.contains(clause.column())) {
            testedColumns.insert(clause.column());
            sql += QStringLiteral(" AND ") + name + QStringLiteral(" IS NOT NULL AND ") + name +
                   QStringLiteral(" != ''");
        }
    }
    if (limit)
        sql += QStringLiteral(" LIMIT ?");
    return sql;
}

DatabaseThreadConnection& Database::openThreadConnection() {
    ThreadConnections& local = threadConnections;
    auto found = local.byDatabase.find(this);
    if (found != local.byDatabase.end())
        return found->second;
    // The opening connection carries the database's own name and its file name as
    // written; later ones point at the file that name resolved to then, whatever the
    // working directory is now.
    const QString connectionName = QSqlDatabase::contains(databaseName)
                                       ? databaseName + '#' + QString::number(local.number)
                                       : databaseName;
    openConnection(databaseName, connectionName, opened ? absolutePath : filePath);
    DatabaseThreadConnection& connection = local.byDatabase[this];
    connection.name = connectionName;
    return connection;
}

DatabaseThreadConnection* Database::threadConnection() {
    try {
        return &openThreadConnection();
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

qint64 Database::countLines(const Element& element) {
    QMutexLocker lock(&mutex);
    DatabaseThreadConnection* connection = threadConnection();
    if (!connection)
        return 0;
    QSqlQuery query(QSqlDatabase::database(connection->name, false));
    if (!query.prepare(QStringLiteral("SELECT COUNT(*) AS cnt FROM lines WHERE element = ?;")))
        return 0;
    query.bindValue(0, int(element.atomicNumber));
    if (!query.exec() || !query.next())
        return 0;
    const qint64 count = query.value(0).toLongLong();
    query.finish();
    return count;
}

qint64 Database::countLines(const Search& search) {
    const std::optional<QString> sql = searchQuery(search, QStringLiteral("COUNT(*)"), false);
    if (!sql)
        return 0;
    QMutexLocker lock(&mutex);
    DatabaseThreadConnection* connection = threadConnection();
    if (!connection)
        return 0;
    QSqlQuery query(QSqlDatabase::database(connection->name, false));
    if (!query.prepare(*sql))
        return 0;
    query.bindValue(0, search.atomicNumber());
    if (!query.exec() || !query.next())
        return 0;
    const qint64 count = query.value(0).toLongLong();
    query.finish();
    return count;
}

QVector<EmissionLine> Database::find(const Search& search, qint64 limit) {
    const std::optional<QString> sql = searchQuery(search, QStringLiteral("*"), limit != 0);
    if (!sql)
        return {};
    QMutexLocker lock(&mutex);
    DatabaseThreadConnection* connection = threadConnection();
    if (!connection)
        return {};
    QSqlQuery query(QSqlDatabase::database(connection->name, false));
    query.setForwardOnly(true);
    if (!query.prepare(*sql))
        return {};
    query.bindValue(0, search.atomicNumber());
    if (limit != 0)
        query.bindValue(1, limit);
    if (!query.exec())
        return {};
    return readLines(query);
}

QVector<EmissionLine> Database::nearest(double wavelength, double radius) {
    // The range is a little wider than the radius so that rounding in the distance
    // test can never drop a line the scan would find.
    const double slack = (std::fabs(wavelength) + std::fabs(radius)) * 1e-9;
    QMutexLocker lock(&mutex);
    DatabaseThreadConnection* connection = threadConnection();
    if (!connection)
        return {};
    if (!connection->nearestQuery) {
        auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(connection->name, false));
        query->setForwardOnly(true);
        if (!query->prepare(QString::fromLatin1(nearestRangeSql)))
            return {};
        connection->nearestQuery = std::move(query);
    }
    QSqlQuery& query = *connection->nearestQuery;
    query.bindValue(0, wavelength - radius - slack);
    query.bindValue(1, wavelength + radius + slack);
    query.bindValue(2, wavelength);
    query.bindValue(3, radius);
    query.bindValue(4, wavelength);
    if (!query.exec())
        return {};
    return readLines(query, nearestColumns);
}

kernels::LineCatalogue Database::catalogue() {
    std::vector<kernels::CatalogueLine> lines;
    {
        QMutexLocker lock(&mutex);
        DatabaseThreadConnection* connection = threadConnection();
        if (!connection)
            return {};
        QSqlQuery query(QSqlDatabase::database(connection->name, false));
        query.setForwardOnly(true);
        // The rows nearest() reads: its range test is false for NULL and for text.
        if (!query.prepare(QStringLiteral("SELECT wavelength, id, element, ionization, gk, aki, "
                                          "ek, intensity, gi, ei FROM lines "
                                          "WHERE typeof(wavelength) "
                                          "IN ('real', 'integer');")) ||
            !query.exec())
            return {};
        while (query.next()) {
            kernels::CatalogueLine line;
            line.wavelength = query.value(0).toDouble();
            // NULL ids come first among equal wavelengths, as in SQL's ordering.
            line.id = query.isNull(1) ? std::numeric_limits<std::int64_t>::min()
                                      : query.value(1).toLongLong();
            line.element = ElementTable::byNumber(query.value(2).toInt()).atomicNumber;
            line.ionization = query.value(3).toInt();
            line.gk = query.value(4).toDouble();
            line.aki = query.value(5).toDouble();
            line.ek = query.value(6).toDouble();
            line.intensity = query.value(7).toDouble();
            line.gi = query.value(8).toDouble();
            line.ei = query.value(9).toDouble();
            lines.push_back(line);
        }
        query.finish();
    }
    return kernels::LineCatalogue(std::move(lines));
}

QVector<EmissionLine> Database::nearestByScan(double wavelength, double radius) {
    QMutexLocker lock(&mutex);
    DatabaseThreadConnection* connection = threadConnection();
    if (!connection)
        return {};
    QSqlQuery query(QSqlDatabase::database(connection->name, false));
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromLatin1(nearestScanSql)))
        return {};
    query.bindValue(QStringLiteral(":wl"), wavelength);
    query.bindValue(QStringLiteral(":radius"), radius);
    if (!query.exec())
        return {};
    return readLines(query);
}
