/*
 * Qt-side wrappers over the textformat routines. Each one converts its QString arguments to UTF-8,
 * passes the bytes on as string_view, and converts the std::string or views it gets back from
 * UTF-8. The QByteArray locals live until the call returns, which the views need. Only
 * scriptString takes another path, through Qt's JSON writer.
 */
#include "data/TextQuoting.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <string_view>

#include "kernels/TextFormat.h"

namespace {
std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), int(text.size()));
}
}  // namespace

QString quoteField(const QString& text, bool letterRule, const QString& separator) {
    const QByteArray utf8 = text.toUtf8();
    const QByteArray separatorUtf8 = separator.toUtf8();
    return fromStd(textformat::quoteField(view(utf8), letterRule, view(separatorUtf8)));
}

QString quoteName(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return fromStd(textformat::quoteName(view(utf8)));
}

QString unquoteField(const QString& token) {
    const QByteArray utf8 = token.toUtf8();
    return fromStd(textformat::unquoteField(view(utf8)));
}

QString unescapeControls(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return fromStd(textformat::unescapeControls(view(utf8)));
}

QString scriptString(const QString& text) {
    // Writing a one-element JSON array compactly yields a quoted, escaped JSON string between the
    // brackets: a"b becomes ["a\"b"], then "a\"b".
    QString encoded =
        QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    encoded = encoded.mid(1, encoded.size() - 2);  // the array's brackets
    // JSON allows raw U+2028 and U+2029 inside strings, but some JavaScript parsers treat them as
    // line ends inside a string literal, so they are escaped.
    encoded.replace(QChar(0x2028), QLatin1String("\\u2028"));
    encoded.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return encoded;
}

QStringList tokenizeFields(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QStringList tokens;
    // Each token is a view into utf8 and is turned into a QString at once, before utf8 is
    // destroyed.
    for (const std::string_view token : textformat::tokenizeFields(view(utf8)))
        tokens.append(QString::fromUtf8(token.data(), int(token.size())));
    return tokens;
}

QString decodeField(const QString& token) {
    const QByteArray utf8 = token.toUtf8();
    return fromStd(textformat::decodeField(view(utf8)));
}
