/*
 * Checks quoteField, unquoteField and unescapeControls. quoteField wraps a field in double quotes
 * when it holds whitespace, a double quote or the separator, which is ';' unless given. The loop
 * test holds whitespace detection to QChar::isSpace for every BMP character.
 */
#include <QChar>
#include <QString>
#include <gtest/gtest.h>

#include "data/TextQuoting.h"

// The UTF-8 kernel must class whitespace as Qt does, for every BMP character.
TEST(TextQuoting, WhitespaceAsQt) {
    int differences = 0;
    // Walks code points 1 to 0xFFFF. Surrogate halves are skipped because they are not characters
    // on their own.
    for (uint code = 1; code <= 0xffff; ++code) {
        const QChar c(code);
        if (c.isSurrogate())
            continue;
        // Places the character between "x" and "1", so the test is not about a leading or trailing
        // position.
        const QString text = QStringLiteral("x") + c + QStringLiteral("1");
        const bool quoted = quoteField(text, false).startsWith(QLatin1Char('"'));
        const bool expected = c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char(';');
        // Reports at most five mismatches in detail. The counter still totals all of them for the
        // check below.
        if (quoted != expected && ++differences <= 5)
            ADD_FAILURE() << "U+" << std::hex << code << " quoted " << quoted;
    }
    EXPECT_EQ(differences, 0);
}

TEST(TextQuoting, QStringForms) {
    // U+00A0, the no-break space, counts as whitespace, so the field is quoted.
    EXPECT_EQ(quoteField(QStringLiteral("Mn\u00a0II"), false), QStringLiteral("\"Mn\u00a0II\""));
    EXPECT_EQ(quoteField(QStringLiteral("\u00e9\u00c5"), true), QStringLiteral("\u00e9\u00c5"));
    EXPECT_EQ(quoteField(QStringLiteral("Fe"), true), QStringLiteral("\"Fe\""));
    EXPECT_EQ(quoteField(QString(), false), QStringLiteral("\"\""));
    EXPECT_EQ(quoteField(QStringLiteral("1,5"), false, QStringLiteral(",")),
              QStringLiteral("\"1,5\""));
    // Strips the outer quotes and turns each backslash-quote into a plain quote.
    EXPECT_EQ(unquoteField(QStringLiteral("\"\u00c5 \\\"x\\\"\"")), QStringLiteral("\u00c5 \"x\""));
    EXPECT_EQ(unescapeControls(QStringLiteral("\\t|\\n")), QStringLiteral("\t|\n"));
}
