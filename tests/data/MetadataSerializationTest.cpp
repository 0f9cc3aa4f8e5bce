// The metadata text written row by row must be byte for byte what Qt's JSON document wrote
// before: stored files, cache records and the "text changed" check compare these bytes.
// Many generated tables (odd names, every cell type, ragged rows) are serialised both ways.
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sys/stat.h>

#include "data/DataFile.h"
#include "data/JsonStreamWriter.h"
#include "support/TestSupport.h"

namespace {

// The serialisation as it was, through QJsonObject, QJsonArray and QJsonDocument.
QByteArray qtSerialization(DataFile& file) {
    // Qt's object keeps its keys sorted, so insertion order does not matter, but the counts and
    // the "data" array are inserted last and replace any global metadata key of the same name.
    QJsonObject object = QJsonObject::fromVariantMap(file.metadata());
    // Counts are inserted as doubles, so they are written as JSON numbers.
    object.insert(QStringLiteral("samples"), double(file.samples()));
    object.insert(QStringLiteral("wavelengths"), double(file.wavelengths()));
    const QStringList columns = file.table()->columns();
    QJsonArray rows;
    for (quint64 row = 0; row < file.samples(); ++row) {
        QJsonObject element;
        // A later column with the same name replaces the earlier one's value, and an undefined
        // JSON value removes the key from the row object.
        for (int column = 0; column < columns.size(); ++column)
            element.insert(columns[column],
                           QJsonValue::fromVariant(file.table()->value(int(row), column)));
        rows.append(element);
    }
    object.insert(QStringLiteral("data"), rows);
    // Indented form: four spaces per level, with a newline after the closing brace.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The first differing line, for a readable failure.
std::string firstDifference(const QByteArray& expected, const QByteArray& actual) {
    // A line missing on one side reads "<end>", so a text that is only a prefix of the other is
    // still reported.
    const QList<QByteArray> a = expected.split('\n');
    const QList<QByteArray> b = actual.split('\n');
    for (int i = 0; i < std::max(a.size(), b.size()); ++i) {
        const QByteArray x = a.value(i, "<end>");
        const QByteArray y = b.value(i, "<end>");
        if (x != y)
            return "line " + std::to_string(i + 1) + ": Qt \"" + x.toStdString() +
                   "\", streamed \"" + y.toStdString() + "\"";
    }
    return "same lines";
}

// Seeded, so every generated table can be rebuilt from the seed that a failure reports.
class Generator {
public:
    explicit Generator(quint32 seed) : random(seed) {}

    // Returns a value from 0 to n-1; chance(p) is true for p out of 100 draws.
    int below(int n) { return int(random.bounded(quint32(n))); }
    bool chance(int percent) { return below(100) < percent; }

    // Length runs from 0 to maxLength; each character is a random non-BMP code point as a
    // surrogate pair with chance 8 in 100, otherwise one unit from the pool, which itself holds
    // lone surrogates.
    QString text(int maxLength) {
        // ASCII with every escaped character, multi-byte UTF-8, pairs and lone surrogates.
        static const ushort pool[] = {
            'a',    'b',    'Z',    '0',    '9',    ' ',    '_',    '"',    '\\',   '/',
            '\b',   '\f',   '\n',   '\r',   '\t',   0x00,   0x01,   0x1f,   0x7f,   0x80,
            0xe9,   0x7ff,  0x800,  0x3b1,  0x4e2d, 0xd7ff, 0xe000, 0xfffd, 0xfeff, 0xffff,
            0xd800, 0xdbff, 0xdc00, 0xdfff, '{',    '[',    ',',    'e',    '-',    '+'};
        QString result;
        const int length = below(maxLength + 1);
        for (int i = 0; i < length; ++i) {
            if (chance(8)) {
                // below(0xfffff) is at most 0xffffe, so code stays between 0x10000 and 0x10fffe,
                // inside the Unicode range.
                const uint code = 0x10000 + uint(below(0xfffff));
                result += QChar(QChar::highSurrogate(code));
                result += QChar(QChar::lowSurrogate(code));
            } else {
                result += QChar(pool[below(int(sizeof pool / sizeof pool[0]))]);
            }
        }
        return result;
    }

    double number() {
        static const double specials[] = {0.0,
                                          -0.0,
                                          0.1,
                                          -0.1,
                                          1e-300,
                                          5e-324,
                                          -5e-324,
                                          1e-5,
                                          1e-7,
                                          0.000123,
                                          123.456,
                                          1e15,
                                          1e16,
                                          1e17,
                                          1e21,
                                          1e300,
                                          std::numeric_limits<double>::max(),
                                          9007199254740991.0,
                                          9007199254740992.0,
                                          9007199254740994.0,
                                          -9007199254740992.0,
                                          9223372036854775808.0,
                                          -9223372036854775808.0,
                                          18446744073709551616.0,
                                          std::nan(""),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity()};
        // Four kinds, equally likely: a listed special value, a raw bit pattern, a large whole
        // number or a short decimal.
        switch (below(4)) {
            case 0:
                return specials[below(int(sizeof specials / sizeof specials[0]))];
            case 1: {  // any bit pattern: every magnitude, subnormals, NaNs
                const quint64 bits = random.generate64();
                double value;
                // Copying the bits avoids an aliasing cast; the result may be NaN, an infinity or
                // a subnormal.
                std::memcpy(&value, &bits, sizeof value);
                return value;
            }
            case 2:  // whole numbers of every size up to beyond 2^64
                // A 64-bit value shifted right by 0 to 63 bits and scaled by 2^0 to 2^15, so
                // magnitudes reach well past 2^64, with a random sign.
                return std::ldexp(double(random.generate64() >> below(64)), below(16)) *
                       (chance(50) ? -1 : 1);
            default:  // short decimals, as measurements are
                // A whole number from -1000000 to 1000000 divided by 10^0 to 10^8.
                return double(below(2000001) - 1000000) / std::pow(10.0, below(9));
        }
    }

    QVariant scalar() {
        // Out of 17 cases, three give a number, two a short text and two an exotic type.
        switch (below(17)) {
            case 0:
                return QVariant();
            case 1:
                return chance(50);
            case 2:
                return int(random.generate());
            case 3:
                return std::numeric_limits<int>::min();
            case 4:
                return uint(random.generate());
            case 5:
                return qlonglong(random.generate64()) >> below(64);
            case 6:
                return chance(50) ? std::numeric_limits<qlonglong>::max()
                                  : std::numeric_limits<qlonglong>::min();
            case 7:
                return qulonglong(random.generate64());
            case 8: {  // as a float, beyond its range as an infinity
                // Converting an out-of-range double to float is undefined, so such values become a
                // signed float infinity first.
                const double value = number();
                if (std::fabs(value) > double(std::numeric_limits<float>::max()))
                    return (value > 0 ? 1 : -1) * std::numeric_limits<float>::infinity();
                return float(value);
            }
            case 9:
            case 10:
            case 11:
                return number();
            case 12:
            case 13:
                return text(12);
            case 14:
                return QString();
            default:
                return exotic();
        }
    }

    // Types Qt converts by its own rules (and differently inside lists and maps).
    QVariant exotic() {
        switch (below(14)) {
            case 0:
                return QByteArray("bytes \"\\\xff\x01");
            case 1:
                return QDate(2024, 2, 29);
            case 2:
                return QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
            case 3:
                return QUrl(QStringLiteral("https://example.org/a b?q=\"x\""));
            case 4:
                return QVariant::fromValue<short>(-5);
            case 5:
                return QChar(0xe9);
            case 6:
                return QVariantHash{{QStringLiteral("h"), 1}, {text(4), number()}};
            case 7:
                return QVariant::fromValue(QJsonValue(QJsonValue::Undefined));
            case 8:
                return QVariant::fromValue(QJsonValue(number()));
            case 9:
                return QVariant::fromValue(QJsonArray{1, QStringLiteral("x"), QJsonObject()});
            case 10:
                return QVariant::fromValue(nullptr);
            case 11:
                return QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"));
            case 12:
                return QVariant::fromValue(QJsonObject{{QStringLiteral("o"), 2.5}});
            default:
                return QVariant::fromValue<qint8>(7);
        }
    }

    QVariant value(int depth) {
        // Depth 3 always yields a scalar, so containers nest at most three levels; above that a
        // scalar is still chosen 70 times in 100.
        if (depth >= 3 || chance(70))
            return scalar();
        switch (below(3)) {
            case 0: {
                QStringList list;
                for (int i = below(4); i > 0; --i)
                    list << text(6);
                return list;
            }
            case 1: {
                QVariantList list;
                for (int i = below(5); i > 0; --i)
                    list << value(depth + 1);
                return list;
            }
            default: {
                QVariantMap map;
                for (int i = below(5); i > 0; --i)
                    map.insert(text(5), value(depth + 1));
                return map;
            }
        }
    }

private:
    QRandomGenerator random;
};

// Fills a dataset: global values of every type, columns with odd names (some renamed to a
// name another column has), ragged rows and rows left out entirely.
void fill(DataFile& file, Generator& generate) {
    for (int i = generate.below(6); i > 0; --i)
        file.metadataValue(generate.chance(20) ? QStringLiteral("data") : generate.text(8)) =
            generate.value(0);
    // Zero samples one time in ten, otherwise 0 to 24.
    const int samples = generate.chance(10) ? 0 : generate.below(25);
    file.setSamples(quint64(samples));
    const int columns = generate.chance(10) ? 0 : generate.below(7);
    QStringList names;
    for (int c = 0; c < columns; ++c)
        names << file.table()->columns().value(file.table()->addColumn(generate.text(6)));
    for (int row = 0; row < samples; ++row) {
        // About 15 rows in 100 get no cells, and each remaining cell is left unset one time in
        // five.
        if (generate.chance(15))
            continue;
        for (const QString& name : names)
            if (!generate.chance(20))
                file.cell(row, name) = generate.value(0);
    }
    if (columns > 1 && generate.chance(15))
        file.table()->setHeaderData(columns - 1, Qt::Horizontal, file.table()->columns().first());
}

}  // namespace

TEST(MetadataSerialization, GeneratedTablesMatchQtByteForByte) {
    QTemporaryDir dir;
    for (quint32 seed = 1; seed <= 1500; ++seed) {
        Generator generate(seed);
        Matrix file = DataFile::open(dir.filePath(QString("t%1").arg(seed)), DataFile::Update);
        fill(*file, generate);
        const QByteArray expected = qtSerialization(*file);
        const QByteArray actual = file->toJson();
        // Sizes are compared before bytes, and both failures name the seed and the first differing
        // line.
        ASSERT_EQ(expected.size(), actual.size())
            << "seed " << seed << ": " << firstDifference(expected, actual);
        ASSERT_TRUE(expected == actual)
            << "seed " << seed << ": " << firstDifference(expected, actual);
        file->discard();
    }
}

TEST(MetadataSerialization, EdgeTablesMatchQtByteForByte) {
    // U+1F600 lies outside the BMP, so in UTF-16 it is two units, the first being 0xD83D.
    const QString surrogatePair = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char* name;
        std::function<void(DataFile&)> fill;
    };
    const std::vector<Case> cases = {
        {"empty dataset", [](DataFile&) {}},
        {"rows without columns", [](DataFile& f) { f.setSamples(3); }},
        {"columns without rows",
         [](DataFile& f) {
             f.table()->addColumn("a");
             f.table()->addColumn("b");
         }},
        {"table shorter than the sample count",
         [](DataFile& f) {
             f.setSamples(4);
             f.cell(1, "x") = 1;
         }},
        {"keys ordered by UTF-16 units: a pair sorts before U+E000",
         [&](DataFile& f) {
             f.setSamples(2);
             for (const QString& name :
                  {QString(QChar(0xe000)), surrogatePair, QString("z"), QString(QChar(0xfffd)),
                   QString(QChar(0xe9)), QString(""), QString("Z")})
                 f.cell(0, name) = name;
             f.metadataValue(surrogatePair) = 1;
             f.metadataValue(QString(QChar(0xffff))) = 2;
             f.cell(1, "nested") = QVariantMap{{surrogatePair, 1}, {QString(QChar(0xe000)), 2}};
         }},
        {"numbers",
         [](DataFile& f) {
             const QVariantList values = {0.1,
                                          -0.0,
                                          1e-300,
                                          std::nan(""),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<qlonglong>::max(),
                                          std::numeric_limits<qlonglong>::min(),
                                          std::numeric_limits<qulonglong>::max(),
                                          qlonglong(9007199254740993),
                                          0.1f,
                                          1e21,
                                          9223372036854775808.0};
             f.setSamples(quint64(values.size()));
             for (int i = 0; i < values.size(); ++i) {
                 f.cell(i, "value") = values[i];
                 f.cell(i, "in a list") = QVariantList{values[i]};
             }
         }},
        {"undefined cell leaves its key out; the last of two equal names wins",
         [](DataFile& f) {
             f.setSamples(3);
             f.cell(0, "a") = 1;
             f.cell(0, "b") = QVariant::fromValue(QJsonValue(QJsonValue::Undefined));
             f.cell(1, "b") = 2;
             f.cell(2, "a") = QVariant::fromValue(QJsonValue(QJsonValue::Undefined));
             f.cell(2, "b") = 3;
             // Column 1 is renamed "a": in row 0 its undefined value removes the key, while in row
             // 2 its 3 replaces the first column's undefined value.
             f.table()->setHeaderData(1, Qt::Horizontal, "a");
         }},
        {"empty and nested containers",
         [](DataFile& f) {
             f.setSamples(1);
             f.cell(0, "l") = QVariantList{};
             f.cell(0, "s") = QStringList{};
             f.cell(0, "m") = QVariantMap{};
             f.cell(0, "deep") = QVariantList{QVariantMap{{"k", QVariantList{QVariantList{}}}},
                                              QStringList{"x"}, QVariantHash{{"h", 1}}};
             // lastOperation holds a map with an empty list, checking empty containers among the
             // global values too.
             f.metadataValue("lastOperation") =
                 QVariantMap{{"node", "X"}, {"list", QVariantList{}}};
         }},
    };
    QTemporaryDir dir;
    int index = 0;
    for (const Case& c : cases) {
        Matrix file = DataFile::open(dir.filePath(QString("e%1").arg(index++)), DataFile::Update);
        c.fill(*file);
        const QByteArray expected = qtSerialization(*file);
        const QByteArray actual = file->toJson();
        EXPECT_TRUE(expected == actual) << c.name << ": " << firstDifference(expected, actual);
        file->discard();
    }
}

