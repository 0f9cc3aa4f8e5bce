// Large metadata tables are stored in binary after the metadata file's JSON text: every
// cell type comes back, a range reads its rows, small tables stay JSON, and a damaged or
// newer table is refused with the file and the reason.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "data/CompactTable.h"
#include "data/DataFile.h"

namespace {

constexpr int kColumns = 8;
constexpr int kRows = int(compacttable::kMinimumCells / kColumns) + 3;

// The cell of each column at a row as written; every type the table stores.
QVariant writtenCell(int row, int column) {
    switch (column) {
        case 0:  // text: runs of one value, some distinct, some not ASCII
            return row % 7 == 0 ? QString("Fe II – %1").arg(row)
                                : QString("spectrum %1").arg(row / 5);
        case 1:
            return qint64(row) * 1000003 - (qint64(1) << 40);
        case 2:  // doubles, among them whole ones and non-finite ones
            if (row % 11 == 0)
                return std::numeric_limits<double>::quiet_NaN();
            return row % 3 == 0 ? double(row) : 0.1 * row + 1e-9;
        case 3:
            return row % 2 == 0;
        case 4:  // missing on most rows, empty text on some
            return row % 13 == 0 ? QVariant(QString()) : QVariant();
        case 5:  // what only JSON holds
            return row % 101 == 0 ? QVariant(QVariantMap{{"k", row}, {"l", QVariantList{1, "x"}}})
                                  : QVariant(int(row));
        case 6:
            return row % 97 == 0 ? QVariant(std::numeric_limits<quint64>::max())
                                 : QVariant(float(row) / 4.0f);
        default:
            return QVariant();
    }
}

// What reading it back gives: what the JSON form gives (whole numbers as integers).
QVariant expectedCell(int row, int column) {
    const QVariant cell = writtenCell(row, column);
    switch (cell.userType()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            return cell.toLongLong();
        case QMetaType::Float:
        case QMetaType::Double: {
            const double number = cell.toDouble();
            if (!std::isfinite(number))
                return QVariant();
            return std::trunc(number) == number ? QVariant(qlonglong(number)) : QVariant(number);
        }
        case QMetaType::ULongLong:  // beyond 2^53: a double, as JSON has it
            return QJsonValue::fromVariant(cell).toDouble();
        case QMetaType::QVariantMap:
            return QJsonValue::fromVariant(cell).toVariant();
        default:
            return cell;
    }
}

const QStringList columnNames = {"name", "count",  "value", "flag",
                                 "rare", "nested", "mixed", "empty"};

QString writeLarge(const QString& folder) {
    const QString path = folder + "/large.qvi";
    Matrix file = DataFile::open(path, DataFile::Update);
    file->setWavelengths(2);
    file->setSamples(kRows);
    file->metadataValue("note") = "global";
    for (int c = 0; c < kColumns; ++c)
        file->table()->addColumn(columnNames[c]);
    for (int row = 0; row < kRows; ++row) {
        QVector<QVariant> cells(kColumns);
        for (int c = 0; c < kColumns; ++c)
            cells[c] = writtenCell(row, c);
        file->table()->setRow(row, cells);
    }
    file->flush(true);
    return path;
}

void expectRows(const Matrix& file, int first, int count) {
    const QStringList columns = file->table()->columns();
    ASSERT_EQ(columns.size(), kColumns);
    for (int row = 0; row < count; ++row)
        for (int c = 0; c < kColumns; ++c) {
            const int at = columns.indexOf(columnNames[c]);
            const QVariant got = file->table()->value(row, at);
            const QVariant want = expectedCell(first + row, c);
            ASSERT_EQ(got.userType(), want.userType())
                << "row " << first + row << ", column " << qPrintable(columnNames[c]);
            ASSERT_EQ(got, want) << "row " << first + row << ", column "
                                 << qPrintable(columnNames[c]);
        }
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

TEST(CompactTable, LargeTableRoundTripsEveryCellType) {
    QTemporaryDir dir;
    const QString path = writeLarge(dir.path());
    const QByteArray contents = readAll(path);
    const int split = contents.indexOf('\0');
    ASSERT_GT(split, 0) << "a table of " << kRows * kColumns << " cells is stored in binary";
    const QJsonObject json = QJsonDocument::fromJson(contents.left(split)).object();
    EXPECT_FALSE(json.contains("data"));
    EXPECT_EQ(json.value("compactTable").toObject().value("version").toInt(), 1);

    Matrix file = DataFile::open(path, DataFile::Read);
    EXPECT_EQ(file->samples(), quint64(kRows));
    EXPECT_EQ(file->metadata().value("note").toString(), "global");
    EXPECT_FALSE(file->metadata().contains("compactTable"));
    // Columns in the JSON form's (sorted) order, so both forms read alike.
    QStringList sorted = columnNames;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(file->table()->columns(), sorted);
    expectRows(file, 0, kRows);

    // Written again unchanged: the same bytes (the change check compares them).
    Matrix update = DataFile::open(path, DataFile::Update);
    EXPECT_EQ(update->toJson(), contents);
}

TEST(CompactTable, RangeReadsItsRows) {
    QTemporaryDir dir;
    const QString path = writeLarge(dir.path());
    Matrix rows = DataFile::openRows(path, 5000, 1234, dir.path() + "/part.qvl");
    EXPECT_EQ(rows->samples(), 1234u);
    EXPECT_EQ(rows->table()->rowCount(), 1234);
    expectRows(rows, 5000, 1234);
}

TEST(CompactTable, SmallTablesStayJson) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/small.qvi";
    {
        Matrix file = DataFile::open(path, DataFile::Update);
        file->setWavelengths(1);
        file->setSamples(3);
        file->cell(2, "a") = 1.5;
    }
    const QByteArray contents = readAll(path);
    EXPECT_EQ(contents.indexOf('\0'), -1);
    EXPECT_TRUE(QJsonDocument::fromJson(contents).object().value("data").isArray());
    EXPECT_EQ(DataFile::open(path, DataFile::Read)->table()->value(2, 0), QVariant(1.5));
}

TEST(CompactTable, DamagedOrNewerTablesAreRefused) {
    QTemporaryDir dir;
    const QString path = writeLarge(dir.path());
    const QByteArray good = readAll(path);
    const int split = good.indexOf('\0');
    const QByteArray text = good.left(split);
    const QByteArray table = good.mid(split + 1);
    // The first column (sorted) is "count": its tags follow the header and its name.
    const int tags = 24 + 4 + 5;
    const auto withTable = [&](const std::function<void(QByteArray&)>& change) {
        QByteArray bytes = table;
        change(bytes);
        return text + '\0' + bytes;
    };
    const auto withText = [&](const QByteArray& from, const QByteArray& to) {
        QByteArray changed = text;
        changed.replace(from, to);
        return changed + '\0' + table;
    };
    // The "name" column holds the texts; the offset of its first row's text is damaged.
    const QByteArray nameColumn = QByteArray("\x04\0\0\0name", 8);
    const int nameValues = table.indexOf(nameColumn) + nameColumn.size() + kRows;
    const struct {
        const char* what;
        QByteArray contents;
        const char* reason;
    } cases[] = {
        {"truncated", good.left(good.size() - 1000), "truncated or damaged"},
        {"bytes appended", good + "xyz", "truncated or damaged"},
        {"no binary table", text, "come together"},
        {"binary without its key", withText("\"compactTable\"", "\"otherTable\"  "),
         "come together"},
        {"a newer layout", withText("\"version\": 1", "\"version\": 2"), "layout 2"},
        {"a wrong signature", withTable([](QByteArray& b) { b[0] = 'X'; }), "signature"},
        {"an unknown cell type", withTable([&](QByteArray& b) { b[tags + 7] = char(77); }),
         "unknown cell type 77"},
        {"a text beyond the texts",
         withTable([&](QByteArray& b) { std::memset(b.data() + nameValues, 0x7f, 8); }),
         "beyond the column's texts"},
        {"fewer rows than spectra", withTable([](QByteArray& b) { b[8] = char(b[8] - 1); }),
         "rows, but the file declares"},
    };
    for (const auto& c : cases) {
        writeAll(path, c.contents);
        try {
            DataFile::open(path, DataFile::Read);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const std::runtime_error& error) {
            const QString message = QString::fromUtf8(error.what());
            EXPECT_TRUE(message.contains(path)) << c.what << ": " << error.what();
            EXPECT_TRUE(message.contains(QLatin1String(c.reason)))
                << c.what << ": " << error.what();
        }
    }
}
