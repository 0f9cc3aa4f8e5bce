#include <gtest/gtest.h>

#include <QJsonObject>

#include "data/JsonRead.h"

TEST(JsonRead, KeyGivenTwiceInOneObject) {
    struct Case {
        const char* text;
        const char* key;  // nullptr: no key given twice
        int offset;       // of the second key's opening quote
    } cases[] = {
        {R"({"a": 1, "a": 2})", "a", 9},
        {R"({"a": 1, "b": {"a": 2}})", nullptr, -1},
        {R"([{"a": 1}, {"a": 1}])", nullptr, -1},
        {R"({"a": {"b": 1}, "a": 2})", "a", 16},
        {R"({"k": [1, 2, {"k": 1}], "k": 3})", "k", 24},
        // Keys and values are told apart: a value equal to a key, commas and quotes inside
        // strings, and keys after nested arrays.
        {R"({"a": "a", "b": "a"})", nullptr, -1},
        {R"({"a": "x, \"a\": 1", "b": [1, "a", {}], "c": 1})", nullptr, -1},
        {R"({"x": [[1, 2], [3]], "y": 1, "x": 0})", "x", 29},
        // Escapes are compared decoded.
        {R"({"a\u0062": 1, "ab": 2})", "ab", 15},
        {R"({"a\"b": 1, "a\"b": 2})", "a\"b", 12},
        {R"({"a\\": 1, "a\\\\": 2})", nullptr, -1},
        // Text that is not JSON is left to the parser.
        {R"({"a": 1, "a)", nullptr, -1},
        {R"(}{"a": 1, "a": 1})", nullptr, -1},
        {"", nullptr, -1},
    };
    // Qt's parser takes "c\0X" and "c\0Y" for one key (and loses a value): such keys are
    // refused, raw or escaped.
    const QByteArray nul[] = {QByteArray("{\"c\0X\": [1], \"c\0Y\": [2]}", 24),
                              QByteArray(R"({"c\u0000X": [1], "c\u0000Y": [2]})")};
    for (const QByteArray& text : nul) {
        QString key;
        EXPECT_EQ(jsonread::duplicateKeyOffset(text, &key), text.indexOf(", \"c") + 2);
        EXPECT_EQ(key.left(1), "c");
    }
    for (const Case& c : cases) {
        QString key;
        EXPECT_EQ(jsonread::duplicateKeyOffset(c.text, &key), c.offset) << c.text;
        if (c.key) {
            EXPECT_EQ(key, QString::fromUtf8(c.key)) << c.text;
        }
    }
}

// Objects past the linear search and deep nesting stay correct (and linear).
TEST(JsonRead, LargeObjectsAndDeepNesting) {
    QByteArray many = "{";
    for (int i = 0; i < 100000; ++i)
        many += "\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i) + ", ";
    QByteArray unique = many;
    unique.chop(2);
    unique += "}";
    EXPECT_EQ(jsonread::duplicateKeyOffset(unique), -1);
    QByteArray twice = many + "\"k99999\": 0}";
    QString key;
    EXPECT_EQ(jsonread::duplicateKeyOffset(twice, &key), twice.size() - 12);
    EXPECT_EQ(key, "k99999");
    twice = many + "\"k3\": 0}";
    EXPECT_EQ(jsonread::duplicateKeyOffset(twice, &key), twice.size() - 8);
    EXPECT_EQ(key, "k3");

    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_EQ(jsonread::duplicateKeyOffset(deep), -1);
    jsonread::Error error;
    EXPECT_TRUE(jsonread::parse(deep, &error).isNull());
    EXPECT_FALSE(error.duplicateKey);
}

TEST(JsonRead, ParseReportsDuplicatesAndQtErrors) {
    jsonread::Error error;
    EXPECT_TRUE(jsonread::parse(R"({"a": [1], "a": [2]})", &error).isNull());
    EXPECT_TRUE(error.duplicateKey);
    EXPECT_EQ(error.message, "key \"a\" given twice in one object");
    EXPECT_EQ(error.offset, 12);

    error = {};
    EXPECT_TRUE(jsonread::parse(R"({"a": })", &error).isNull());
    EXPECT_FALSE(error.duplicateKey);
    EXPECT_FALSE(error.message.isEmpty());
    EXPECT_GT(error.offset, 0);

    error = {};
    const QJsonDocument document = jsonread::parse(R"({"a": {"b": 1}, "b": {"a": 2}})", &error);
    EXPECT_EQ(error.offset, -1);
    EXPECT_EQ(document.object().value("b").toObject().value("a").toInt(), 2);
}

// Qt reads an escape JSON does not have as the bare character ("\k" -> "k"), so a
// Windows-style path would silently name another file; such text is refused.
TEST(JsonRead, EscapesJsonDoesNotHaveAreRefused) {
    struct Case {
        QByteArray text;
        int offset;  // of the offending backslash, or -1
    };
    const Case cases[] = {
        {R"({"file": "results\kplot.svg"})", 17},
        {R"({"file": "C:\data\steel.qvi"})", 12},
        {R"(["\x41"])", 2},
        {QByteArray("[\"a\\", 4) + QByteArray(1, '\0') + "\"]", 3},
        {R"({"k\q": 1})", 3},
        // Every escape JSON has, escaped quotes and backslashes before a closing quote.
        {R"(["\" \\ \/ \b \f \n \r \t \u0041", "\\", "a\\\"b"])", -1},
        // Backslashes outside strings are Qt's to refuse; a text ending in a backslash too.
        {R"([1] \k)", -1},
        {R"(["abc\)", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonread::badEscapeOffset(c.text), c.offset) << c.text.constData();
        jsonread::Error error;
        const QJsonDocument document = jsonread::parse(c.text, &error);
        if (c.offset >= 0) {
            EXPECT_TRUE(document.isNull()) << c.text.constData();
            EXPECT_EQ(error.offset, c.offset + 1);
            EXPECT_FALSE(error.duplicateKey);
            EXPECT_TRUE(error.message.startsWith("invalid escape in a text: \\"))
                << c.text.constData();
        }
    }
    jsonread::Error error;
    jsonread::parse(R"({"file": "results\kplot.svg"})", &error);
    EXPECT_EQ(error.message, "invalid escape in a text: \\k (a backslash is written \\\\)");
    EXPECT_FALSE(jsonread::parse(R"(["\" \\ \/ \b \f \n \r \t \u0041"])").isNull());
}
