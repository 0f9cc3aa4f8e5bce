#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "common/CommonNode.h"

// Writes a dataset's metadata table as CSV: a header line with the column names, then one
// line per spectrum. Numbers are written in the shortest form that reads back as the same
// number (std::to_chars), so no two different values print alike; whole numbers as
// integers, flags as true and false, lists and maps as compact JSON, empty cells as empty
// fields. Fields holding the separator, a double quote or a line break are quoted, quotes
// doubled (RFC 4180). The file is written beside its target and moved into place when
// complete.
class ExportTableNode : public CommonNode {
    Q_OBJECT
public:
    explicit ExportTableNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    // "file" goes through the output-name check; the other keys through the table.

    struct Settings {
        QString path;
        QString pathError;  // why the value given for "file" names no file
        QString columns;    // ";"-separated names; empty: every column in table order
        QString separator = QStringLiteral(",");
    };
    const Settings& settings() const { return current; }

    Q_INVOKABLE QStringList parameterErrors() const;
    Q_INVOKABLE QStringList parameterWarnings() const;

    // Hands the CSV text of `dataset`'s table to `sink` in pieces of about a megabyte,
    // calling `perRow` (when set) before each row; throws naming a column that the table
    // does not have.
    static void writeTable(const Matrix& dataset, const QString& columns, const QString& separator,
                           const std::function<void(const QByteArray& text)>& sink,
                           const std::function<void(int row)>& perRow = {});
    // One field: numbers shortest round-trip, quoting as above.
    static QByteArray field(const QVariant& value, const QByteArray& separator);

public slots:
    void input(Matrix dataset);

private:
    Settings current;
};
