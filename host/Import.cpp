#include "Import.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextStream>
#include <cmath>
#include <cstring>

#include "data/DataFile.h"
#include "data/TextQuoting.h"

namespace host {

namespace {

struct Dialect {
    QChar separator;  // '\0' for runs of blanks
    bool decimalComma = false;
};

QStringList splitLine(const QString& line, const Dialect& dialect) {
    if (dialect.separator.isNull())
        return line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    QStringList fields = line.split(dialect.separator);
    for (QString& field : fields)
        field = field.trimmed();
    // A trailing separator does not make an extra column.
    if (!fields.isEmpty() && fields.last().isEmpty() && fields.size() > 1)
        fields.removeLast();
    return fields;
}

bool parseNumber(QString text, const Dialect& dialect, float& value) {
    if (dialect.decimalComma)
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok)
        return false;
    value = float(v);
    return true;
}

// Picks the separator from the last lines (data lines), where it is most regular.
Dialect detectDialect(const QStringList& lines) {
    int tabs = 0, semicolons = 0, commas = 0;
    const int from = std::max(0, int(lines.size()) - 20);
    for (int i = from; i < lines.size(); ++i) {
        tabs += lines[i].count('\t');
        semicolons += lines[i].count(';');
        commas += lines[i].count(',');
    }
    Dialect dialect;
    if (tabs > 0)
        dialect.separator = '\t';
    else if (semicolons > 0)
        dialect.separator = ';';
    else if (commas > 0)
        dialect.separator = ',';
    if (dialect.separator == '\t' || dialect.separator == ';' || dialect.separator.isNull()) {
        // With those separators a comma can only be a decimal comma.
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].contains(','))
                dialect.decimalComma = true;
    }
    return dialect;
}

// Numeric fields of a line, with the count of leading non-numeric fields.
bool numericTail(const QStringList& fields, const Dialect& dialect, std::vector<float>& values,
                 int& leading) {
    values.clear();
    leading = 0;
    bool numbersStarted = false;
    for (const QString& field : fields) {
        float v = 0;
        if (parseNumber(field, dialect, v)) {
            numbersStarted = true;
            values.push_back(v);
        } else if (!numbersStarted) {
            ++leading;
        } else {
            return false;
        }
    }
    return !values.empty();
}

bool increasing(const std::vector<float>& v) {
    for (size_t i = 1; i < v.size(); ++i)
        if (!(v[i] > v[i - 1]))
            return false;
    return true;
}

