#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <vector>

// Appends JSON text to a byte buffer, byte for byte as Qt 5.15 writes the same values with
// QJsonDocument::toJson(QJsonDocument::Indented): keys in QJsonObject's (sorted) order,
// four spaces per level, Qt's number formatting and string escaping, and QVariants
// converted as QJsonValue::fromVariant converts them. Stored files and the change check of
// a dataset's metadata compare these bytes, so they must not drift from Qt's.
//
// A value at depth d is written from its first character on; its closing bracket gets
// 4 * d spaces (the caller writes the indentation before it). Values of types without a
// written-out rule (dates, byte arrays, hashes, JSON values, ...) are converted by Qt itself.
class JsonStreamWriter {
public:
    explicit JsonStreamWriter(QByteArray& out) : out(out) {}

    // `value` as QJsonValue::fromVariant(value). Returns false, having appended nothing,
    // when Qt converts it to an undefined value (which an object then leaves out).
    bool value(const QVariant& value, int depth);
    // A quoted string with Qt's escapes; lone surrogates become \uXXXX escapes.
    void string(const QString& text);
    // A finite number in Qt's shortest round-trip form (whole numbers below 2^64 without
    // an exponent), a non-finite one as null.
    void number(double value);

private:
    bool plain(const QVariant& value, int depth);
    bool converted(const QVariant& value, int depth);
    void indent(int depth) { out.append(4 * depth, ' '); }

    QByteArray& out;
};

// Writes finite `value` as QByteArray::number(value, format, QLocale::FloatingPointShortest)
// does for `format` 'g', or 'f' for whole numbers, into `out` (at least 32 bytes); returns
// the length. The shortest digits come from std::to_chars (the same digits as Qt's
// double-conversion, at a fraction of its cost), laid out by Qt's rules.
int formatShortest(double value, char format, char* out);

// Objects with one key per column of a table, as QJsonObject builds them when every
// column's cell of a row is inserted in column order: keys sorted, a later column of the
// same name replacing an earlier one, a value Qt converts to undefined leaving its key out.
class JsonRowWriter {
public:
    JsonRowWriter(const QStringList& columns, int depth);
    // The object of one row (cells by column; missing cells are null), from "{" to "}".
    void append(QByteArray& out, const QVector<QVariant>& cells) const;

private:
    struct Key {
        int column;
        QByteArray line;  // indentation, quoted name and ": "
    };
    std::vector<Key> keys;
    int depth;
};
