/*
 * Exports a dataset as human-readable text: spectra go transposed into a data file (one line per
 * wavelength) and metadata into a delimited table, each only when its path is set. A slot copies
 * the settings and hands the export to a worker. The worker writes each file completely under a
 * temporary name, then commits the data file and then the metadata file while holding a lock on
 * the target. Separators are unescaped before use, and the warnings check them the same way.
 */
#include "nodes/OutputNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <numeric>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/Runnable.h"
#include "data/DataFile.h"
#include "data/FileSafety.h"
#include "data/TextQuoting.h"
#include "kernels/TextFormat.h"
#include "core/Exceptions.h"

namespace {

// Used for both files and for every line that writeTransposed emits, so the output has the same
// line ends on every platform.
const char kLineEnd[] = "\n";

// A text file written beside its target and moved into place by the caller: a full
// disk, an error or a stop leaves the previous file untouched and no partial file.
std::unique_ptr<filesafety::AtomicFile> openText(const QString& path, const char* what) {
    auto file = std::make_unique<filesafety::AtomicFile>(path);
    // A failed open throws at once with the file's own error text, so the caller never gets a file
    // that is not open.
    if (!file->open())
        throw libsgraph::ErrorException(QStringLiteral("Can not open file %1 for writing %2. (%3)")
                                            .arg(path, QLatin1String(what), file->errorString()));
    return file;
}

// Code-point order (QString's operator< compares UTF-16 units).
bool codePointLess(const QString& left, const QString& right) {
    // Comparing code points puts characters above U+FFFF after U+E000 to U+FFFF. For example
    // U+1F600 sorts after U+FFFD here, but before it in UTF-16 order, because its first unit is
    // 0xD83D.
    const QVector<uint> a = left.toUcs4();
    const QVector<uint> b = right.toUcs4();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The text of a metadata cell that is not a double. Lists and maps as compact JSON
// (their edit text), since their plain string form is empty.
QString cellText(const QVariant& value) {
    // Only list, string-list, map and hash values are turned into JSON; every other type uses
    // QVariant's own string conversion.
    const int type = value.userType();
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList ||
        type == QMetaType::QVariantMap || type == QMetaType::QVariantHash)
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    return value.toString();
}

}  // namespace

OutputNode::OutputNode(QObject* parent) : CommonNode(parent) {
    // A value of "data" or "meta" that names no file is reported when the node runs.
    params
        .outputFile("data", "Data file", &current.dataPath, &current.dataPathError,
                    QStringLiteral(".asc"), QStringLiteral("Data file (*.asc);;All files (*.*)"))
        .reconfigures()
        .describe(
            "Spectra as text: one line per wavelength, the wavelength first, then one column "
            "per spectrum; .asc is added when missing. Not written when empty.");
    params.text("dec", "Decimal separator", &current.decimal)
        .describe("Written in place of the decimal point in the data file.");
    params.text("col", "Column separator", &current.column)
        .describe(
            "Between the columns of the data file; \\t is a tab, \\n a line break. Must "
            "differ from the decimal separator.");
    params.block();
    params
        .outputFile("meta", "Meta file", &current.metaPath, &current.metaPathError,
                    QStringLiteral(".csv"), QStringLiteral("Data file (*.csv);;All files (*.*)"))
        .reconfigures()
        .describe(
            "Metadata table: a header line, then one line per spectrum, columns sorted by "
            "name; .csv is added when missing. Not written when empty. Numbers keep six fixed "
            "decimals, so small values (normalised areas) can print alike: \"Export table\" "
            "writes a table with every digit a number needs.");
    params.text("mdec", "Decimal separator", &current.metaDecimal)
        .describe("Written in place of the decimal point of numbers in the meta file.");
    params.text("mcol", "Column separator", &current.metaColumn)
        .describe(
            "Between the columns of the meta file; \\t is a tab. Must differ from its "
            "decimal separator.");
}