// The lines of a text file (UTF-8, any line ends), without trailing blank lines.
QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw ImportError(path + ": can not open: " + file.errorString());
    QStringList lines;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd()) {
        QString line = stream.readLine();
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace

TextSpectra readTextSpectra(const QString& path, int skip) {
    const QStringList lines = readLines(path);
    if (lines.isEmpty())
        throw ImportError(path + ": the file is empty");
    const Dialect dialect = detectDialect(lines);

    // Header lines: everything before the first line that (with the lines after it)
    // parses as numbers. Comment lines ("#...") are headers too.
    int first = skip >= 0 ? skip : 0;
    QStringList headerFields;
    std::vector<float> values;
    int leading = 0;
    if (skip < 0) {
        while (first < lines.size()) {
            const QString& line = lines[first];
            if (!line.trimmed().startsWith('#') &&
                numericTail(splitLine(line, dialect), dialect, values, leading))
                break;
            ++first;
        }
    }
    if (first >= lines.size())
        throw ImportError(path + ": no numeric data found");
    if (first > 0) {
        QString header = lines[first - 1].trimmed();
        if (header.startsWith('#'))
            header = header.mid(1);
        headerFields = splitLine(header, dialect);
    }

    // Rows of numbers with their leading text fields.
    std::vector<std::vector<float>> rows;
    std::vector<int> leadings;
    for (int i = first; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        if (!numericTail(splitLine(lines[i], dialect), dialect, values, leading))
            throw ImportError(QString("%1: line %2 is not numeric data").arg(path).arg(i + 1));
        rows.push_back(values);
        leadings.push_back(leading);
    }

    TextSpectra result;
    const size_t width = rows.front().size();
    // Row layout: a long wavelength row followed by spectrum rows of the same length.
    // Spectrum rows may carry extra leading numbers (time stamps): their last `width`
    // values line up with the wavelength row.
    const bool rowLayout = rows.size() >= 2 && width > rows.size() && width >= 16 &&
                           rows[1].size() >= width && rows[1].size() <= width + 4;
    if (rowLayout) {
        result.wavelengths = rows.front();
        for (size_t r = 1; r < rows.size(); ++r) {
            if (rows[r].size() < width || rows[r].size() != rows[1].size())
                throw ImportError(
                    QString("%1: spectrum row %2 has %3 values, the wavelength row %4")
                        .arg(path)
                        .arg(r)
                        .arg(rows[r].size())
                        .arg(width));
            result.spectra.emplace_back(rows[r].end() - std::ptrdiff_t(width), rows[r].end());
            result.names << QString::number(r);
        }
    } else {
        if (width < 2)
            throw ImportError(path + ": expected a wavelength column and intensity columns");
        result.wavelengths.reserve(rows.size());
        result.spectra.assign(width - 1, std::vector<float>());
        for (size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].size() != width)
                throw ImportError(QString("%1: line %2 has %3 values, expected %4")
                                      .arg(path)
                                      .arg(first + int(r) + 1)
                                      .arg(rows[r].size())
                                      .arg(width));
            result.wavelengths.push_back(rows[r][0]);
            for (size_t c = 1; c < width; ++c)
                result.spectra[c - 1].push_back(rows[r][c]);
        }
        for (size_t c = 1; c < width; ++c)
            result.names << (int(c) < headerFields.size() ? headerFields[int(c)]
                                                          : QString::number(c));
    }
    result.monotonic = increasing(result.wavelengths);
    return result;
}

namespace {

// A metadata table: its header and typed rows. Fields may be quoted as the export node
// quotes them ("..." with backslash escapes); unquoted numbers become numbers.
struct MetaTable {
    QStringList header;
    QVector<QVariantList> rows;
};

QStringList splitQuoted(const QString& line, QChar separator) {
    QStringList fields;
    QString current;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted && c == '\\' && i + 1 < line.size()) {
            current += c;
            current += line[++i];
        } else if (c == '"') {
            quoted = !quoted;
            current += c;
        } else if (!quoted && (separator.isNull() ? c.isSpace() : c == separator)) {
            fields << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    fields << current.trimmed();
    return fields;
}

QVariant fieldValue(const QString& field, const Dialect& dialect) {
    if (field.size() >= 2 && field.startsWith('"') && field.endsWith('"'))
        return unescapeControls(unquoteField(field));
    float number = 0;
    if (!field.isEmpty() && parseNumber(field, dialect, number)) {
        QString text = field;
        if (dialect.decimalComma)
            text.replace(',', '.');
        return text.toDouble();
    }
    return field.isEmpty() ? QVariant() : QVariant(field);
}

MetaTable readMetaCsv(const QString& path) {
    const QStringList lines = readLines(path);
    MetaTable table;
    if (lines.isEmpty())
        return table;
    const Dialect dialect = detectDialect(lines);
    for (const QString& name : splitQuoted(lines.first(), dialect.separator))
        table.header << (name.startsWith('"') ? unescapeControls(unquoteField(name)) : name);
    for (int i = 1; i < lines.size(); ++i) {
        QVariantList row;
        for (const QString& field : splitQuoted(lines[i], dialect.separator))
            row << fieldValue(field, dialect);
        table.rows << row;
    }
    return table;
}

}  // namespace

