#pragma once

#include <QString>
#include <QStringList>

// QString forms of the shared text-field functions (kernels/TextFormat.h): quoting of
// metadata and rule fields, and the backslash-t / backslash-n control escapes.

// Quotes `text` when it is empty or contains a double quote, whitespace, ";", the text
// `separator` (when not empty), or (with `letterRule`) an ASCII letter; line feeds and
// tabs become backslash-n and backslash-t in every case.
QString quoteField(const QString& text, bool letterRule, const QString& separator = QString());
// Quoting of a name in the wavelength ranges' text form (kernels/TextFormat.h,
// quoteName): as quoteField without the letter rule and without the control escapes.
QString quoteName(const QString& text);
// Undoes the quoting of a token enclosed in double quotes; other tokens are unchanged.
QString unquoteField(const QString& token);
// Backslash-t becomes a tab, backslash-n a line feed.
QString unescapeControls(const QString& text);
// `text` as a JavaScript string literal (JSON encoding, with U+2028 and U+2029 escaped
// as well), so that any text spliced into script source stays one string.
QString scriptString(const QString& text);
// The tokens of a rule text, quotes and escapes kept (kernels/TextFormat.h,
// tokenizeFields): quoteField's fields separated by whitespace.
QStringList tokenizeFields(const QString& text);
// The text of a token, the exact inverse of quoteField (kernels/TextFormat.h).
QString decodeField(const QString& token);
