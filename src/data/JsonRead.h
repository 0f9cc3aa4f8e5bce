#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace jsonread {

struct Error {
    QString message;  // Qt's text, or the key given twice
    int offset = -1;  // as QJsonParseError::offset: one past the place of the fault
    bool duplicateKey = false;
};

// QJsonDocument::fromJson, except that an object giving one key twice is refused: Qt keeps
// the last value and drops the other without a word (and without freeing it), so a graph
// with two "connections" would run with one of them; and so is an escape JSON does not
// have, which Qt reads as the bare character. Returns a null document and fills *error on
// any fault.
QJsonDocument parse(const QByteArray& text, Error* error = nullptr);

// "line L, column C" of the place an Error's offset points at (one past the fault);
// columns count characters, not bytes.
QString position(const QByteArray& text, int offset);

// The first backslash inside a string of text that starts no JSON escape ("\k"), or -1.
// Qt reads "\k" as "k", so a Windows-style "results\kplot.svg" would name another file.
int badEscapeOffset(const QByteArray& text);

// The first key given twice in one object of text (offset of its second opening quote),
// or -1. Text that is not JSON gives -1; QJsonDocument::fromJson reports it.
int duplicateKeyOffset(const QByteArray& text, QString* key = nullptr);

}  // namespace jsonread
