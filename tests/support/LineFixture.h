#pragma once

// A process-wide line-database fixture for tests of the line nodes and dialogs. The
// databases are found relative to the working directory and registered once per
// process, so a test executable installs this once (LineFixtureEnvironment) and every
// test sees the same files:
//   <tmp>/Quorlin.sqlite  the hand-made lines below ("Quorlin optimized")
//   <tmp>/nist.sqlite     a copy of the built NIST database ("NIST")
//   <tmp>/work            the working directory while the tests run

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace linefixture {

// Fe: 200.5 (stage 3), 199.0 (II), 200.7 (I), 202.0 (I), in this database order.
// Cr: 400.15 (I) and 700, 701, 702: 4 lines. H: 400.2 (I), its only line.
// Cu: 200 lines, 3 of them (299.98, 300.01, 300.02) near 300 nm, 197 from 500 nm.
// Mn: 250 lines from 600 nm in steps of 0.1 nm.
inline QStringList fixtureStatements() {
    QStringList sql{
        "CREATE TABLE lines (    id INTEGER,    wavelength REAL,    element INTEGER,    "
        "ionization INTEGER,    importance INTEGER,    state INTEGER,    matrix INTEGER,    "
        "concentration_min REAL,    concentration_max REAL,    intensity REAL,    author TEXT,    "
        "aki REAL,    ei REAL,    ek REAL,    gi INTEGER,    gk INTEGER);"};
    int id = 0;
    auto line = [&](double wavelength, int element, int stage, double aki = 1e7, double ei = 1.0,
                    double ek = 4.0, int gi = 3, int gk = 5) {
        sql << QStringLiteral(
                   "INSERT INTO lines VALUES(%1, %2, %3, %4, 0, 0, 0, 0, 0, 0, 'test', "
                   "%5, %6, %7, %8, %9);")
                   .arg(++id)
                   .arg(wavelength, 0, 'g', 12)
                   .arg(element)
                   .arg(stage)
                   .arg(aki, 0, 'g', 12)
                   .arg(ei, 0, 'g', 12)
                   .arg(ek, 0, 'g', 12)
                   .arg(gi)
                   .arg(gk);
    };
    line(200.5, 26, 3, 2.5e7, 1.5, 7.7, 9, 11);
    line(199.0, 26, 2);
    line(200.7, 26, 1);
    line(202.0, 26, 1);
    line(400.15, 24, 1);
    for (double w : {700.0, 701.0, 702.0})
        line(w, 24, 1);
    line(400.2, 1, 1);
    for (int i = 0; i < 197; ++i)
        line(500.0 + i * 0.5, 29, 1);
    for (double w : {299.98, 300.01, 300.02})
        line(w, 29, 1);
    for (int i = 0; i < 250; ++i)
        line(600.0 + i * 0.1, 25, 2);
    return sql;
}

inline bool runStatements(const QString& file, const QStringList& statements) {
    const QString name = QStringLiteral("fixture-") + QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open() && db.transaction();
        QSqlQuery query(db);
        for (const QString& statement : statements)
            ok = ok && query.exec(statement);
        ok = ok && db.commit();
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

class LineFixtureEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        previous = QDir::currentPath();
        root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root->isValid());
        QDir(root->path()).mkdir(QStringLiteral("work"));
        ASSERT_TRUE(
            runStatements(root->filePath(QStringLiteral("Quorlin.sqlite")), fixtureStatements()));
        const QString nist =
            QStringLiteral(SGRAPH_BUILD_DIR) + QStringLiteral("/share/sgraph/nist.sqlite");
        ASSERT_TRUE(QFile::copy(nist, root->filePath(QStringLiteral("nist.sqlite"))))
            << nist.toStdString();
        QFile(root->filePath(QStringLiteral("nist.sqlite")))
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QDir::setCurrent(root->filePath(QStringLiteral("work")));
    }
    void TearDown() override {
        QDir::setCurrent(previous);
        root.reset();
    }

private:
    QString previous;
    std::unique_ptr<QTemporaryDir> root;
};

}  // namespace linefixture