QStringList importSpectra(const ImportOptions& options) {
    if (options.files.isEmpty())
        throw ImportError("no input files");
    if (options.output.isEmpty())
        throw ImportError("no output dataset (-o OUT.qvi)");
    QStringList warnings;
    std::vector<TextSpectra> inputs;
    for (const QString& path : options.files) {
        inputs.push_back(readTextSpectra(path, options.skip));
        const TextSpectra& current = inputs.back();
        if (current.wavelengths.size() != inputs.front().wavelengths.size() ||
            std::memcmp(current.wavelengths.data(), inputs.front().wavelengths.data(),
                        current.wavelengths.size() * sizeof(float)) != 0)
            throw ImportError(path + ": its wavelength axis differs from that of " +
                              options.files.first());
        if (!current.monotonic)
            warnings << path + ": the wavelength axis is not monotonic; kept as it is";
    }
    const MetaTable meta = options.metaCsv.isEmpty() ? MetaTable() : readMetaCsv(options.metaCsv);

    QString output = options.output;
    if (!output.endsWith(".qvi"))
        output += ".qvi";
    if (QFile::exists(output))
        throw ImportError(output + ": exists already; choose another name");
    const QString temporary = output.left(output.size() - 4) + ".importing.qvi";
    size_t total = 0;
    for (const TextSpectra& input : inputs)
        total += input.spectra.size();
    // One metadata row per spectrum of a single file (the export node's ".csv"): the
    // table is the dataset's own metadata. Otherwise rows are joined by file name.
    const bool perSpectrum =
        !meta.header.isEmpty() && inputs.size() == 1 && size_t(meta.rows.size()) == total;
    int fileKey = meta.header.indexOf("file");
    if (fileKey < 0)
        fileKey = 0;
    QHash<QString, QVariantList> byFile;
    if (!perSpectrum)
        for (const QVariantList& row : meta.rows)
            if (fileKey < row.size())
                byFile.insert(QFileInfo(row[fileKey].toString()).fileName(), row);
    {
        Matrix dataset = DataFile::open(temporary, DataFile::Update);
        const size_t width = inputs.front().wavelengths.size();
        dataset->setWavelengths(width);
        dataset->setSamples(total);
        std::memcpy(dataset->calibration(), inputs.front().wavelengths.data(),
                    width * sizeof(float));
        int row = 0;
        for (size_t f = 0; f < inputs.size(); ++f) {
            const QString fileName = QFileInfo(options.files[int(f)]).fileName();
            for (size_t s = 0; s < inputs[f].spectra.size(); ++s, ++row) {
                float* values = dataset->mapRow(0, row);
                std::memcpy(values, inputs[f].spectra[s].data(), width * sizeof(float));
                dataset->unmap(values);
                if (perSpectrum) {
                    const QVariantList& cells = meta.rows[row];
                    for (int c = 0; c < meta.header.size(); ++c)
                        dataset->cell(row, meta.header[c]) = cells.value(c);
                    continue;
                }
                dataset->cell(row, "file") = fileName;
                const QString name = inputs[f].names.value(int(s));
                bool isNumber = false;
                const int index = name.toInt(&isNumber);
                dataset->cell(row, "column") = isNumber ? QVariant(index) : QVariant(name);
                const QVariantList extra = byFile.value(fileName);
                for (int c = 0; c < meta.header.size() && c < extra.size(); ++c)
                    if (c != fileKey)
                        dataset->cell(row, meta.header[c]) = extra[c];
            }
        }
        dataset->flush(true);
    }
    // Appear under the final name only once complete.
    const QString tempData = temporary.left(temporary.size() - 4) + ".qvd";
    const QString finalData = output.left(output.size() - 4) + ".qvd";
    QFile::remove(finalData);
    if (!QFile::rename(tempData, finalData) || !QFile::rename(temporary, output))
        throw ImportError(output + ": can not move the imported dataset into place");
    return warnings;
}

}  // namespace host
