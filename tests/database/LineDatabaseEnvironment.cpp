// Process-wide fixture of test_database: the line databases are registered once per
// process, so every test of this executable sees the same two files:
//   <tmp>/nist.sqlite      a copy of the built NIST database, its wavelength index dropped
//   <tmp>/Quorlin.sqlite   missing at start, so opening creates it with the seed row
//   <tmp>/work             the working directory while the tests run
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>

#include "LineDatabaseFolder.h"

namespace {

class LineDatabaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<linedbtest::LineDatabaseFolder>();
        ASSERT_TRUE(folder->isValid());
        const QString source = linedbtest::builtDatabaseDir() + QStringLiteral("/nist.sqlite");
        const QString copy = folder->path(QStringLiteral("nist.sqlite"));
        ASSERT_TRUE(QFile::copy(source, copy)) << source.toStdString();
        QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        linedbtest::scalar(copy, QStringLiteral("DROP INDEX lines_wavelength;"));
        ASSERT_EQ(linedbtest::scalar(copy, QStringLiteral("SELECT COUNT(*) FROM sqlite_master "
                                                          "WHERE type = 'index';"))
                      .toInt(),
                  0);
    }
    void TearDown() override { folder.reset(); }

private:
    std::unique_ptr<linedbtest::LineDatabaseFolder> folder;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new LineDatabaseEnvironment);

}  // namespace