// Single values through the writer at several depths against Qt's text of the same value
// inside an object (which is where the writer puts them).
TEST(MetadataSerialization, WriterValuesMatchQtAtEveryDepth) {
    Generator generate(77);
    for (int i = 0; i < 20000; ++i) {
        const QVariant value = generate.value(0);
        QJsonObject object;
        object.insert(QStringLiteral("k"), QJsonValue::fromVariant(value));
        const QByteArray expected = QJsonDocument(object).toJson(QJsonDocument::Indented);
        // The writer appends to a buffer that already holds Qt's indented object head, at depth 1;
        // false means the value is left out, and Qt then writes an empty object.
        QByteArray actual = "{\n    \"k\": ";
        if (JsonStreamWriter(actual).value(value, 1))
            actual += "\n}\n";
        else
            actual = "{\n}\n";
        ASSERT_TRUE(expected == actual) << i << ": " << firstDifference(expected, actual);
    }
}

// Numbers are formatted without Qt, so their text is compared with Qt's own on every kind
// of double: any bit pattern, float values (spectra, statistics of them), decimal scales
// from 1e-20 to 1e20, the bounds of Qt's choice between plain and exponent form, and whole
// numbers beyond 2^53 in the plain form.
TEST(MetadataSerialization, NumbersMatchQtShortestForm) {
    auto qt = [](double value, char format) {
        // FloatingPointShortest gives the shortest text that reads back to the same double.
        return QByteArray::number(value, format, QLocale::FloatingPointShortest);
    };
    auto ours = [](double value, char format) {
        // formatShortest fills the 32-byte buffer and returns the length written.
        char text[32];
        return QByteArray(text, formatShortest(value, format, text));
    };
    const double edges[] = {0.5,
                            1e-4,
                            1.5e-4,
                            9.9999e-5,
                            1e-5,
                            123456789.5,
                            9500000,
                            9.5e10,
                            9.5e11,
                            1.25e100,
                            1.25e101,
                            1e16,
                            1e21,
                            1.5e16,
                            1e15 + 0.5,
                            12345678912345.5,
                            2.5e-300,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::epsilon()};
    for (double edge : edges) {
        for (double value : {edge, -edge}) {
            // Each edge is checked with both signs.
            ASSERT_EQ(qt(value, 'g'), ours(value, 'g')) << value;
        }
    }
    std::mt19937_64 random(5);
    for (int i = 0; i < 400000; ++i) {
        const std::uint64_t bits = random();
        // The top 53 bits scaled to a fraction in [0, 1).
        const double unit = std::ldexp(double(bits >> 11), -53);
        double value = 0.0;
        switch (i % 4) {
            case 0:
                std::memcpy(&value, &bits, sizeof value);
                break;
            case 1:
                // Values rounded through float in roughly -5e4 to 5e4, as spectra are.
                value = double(float(unit * 1e5 - 5e4));
                break;
            case 2:
                // The fraction scaled by 10^-20 to 10^20, chosen from bits % 41.
                value = unit * std::pow(10.0, int(bits % 41) - 20);
                break;
            default:
                // A whole number below 2^44 plus one half, which is exact in a double.
                value = double(std::int64_t(bits >> 20)) + 0.5;
        }
        if (!std::isfinite(value))
            continue;
        ASSERT_EQ(qt(value, 'g'), ours(value, 'g')) << value;
        // Whole numbers between 2^53 and 2^64 are written plain.
        const double whole = std::ldexp(double((bits >> 11) | 1), 1 + int(bits % 11));
        if (whole < 18446744073709551616.0) {
            ASSERT_EQ(qt(whole, 'f'), ours(whole, 'f')) << whole;
        }
    }
}

