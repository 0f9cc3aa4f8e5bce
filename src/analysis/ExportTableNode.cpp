#include "analysis/ExportTableNode.h"

#include <algorithm>
#include <QJsonDocument>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/FileSafety.h"
#include "data/TextQuoting.h"

namespace {

const QString fileKey = QStringLiteral("file");

QByteArray quoted(const QByteArray& text, const QByteArray& separator) {
    const bool needsQuotes = text.contains('"') || text.contains('\n') || text.contains('\r') ||
                             (!separator.isEmpty() && text.contains(separator));
    if (!needsQuotes)
        return text;
    QByteArray result = text;
    result.replace('"', QByteArrayLiteral("\"\""));
    return '"' + result + '"';
}

template <class Number>
QByteArray shortest(Number value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, int(written.ptr - buffer));
}

}  // namespace

ExportTableNode::ExportTableNode(QObject* parent) : CommonNode(parent) {
    params
        .outputFile(fileKey, "Table file", &current.path, &current.pathError,
                    QStringLiteral(".csv"), QStringLiteral("Table (*.csv);;All files (*.*)"))
        .describe(
            "The CSV file; .csv is added when missing. Numbers keep every digit they need to "
            "read back exactly (\"Export data\" writes six fixed decimals).");
    params.text("columns", "Columns", &current.columns, "spectrum;centre;area")
        .describe(
            "The columns to write, in this order, separated by \";\"; empty: every column, in "
            "name order.");
    params.text("separator", "Column separator", &current.separator, ",")
        .describe("Between the fields of a line; \\t is a tab. Not a double quote.");
}

QVector<libsgraph::NodeBlock> ExportTableNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset whose metadata table is written, such as the output of \"Peak table\".");
    return {block};
}

QStringList ExportTableNode::parameterErrors() const {
    if (!current.pathError.isEmpty())
        return {QStringLiteral("\"file\": ") + current.pathError};
    return {};
}

QStringList ExportTableNode::parameterWarnings() const {
    QStringList warnings;
    const QString separator = unescapeControls(current.separator);
    if (separator.isEmpty() || separator.contains(QLatin1Char('"')))
        warnings << QStringLiteral(
            "\"separator\" must be a text without double quotes, such as \",\" or \"\\t\"");
    if (current.path.isEmpty() && current.pathError.isEmpty())
        warnings << QStringLiteral("\"file\" is not given: nothing will be written");
    return warnings;
}

QByteArray ExportTableNode::field(const QVariant& value, const QByteArray& separator) {
    switch (value.userType()) {
        case QMetaType::UnknownType:
            return {};
        case QMetaType::Double:
            return shortest(value.toDouble());
        case QMetaType::Float:
            return shortest(value.toFloat());
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
            return shortest(value.toLongLong());
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
            return shortest(value.toULongLong());
        case QMetaType::Bool:
            return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return quoted(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact),
                          separator);
        default:
            return quoted(value.toString().toUtf8(), separator);
    }
}

void ExportTableNode::writeTable(const Matrix& dataset, const QString& columns,
                                 const QString& separatorText,
                                 const std::function<void(const QByteArray&)>& sink,
                                 const std::function<void(int)>& perRow) {
    MetadataTable* table = dataset->table();
    const QStringList names = table->columns();
    QStringList chosen = columns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& name : chosen)
        name = name.trimmed();
    chosen.removeAll(QString());
    if (chosen.isEmpty()) {
        // Every column in name order: a stored dataset (a result served from the cache)
        // gives its columns in that order, so a fresh run and a cached one write alike.
        chosen = names;
        std::sort(chosen.begin(), chosen.end());
    }
    QVector<int> order;
    for (const QString& name : qAsConst(chosen)) {
        const int index = names.indexOf(name);
        if (index < 0)
            throw libsgraph::ErrorException(
                QStringLiteral("\"columns\": the table of %1 has no column \"%2\"; it has: %3")
                    .arg(dataset->metaFileName(), name, names.join(QStringLiteral(", "))));
        order.append(index);
    }
    const QString unescaped = unescapeControls(separatorText);
    if (unescaped.isEmpty() || unescaped.contains(QLatin1Char('"')))
        throw libsgraph::ErrorException(
            QStringLiteral("\"separator\" must be a text without double quotes, not \"%1\"")
                .arg(separatorText));
    const QByteArray separator = unescaped.toUtf8();

    QByteArray text;
    for (int i = 0; i < chosen.size(); ++i) {
        if (i)
            text += separator;
        text += quoted(chosen[i].toUtf8(), separator);
    }
    text += '\n';
    const int rows = table->rowCount();
    for (int row = 0; row < rows; ++row) {
        if (perRow)
            perRow(row);
        const QVector<QVariant> cells = table->rowCells(row);
        for (int i = 0; i < order.size(); ++i) {
            if (i)
                text += separator;
            if (order[i] < cells.size())
                text += field(cells[order[i]], separator);
        }
        text += '\n';
        if (text.size() > (1 << 20)) {
            sink(text);
            text.clear();
        }
    }
    sink(text);
}

void ExportTableNode::input(Matrix dataset) {
    if (dataset.isNull())
        return;
    const Settings snapshot = current;
    startWorker([this, dataset, snapshot] {
        runWorker(QStringLiteral("Unknown error in ExportTableNode."), [&] {
            if (!snapshot.pathError.isEmpty())
                throw libsgraph::ErrorException(snapshot.pathError);
            if (snapshot.path.isEmpty()) {
                setComputationProgress(1.0);
                return;
            }
            filesafety::AtomicFile file(snapshot.path);
            if (!file.open())
                throw libsgraph::ErrorException(
                    QStringLiteral("Can not open file %1 for writing the table.")
                        .arg(snapshot.path));
            const int rows = std::max(1, dataset->table()->rowCount());
            writeTable(
                dataset, snapshot.columns, snapshot.separator,
                [&](const QByteArray& text) { file.write(text.constData(), text.size()); },
                [&](int row) {
                    if (row % 1024 == 0) {
                        processEvents();
                        setComputationProgress(double(row) / double(rows));
                    }
                });
            file.commit();
            setComputationProgress(1.0);
        });
    });
}