QVector<libsgraph::NodeBlock> OutputNode::configuration() {
    libsgraph::NodeBlock port;
    addInput(port, "1input(Matrix)", "Input dataset",
             "Dataset whose spectra and metadata shall be exported to human readable form.");
    // The input port block comes first, followed by the parameter blocks.
    return QVector<libsgraph::NodeBlock>{port} + parameterBlocks();
}

QStringList OutputNode::parameterWarnings() const {
    QStringList warnings;
    const auto check = [&](const QString& path, const QString& decimal, const QString& column,
                           const char* decimalKey, const char* columnKey) {
        // Both separators are compared after unescaping, so a column value of "\t" and a real tab
        // count as equal.
        const QString separator = unescapeControls(column);
        // A file that will not be written can't be misread, so it gets no warning.
        if (path.isEmpty() || unescapeControls(decimal) != separator)
            return;
        QString shown = separator;
        // The separator is escaped back for display. For example a tab shows as \t in the message,
        // not as blank space.
        shown.replace('\t', QLatin1String("\\t")).replace('\n', QLatin1String("\\n"));
        warnings << QString(
                        "\"%1\" and \"%2\" are both \"%3\": the numbers written to %4 can "
                        "not be told apart when read back")
                        .arg(QLatin1String(columnKey), QLatin1String(decimalKey), shown, path);
    };
    check(current.dataPath, current.decimal, current.column, "dec", "col");
    check(current.metaPath, current.metaDecimal, current.metaColumn, "mdec", "mcol");
    // This warning is held back while any path error exists, since that error already accounts for
    // the missing path.
    if (current.dataPath.isEmpty() && current.metaPath.isEmpty() && parameterErrors().isEmpty())
        warnings << QStringLiteral(
            "neither \"data\" nor \"meta\" is given: nothing will be exported");
    return warnings;
}

QStringList OutputNode::parameterErrors() const {
    QStringList errors;
    if (!current.dataPathError.isEmpty())
        errors << QStringLiteral("\"data\": ") + current.dataPathError;
    if (!current.metaPathError.isEmpty())
        errors << QStringLiteral("\"meta\": ") + current.metaPathError;
    return errors;
}

void OutputNode::input(Matrix dataset) {
    if (dataset.isNull())
        return;
    // The settings are copied now, so edits made while the worker runs do not change this export.
    const Settings snapshot = current;
    startWorker([this, dataset, snapshot] {
        runWorker(QStringLiteral("Unknown error in OutNode."), [&] {
            exportDataset(dataset, snapshot);
            setComputationProgress(1.0);
        });
    });
}

void OutputNode::exportDataset(const Matrix& dataset, const Settings& settings) {
    const QString decimal = unescapeControls(settings.decimal);
    const QString column = unescapeControls(settings.column);
    const QString metaDecimal = unescapeControls(settings.metaDecimal);
    const QString metaColumn = unescapeControls(settings.metaColumn);
    // Path errors are checked before any file is opened, so a bad "meta" path stops the run before
    // the "data" file is written too.
    for (const QString& error : {settings.dataPathError, settings.metaPathError})
        if (!error.isEmpty())
            throw libsgraph::ErrorException(error);
    // Both temporary files stay alive until the commits below. If either write throws, neither
    // target is replaced.
    std::unique_ptr<filesafety::AtomicFile> metaFile, dataFile;
    if (!settings.metaPath.isEmpty()) {
        metaFile = openText(settings.metaPath, "metadata");
        writeMetadata(dataset, *metaFile, metaDecimal, metaColumn);
        metaFile->finish();
    }
    if (!settings.dataPath.isEmpty()) {
        dataFile = openText(settings.dataPath, "data");
        writeData(dataset, *dataFile, decimal, column);
        dataFile->finish();
    }
    // Both complete: data first, metadata last, while concurrent exports to the same
    // files wait, so that the pair is always one export's.
    filesafety::TargetLock turn(dataFile ? dataFile->target() : metaFile->target());
    try {
        turn.acquire();
    } catch (const std::exception& e) {
        throw libsgraph::ErrorException(QString::fromLocal8Bit(e.what()));
    }
    if (dataFile)
        dataFile->commit();
    if (metaFile)
        metaFile->commit();
}

