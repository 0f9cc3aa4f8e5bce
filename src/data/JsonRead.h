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
// with two "connections" would run with one of them. Returns a null document and fills
// *error on any fault.
QJsonDocument parse(const QByteArray& text, Error* error = nullptr);

// The first key given twice in one object of text (offset of its second opening quote),
// or -1. Text that is not JSON gives -1; QJsonDocument::fromJson reports it.
int duplicateKeyOffset(const QByteArray& text, QString* key = nullptr);

}  // namespace jsonread