// A writable dataset closed unchanged keeps its file (same inode, same bytes); a changed
// one is replaced. The text written is read back to the same table.
TEST(MetadataSerialization, UnchangedDatasetIsNotRewrittenAtClose) {
    QTemporaryDir dir;
    const QString path = dir.filePath("set.qvi");
    {
        // Leaving the block closes the dataset, which writes the file read back below.
        Matrix file = DataFile::open(path, DataFile::Update);
        file->setWavelengths(2);
        file->setSamples(2);
        file->cell(0, "file") = QStringLiteral("a \"b\".txt");
        file->cell(1, "shot") = 7;
        file->cell(1, "occurance") = QVariantMap{{"Fe", 0.015}, {"Cr", 1e-7}};
        file->metadataValue("lastOperation") = QVariantMap{{"node", "X"}};
    }
    const QByteArray written = testsupport::readFile(path);
    struct stat before {};
    // The inode shows whether closing replaced the file or kept it.
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &before), 0);
    {
        Matrix file = DataFile::open(path, DataFile::Update);
        // 1e-7 reads back as the same double.
        EXPECT_EQ(file->cell(1, "occurance").toMap().value("Cr").toDouble(), 1e-7);
        // The text made from the reopened dataset equals the bytes on disk, which is what lets
        // close keep the file.
        EXPECT_TRUE(file->toJson() == written);
    }
    struct stat after {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "rewritten although nothing changed";
    {
        Matrix file = DataFile::open(path, DataFile::Update);
        // One changed cell makes closing write a new file with a new inode.
        file->cell(0, "shot") = 8;
    }
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    // Reopened read-only to confirm that quotes in text and the changed number read back intact.
    Matrix reread = DataFile::open(path, DataFile::Read);
    EXPECT_EQ(reread->cell(0, "shot").toInt(), 8);
    EXPECT_EQ(reread->cell(0, "file").toString(), QStringLiteral("a \"b\".txt"));
}