void OutputNode::writeMetadata(const Matrix& dataset, filesafety::AtomicFile& file,
                               const QString& decimal, const QString& column) {
    MetadataTable* table = dataset->table();
    const QStringList names = table->columns();
    // Column indexes in code-point order of their names (sorting the indexes keeps this
    // linear in lookups: a search of the name list per column is quadratic).
    QVector<int> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps columns with equal names in their original order, so the header and the
    // cells stay aligned.
    std::stable_sort(order.begin(), order.end(),
                     [&names](int a, int b) { return codePointLess(names[a], names[b]); });
    QStringList sorted;
    sorted.reserve(names.size());
    for (int c : qAsConst(order))
        sorted.append(names[c]);

    const QByteArray separator = column.toUtf8();
    const std::string decimalUtf8 = decimal.toStdString();
    QByteArray text;
    for (int i = 0; i < sorted.size(); ++i) {
        if (i)
            text += separator;
        // The header names are quoted against the column separator, so a name that contains it
        // stays one field.
        text += quoteField(sorted[i], true, column).toUtf8();
    }
    text += kLineEnd;

    const int rows = table->rowCount();
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < order.size(); ++i) {
            if (i)
                text += separator;
            const QVariant value = table->value(row, order[i]);
            // Doubles are formatted with the given decimal separator. All other values are quoted
            // text, so a comma inside a text cell can't split its column.
            if (value.userType() == QMetaType::Double) {
                const std::string number = textformat::formatFixed(value.toDouble(), decimalUtf8);
                text.append(number.data(), int(number.size()));
            } else {
                text += quoteField(cellText(value), false, column).toUtf8();
            }
        }
        text += kLineEnd;
        // The buffer is flushed at about 1 MiB (1 << 20 = 1,048,576 bytes). This keeps memory
        // bounded however many rows the table has.
        if (text.size() > (1 << 20)) {
            file.write(text.constData(), text.size());
            text.clear();
        }
    }
    file.write(text.constData(), text.size());
}

void OutputNode::writeData(const Matrix& dataset, filesafety::AtomicFile& file,
                           const QString& decimal, const QString& column) {
    const quint64 samples = dataset->samples();
    const quint64 wavelengths = dataset->wavelengths();
    // Every line holds the wavelength and, per spectrum, a separator and at least one
    // digit: a dataset too large for the disk (a sparse one of terabytes of zeros) is
    // refused now, before its rows are mapped, rather than after hours of writing.
    const long double least = (long double)(wavelengths) *
                              (2.0L + (long double)(samples) * (long double)(column.size() + 1));
    // Estimates at or above 1.8e19 are clamped to the largest quint64, because converting a larger
    // long double would overflow.
    file.requireSpace(least >= 1.8e19L ? ~quint64(0) : quint64(least));
    const float* axis = nullptr;
    float* spectra = nullptr;
    // The mapping is released on every exit from this method, including the exceptions thrown
    // below.
    ScopeDestroyTrigger release([&] {
        if (spectra)
            dataset->unmap(spectra);
    });
    // With no wavelengths the calibration is never read. With no spectra nothing is mapped and
    // spectra stays null.
    if (wavelengths > 0) {
        axis = dataset->calibration();
        if (!axis)
            throw libsgraph::ErrorException(
                QStringLiteral("Can not read the calibration of %1.").arg(dataset->metaFileName()));
        if (samples > 0)
            spectra = dataset->mapRow(0, 0, samples * wavelengths);
    }

    const std::string decimalUtf8 = decimal.toStdString();
    const std::string columnUtf8 = column.toStdString();
    textformat::writeTransposed(
        axis, spectra, samples, wavelengths, decimalUtf8, columnUtf8, kLineEnd,
        [&](const char* text, std::size_t size) { file.write(text, qint64(size)); },
        [&](std::size_t line) {
            processEvents();
            setComputationProgress(double(line) / double(wavelengths));
        });
}
