#include "Import.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <string>
#include <string_view>

#include "data/DataFile.h"
#include "data/FileSafety.h"
#include "data/PendingDataset.h"
#include "data/TextQuoting.h"
#include "data/WavelengthMedium.h"

namespace host {

namespace {

using View = std::string_view;

constexpr qint64 kMaxTextBytes = qint64(1) << 30;
constexpr int kSeparatorSample = 50;  // data lines looked at to choose the separator

struct Line {
    int number;  // 1-based
    View text;
};

enum class Separator { Tab, Semicolon, Comma, Blanks };

char separatorChar(Separator s) {
    switch (s) {
        case Separator::Tab:
            return '\t';
        case Separator::Semicolon:
            return ';';
        case Separator::Comma:
            return ',';
        default:
            return ' ';
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

View trim(View v) {
    while (!v.empty() && isBlank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isBlank(v.back()))
        v.remove_suffix(1);
    return v;
}

QString text(View v) {
    return QString::fromUtf8(v.data(), int(v.size()));
}

// Lines ending in LF, CR LF or a lone CR.
std::vector<Line> splitLines(const QByteArray& bytes) {
    std::vector<Line> lines;
    const char* p = bytes.constData();
    const size_t n = size_t(bytes.size());
    size_t start = 0;
    int number = 1;
    if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        start = 3;  // UTF-8 byte order mark
    for (size_t i = start; i < n; ++i) {
        if (p[i] != '\n' && p[i] != '\r')
            continue;
        lines.push_back({number++, View(p + start, i - start)});
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.push_back({number, View(p + start, n - start)});
    return lines;
}

void splitFields(View line, Separator separator, std::vector<View>& fields) {
    fields.clear();
    if (separator == Separator::Blanks) {
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line[i]))
                ++i;
            const size_t start = i;
            while (i < line.size() && !isBlank(line[i]))
                ++i;
            if (i > start)
                fields.push_back(line.substr(start, i - start));
        }
        return;
    }
    const char c = separatorChar(separator);
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(c, start);
        fields.push_back(trim(line.substr(start, end == View::npos ? View::npos : end - start)));
        if (end == View::npos)
            break;
        start = end + 1;
    }
    // A trailing separator does not make an extra column.
    if (fields.size() > 1 && fields.back().empty())
        fields.pop_back();
}

bool equalsNoCase(View a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a field looks like a number in any of the accepted forms (it may still fail
// to parse, for example 1e400 or a wrong grouping).
bool numberShaped(View f) {
    if (!f.empty() && (f.front() == '+' || f.front() == '-'))
        f.remove_prefix(1);
    if (equalsNoCase(f, "nan") || equalsNoCase(f, "inf") || equalsNoCase(f, "infinity"))
        return true;
    size_t i = 0;
    bool digits = false;
    while (i < f.size() && (isDigit(f[i]) || f[i] == '.' || f[i] == ',')) {
        digits = digits || isDigit(f[i]);
        ++i;
    }
    if (!digits)
        return false;
    if (i < f.size() && (f[i] == 'e' || f[i] == 'E')) {
        ++i;
        if (i < f.size() && (f[i] == '+' || f[i] == '-'))
            ++i;
        const size_t exponent = i;
        while (i < f.size() && isDigit(f[i]))
            ++i;
        if (i == exponent)
            return false;
    }
    return i == f.size();
}

// Whether a field begins as a number does: a digit, or a sign or a point before one.
bool startsLikeNumber(View f) {
    if (!f.empty() && (f.front() == '+' || f.front() == '-'))
        f.remove_prefix(1);
    if (!f.empty() && (f.front() == '.' || f.front() == ','))
        f.remove_prefix(1);
    return !f.empty() && isDigit(f.front());
}

// The separator that splits the data lines into the most numbers (fewest other fields);
// ties go to tab, semicolon, comma, blanks in that order.
Separator chooseSeparator(const std::vector<Line>& lines) {
    std::vector<View> sample;
    for (auto it = lines.rbegin(); it != lines.rend() && int(sample.size()) < kSeparatorSample;
         ++it) {
        const View t = trim(it->text);
        if (!t.empty() && t.front() != '#')
            sample.push_back(it->text);
    }
    Separator best = Separator::Blanks;
    long long bestScore = std::numeric_limits<long long>::min();
    std::vector<View> fields;
    for (Separator candidate :
         {Separator::Tab, Separator::Semicolon, Separator::Comma, Separator::Blanks}) {
        long long score = 0;
        for (View line : sample) {
            splitFields(line, candidate, fields);
            for (View f : fields) {
                if (numberShaped(f))
                    ++score;
                else if (!f.empty())
                    --score;
            }
        }
        if (score > bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    return best;
}

struct NumberFormat {
    char decimal = '.';
    char grouping = 0;  // 0: no grouping mark possible
};

// How numbers are written in this file, from every data field: see the header.
NumberFormat chooseNumberFormat(Separator separator, const std::vector<std::vector<View>>& rows,
                                size_t labels) {
    NumberFormat format;
    if (separator == Separator::Comma)
        return format;
    bool point = false, comma = false, commaLast = false;
    for (const auto& row : rows)
        for (size_t i = labels; i < row.size(); ++i) {
            const View f = row[i];
            const size_t p = f.rfind('.'), c = f.rfind(',');
            point = point || p != View::npos;
            comma = comma || c != View::npos;
            if (p != View::npos && c != View::npos && c > p)
                commaLast = true;
        }
    if (commaLast || (comma && !point))
        format.decimal = ',';
    format.grouping = format.decimal == ',' ? '.' : ',';
    return format;
}

enum class Parsed { Ok, NotNumber, OutOfRange };

// Whether every grouping mark of `f` stands between digit groups of its integer part
// (1,500 and 12,345,678.5, not 1,5 or 1.5,3).
bool groupingValid(View f, const NumberFormat& format) {
    if (!format.grouping || f.find(format.grouping) == View::npos)
        return true;
    if (!f.empty() && f.front() == '-')
        f.remove_prefix(1);
    const char ends[] = {format.decimal, 'e', 'E', '\0'};
    const View integer = f.substr(0, f.find_first_of(ends));
    if (std::count(f.begin(), f.end(), format.grouping) !=
        std::count(integer.begin(), integer.end(), format.grouping))
        return false;
    size_t start = 0;
    for (bool firstGroup = true;; firstGroup = false) {
        const size_t mark = integer.find(format.grouping, start);
        const View group = integer.substr(start, mark == View::npos ? View::npos : mark - start);
        if (group.empty() || group.size() > 3 || (!firstGroup && group.size() != 3) ||
            !std::all_of(group.begin(), group.end(), isDigit))
            return false;
        if (mark == View::npos)
            return true;
        start = mark + 1;
    }
}

// One number. A value too small for a float reads as zero, one too large is out of
// range.
Parsed parseNumber(View f, const NumberFormat& format, std::string& buffer, double& value) {
    buffer.clear();
    if (!f.empty() && f.front() == '+')
        f.remove_prefix(1);
    if (f.empty() || !groupingValid(f, format))
        return Parsed::NotNumber;
    for (const char c : f) {
        if (format.grouping && c == format.grouping)
            continue;
        if (c == format.decimal)
            buffer.push_back('.');
        else if (c == '.' || c == ',')
            return Parsed::NotNumber;
        else
            buffer.push_back(c);
    }
    const char* begin = buffer.data();
    const char* end = begin + buffer.size();
    const auto result = std::from_chars(begin, end, value);
    if (result.ptr != end)
        return Parsed::NotNumber;
    if (result.ec == std::errc::result_out_of_range) {
        const size_t e = buffer.find_first_of("eE");
        if (e != std::string::npos && e + 1 < buffer.size() && buffer[e + 1] == '-') {
            value = 0.0;
            return Parsed::Ok;
        }
        return Parsed::OutOfRange;
    }
    if (result.ec != std::errc())
        return Parsed::NotNumber;
    if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
        return Parsed::OutOfRange;
    return Parsed::Ok;
}

// An axis candidate: at least three strictly increasing values.
bool axisLike(const std::vector<float>& v) {
    if (v.size() < 3)
        return false;
    for (size_t i = 1; i < v.size(); ++i)
        if (!(v[i] > v[i - 1]))
            return false;
    return true;
}

// A row label as a metadata value: whole numbers (time stamps in ms) as numbers, exactly;
// anything else (a time of day) as the text.
QVariant labelValue(const QString& label) {
    bool whole = false;
    const qlonglong number = label.toLongLong(&whole);
    if (whole)
        return number;
    return label;
}

bool increasing(const std::vector<float>& v) {
    for (size_t i = 1; i < v.size(); ++i)
        if (!(v[i] > v[i - 1]))
            return false;
    return true;
}

// Global values a header must not set: they describe the dataset itself.
bool reservedKey(const QString& key) {
    static const QSet<QString> reserved = {"samples", "wavelengths", "data", "cached",
                                           "lastOperation"};
    return reserved.contains(key);
}

// A header value as a number when all of it is one, else as text.
QVariant headerValue(View value) {
    double number = 0;
    const char* begin = value.data();
    const char* end = begin + value.size();
    if (!value.empty() && value.front() != '+') {
        const auto result = std::from_chars(begin, end, number);
        if (result.ec == std::errc() && result.ptr == end && std::isfinite(number))
            return number;
    }
    return text(value);
}

// "key: value" or "key = value" (whichever mark comes first), with a leading '#' and
// trailing separator padding ("2673.00 , , ,") removed.
void readHeaderLine(View line, Separator separator, QVariantMap& header, QStringList& warnings,
                    const QString& name, int number) {
    View t = trim(line);
    if (!t.empty() && t.front() == '#')
        t = trim(t.substr(1));
    const size_t mark = t.find_first_of(":=");
    if (mark == View::npos || mark == 0)
        return;
    View key = trim(t.substr(0, mark));
    View value = trim(t.substr(mark + 1));
    const char padding = separatorChar(separator);
    while (!value.empty() && (value.back() == padding || isBlank(value.back())))
        value.remove_suffix(1);
    if (key.empty() || value.empty() || key.size() > 200 || numberShaped(key))
        return;
    const QString keyText = text(key).simplified();
    if (reservedKey(keyText)) {
        warnings << QStringLiteral(
                        "%1: line %2: the header value \"%3\" is ignored (the name "
                        "is reserved for the dataset itself)")
                        .arg(name)
                        .arg(number)
                        .arg(keyText);
        return;
    }
    header.insert(keyText, headerValue(value));
}

// The first data line: the first (from `skip` on) that starts with a number; lines.size()
// when there is none.
size_t firstDataLine(const std::vector<Line>& lines, Separator separator, int skip) {
    std::vector<View> fields;
    size_t first = 0;
    for (; first < lines.size(); ++first) {
        const View t = trim(lines[first].text);
        if (t.empty())
            continue;
        if (skip >= 0) {
            if (int(first) >= skip)
                break;
            continue;
        }
        if (t.front() == '#')
            continue;
        splitFields(lines[first].text, separator, fields);
        const auto number =
            std::find_if(fields.begin(), fields.end(), [](View f) { return !f.empty(); });
        if (number != fields.end() && numberShaped(*number))
            break;
        // A line of numbers whose first one is written in a form this reader does not take
        // ("1.#INF", "-1.#IND") is data all the same: taken for a header (or the names of
        // the spectra) it would drop a row without a word; as data it is refused later
        // with its line and column.
        if (number != fields.end() && startsLikeNumber(*number) &&
            std::count_if(number + 1, fields.end(), [](View f) { return !f.empty(); }) > 0 &&
            std::all_of(number + 1, fields.end(),
                        [](View f) { return f.empty() || numberShaped(f); }))
            break;
    }
    return first;
}

// The fields of every data line; leading empty fields of the first one mark label
// columns (one label per spectrum row, before the wavelength row's values).
struct DataFields {
    std::vector<std::vector<View>> rows;
    std::vector<int> numbers;  // line numbers of the rows
    size_t labels = 0;
    size_t width = 0;  // numbers per row
};

DataFields dataFields(const std::vector<Line>& lines, size_t first, Separator separator,
                      Layout layout, const QString& name) {
    DataFields data;
    std::vector<View> fields;
    for (size_t i = first; i < lines.size(); ++i) {
        if (trim(lines[i].text).empty())
            continue;
        splitFields(lines[i].text, separator, fields);
        data.rows.push_back(fields);
        data.numbers.push_back(lines[i].number);
    }
    const std::vector<View>& top = data.rows.front();
    while (data.labels < top.size() && top[data.labels].empty())
        ++data.labels;
    data.width = top.size() - data.labels;
    if (data.width == 0)
        throw ImportError(
            QStringLiteral("%1: line %2 holds no numbers").arg(name).arg(data.numbers[0]));
    if (data.labels > 0 && layout == Layout::Columns)
        throw ImportError(QStringLiteral("%1: line %2, column 1: the field is empty")
                              .arg(name)
                              .arg(data.numbers[0]));
    for (size_t r = 0; r < data.rows.size(); ++r)
        if (data.rows[r].size() != data.labels + data.width)
            throw ImportError(QStringLiteral("%1: line %2 has %3 fields, the first data line %4")
                                  .arg(name)
                                  .arg(data.numbers[r])
                                  .arg(data.rows[r].size())
                                  .arg(data.labels + data.width));
    return data;
}

// The numbers of the data fields; a field that is not one is refused with its line and
// column, non-finite values are counted in one warning.
std::vector<std::vector<float>> dataValues(const DataFields& data, Separator separator,
                                           const QString& name, QStringList& warnings) {
    const NumberFormat format = chooseNumberFormat(separator, data.rows, data.labels);
    std::vector<std::vector<float>> values(data.rows.size(), std::vector<float>(data.width));
    std::string buffer;
    int nonFinite = 0;
    QString firstNonFinite;
    for (size_t r = 0; r < data.rows.size(); ++r) {
        for (size_t c = 0; c < data.width; ++c) {
            const View f = data.rows[r][data.labels + c];
            const auto place = [&] {
                return QStringLiteral("%1: line %2, column %3")
                    .arg(name)
                    .arg(data.numbers[r])
                    .arg(data.labels + c + 1);
            };
            if (f.empty())
                throw ImportError(place() + QStringLiteral(": the field is empty"));
            double v = 0;
            const Parsed parsed = parseNumber(f, format, buffer, v);
            if (parsed == Parsed::NotNumber)
                throw ImportError(place() +
                                  QStringLiteral(": \"%1\" is not a number (decimal mark '%2'%3)")
                                      .arg(text(f).left(40))
                                      .arg(QChar(format.decimal))
                                      .arg(format.grouping
                                               ? QStringLiteral(", thousands grouped by '%1'")
                                                     .arg(QChar(format.grouping))
                                               : QString()));
            if (parsed == Parsed::OutOfRange)
                throw ImportError(place() +
                                  QStringLiteral(": %1 is beyond the range of 32-bit floats")
                                      .arg(text(f).left(40)));
            if (!std::isfinite(v) && nonFinite++ == 0)
                firstNonFinite = place().mid(name.size() + 2);
            values[r][c] = float(v);
        }
    }
    if (nonFinite > 0)
        warnings << QStringLiteral("%1: %2 non-finite values (nan or inf), the first at %3")
                        .arg(name)
                        .arg(nonFinite)
                        .arg(firstNonFinite);
    return values;
}

// The last header line before `first`, when it names every column (first the wavelength).
QStringList columnNames(const std::vector<Line>& lines, size_t first, Separator separator,
                        const DataFields& data) {
    QStringList names;
    std::vector<View> fields;
    for (size_t i = first; i-- > 0;) {
        View t = trim(lines[i].text);
        if (t.empty())
            continue;
        if (t.front() == '#')
            t = trim(t.substr(1));
        splitFields(t, separator, fields);
        if (fields.size() == data.width && data.labels == 0 && !numberShaped(fields.front()))
            for (View f : fields)
                names << text(f);
        break;
    }
    return names;
}

// Whether the wavelengths are the first row or the first column, when not given.
Layout detectLayout(const std::vector<std::vector<float>>& values, const DataFields& data,
                    bool namedColumns, const QString& name) {
    std::vector<float> firstColumn;
    for (const auto& row : values)
        firstColumn.push_back(row.front());
    const bool columnAxis = axisLike(firstColumn);
    const bool rowAxis = axisLike(values.front());
    if (data.labels > 0 && rowAxis)
        return Layout::Rows;
    if (data.labels == 0 && namedColumns)
        return Layout::Columns;
    if (data.labels == 0 && columnAxis != rowAxis)
        return columnAxis ? Layout::Columns : Layout::Rows;
    throw ImportError(
        QStringLiteral("%1: can not tell whether the wavelengths are the first column or "
                       "the first row (%2 lines of %3 values); give --layout columns or "
                       "--layout rows")
            .arg(name)
            .arg(data.rows.size())
            .arg(data.width));
}

// Wavelengths in the first row, a spectrum (with its labels) in each row after it.
void takeRows(std::vector<std::vector<float>>& values, const DataFields& data, const QString& name,
              TextSpectra& result) {
    if (data.rows.size() < 2)
        throw ImportError(name + ": a wavelength row needs at least one spectrum row after it");
    result.wavelengths = values.front();
    for (size_t r = 1; r < values.size(); ++r) {
        result.spectra.push_back(std::move(values[r]));
        result.names << QString::number(r);
        QVariantList rowLabels;
        for (size_t c = 0; c < data.labels; ++c)
            rowLabels << labelValue(text(data.rows[r][c]));
        result.labels.push_back(rowLabels);
    }
}

// Wavelengths in the first column, a spectrum in each column after it.
void takeColumns(const std::vector<std::vector<float>>& values, size_t width,
                 const QStringList& names, const QString& name, TextSpectra& result) {
    if (width < 2)
        throw ImportError(name + ": expected a wavelength column and intensity columns");
    result.wavelengths.reserve(values.size());
    result.spectra.assign(width - 1, std::vector<float>());
    for (auto& spectrum : result.spectra)
        spectrum.reserve(values.size());
    for (const auto& row : values) {
        result.wavelengths.push_back(row[0]);
        for (size_t c = 1; c < width; ++c)
            result.spectra[c - 1].push_back(row[c]);
    }
    for (size_t c = 1; c < width; ++c)
        result.names << (int(c) < names.size() ? names[int(c)] : QString::number(c));
}

}  // namespace

TextSpectra parseTextSpectra(const QByteArray& bytes, const QString& name, int skip,
                             Layout layout) {
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        throw ImportError(
            QStringLiteral("%1: not a text file (a zero byte at offset %2)").arg(name).arg(nul));
    const std::vector<Line> lines = splitLines(bytes);
    const Separator separator = chooseSeparator(lines);
    const size_t first = firstDataLine(lines, separator, skip);
    if (first >= lines.size())
        throw ImportError(name + ": no numeric data found");

    TextSpectra result;
    for (size_t i = 0; i < first; ++i)
        readHeaderLine(lines[i].text, separator, result.header, result.warnings, name,
                       lines[i].number);
    const DataFields data = dataFields(lines, first, separator, layout, name);
    std::vector<std::vector<float>> values = dataValues(data, separator, name, result.warnings);
    const QStringList names = columnNames(lines, first, separator, data);
    if (layout == Layout::Detect)
        layout = detectLayout(values, data, !names.isEmpty(), name);
    if (layout == Layout::Rows)
        takeRows(values, data, name, result);
    else
        takeColumns(values, data.width, names, name, result);
    result.monotonic = increasing(result.wavelengths);
    return result;
}

namespace {

QByteArray readWhole(const QString& path) {
    QString reason;
    const int fd = filesafety::openRegular(path, O_RDONLY, &reason);
    if (fd < 0)
        throw ImportError(path + ": can not open: " + reason);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw ImportError(path + ": can not open: " + file.errorString());
    }
    if (file.size() > kMaxTextBytes)
        throw ImportError(QStringLiteral("%1: too large to import (%2 bytes, at most %3)")
                              .arg(path)
                              .arg(file.size())
                              .arg(kMaxTextBytes));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ImportError(path + ": can not read: " + file.errorString());
    return bytes;
}

// A metadata table: its header and typed rows. Fields may be quoted as the export node
// quotes them ("..." with backslash escapes); unquoted numbers become numbers.
struct MetaTable {
    QStringList header;
    QVector<QVariantList> rows;
    QVector<int> lineNumbers;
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
            if (!separator.isNull() || !current.trimmed().isEmpty())
                fields << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    if (!separator.isNull() || !current.trimmed().isEmpty())
        fields << current.trimmed();
    return fields;
}

QVariant fieldValue(const QString& field, QChar separator) {
    if (field.size() >= 2 && field.startsWith('"') && field.endsWith('"'))
        return unescapeControls(unquoteField(field));
    if (field.isEmpty())
        return QVariant();
    const QByteArray utf8 = field.toUtf8();
    NumberFormat format;
    if (separator != ',' && field.contains(',') && !field.contains('.'))
        format.decimal = ',';
    std::string buffer;
    double value = 0;
    if (numberShaped(View(utf8.constData(), size_t(utf8.size()))) &&
        parseNumber(View(utf8.constData(), size_t(utf8.size())), format, buffer, value) ==
            Parsed::Ok)
        return value;
    return field;
}

MetaTable readMetaCsv(const QString& path) {
    const QByteArray bytes = readWhole(path);
    const std::vector<Line> lines = splitLines(bytes);
    MetaTable table;
    size_t first = 0;
    while (first < lines.size() && trim(lines[first].text).empty())
        ++first;
    if (first >= lines.size())
        return table;
    const QString headerLine = text(lines[first].text);
    // The separator of the header line (outside quotes): tab, semicolon, comma, blanks.
    QChar separator;
    for (QChar candidate : {QChar('\t'), QChar(';'), QChar(',')})
        if (splitQuoted(headerLine, candidate).size() > 1) {
            separator = candidate;
            break;
        }
    for (const QString& name : splitQuoted(headerLine, separator))
        table.header << (name.startsWith('"') ? unescapeControls(unquoteField(name)) : name);
    for (size_t i = first + 1; i < lines.size(); ++i) {
        if (trim(lines[i].text).empty())
            continue;
        QVariantList row;
        for (const QString& field : splitQuoted(text(lines[i].text), separator))
            row << fieldValue(field, separator);
        table.rows << row;
        table.lineNumbers << lines[i].number;
    }
    return table;
}

}  // namespace

size_t sortAxis(TextSpectra& spectra) {
    const std::vector<float>& axis = spectra.wavelengths;
    std::vector<size_t> order(axis.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return axis[a] < axis[b] || (!std::isnan(axis[a]) && std::isnan(axis[b]));
    });
    // Groups of equal wavelengths (NaN never equals, so each stays alone).
    std::vector<size_t> starts;
    for (size_t k = 0; k < order.size(); ++k)
        if (k == 0 || !(axis[order[k]] == axis[order[k - 1]]))
            starts.push_back(k);
    starts.push_back(order.size());
    const size_t merged = order.size() - (starts.size() - 1);
    const auto regroup = [&](const std::vector<float>& values) {
        std::vector<float> sorted(starts.size() - 1);
        for (size_t g = 0; g + 1 < starts.size(); ++g) {
            double sum = 0.0;
            for (size_t k = starts[g]; k < starts[g + 1]; ++k)
                sum += double(values[order[k]]);
            sorted[g] = float(sum / double(starts[g + 1] - starts[g]));
        }
        return sorted;
    };
    for (auto& spectrum : spectra.spectra)
        spectrum = regroup(spectrum);
    spectra.wavelengths = regroup(spectra.wavelengths);
    spectra.monotonic = increasing(spectra.wavelengths);
    return merged;
}

TextSpectra readTextSpectra(const QString& path, int skip, Layout layout) {
    return parseTextSpectra(readWhole(path), path, skip, layout);
}

namespace {

// The dataset file to write: OUT with ".qvi", refused when it names a folder or exists
// (unless replacing is asked for).
QString outputPath(const ImportOptions& options) {
    QString output = options.output;
    if (!output.endsWith(".qvi"))
        output += ".qvi";
    const QFileInfo outputInfo(output);
    if (output.endsWith('/') || outputInfo.fileName() == QLatin1String(".qvi") ||
        outputInfo.isDir())
        throw ImportError(options.output + ": names a folder, not a dataset file");
    if (outputInfo.exists() && !options.force)
        throw ImportError(output +
                          ": exists already; choose another name or give --force to "
                          "replace it");
    return output;
}

// Every input file read (sorted when asked), all on the first file's wavelength axis.
std::vector<TextSpectra> readInputs(const ImportOptions& options, QStringList& warnings) {
    std::vector<TextSpectra> inputs;
    for (const QString& path : options.files) {
        inputs.push_back(readTextSpectra(path, options.skip, options.layout));
        TextSpectra& current = inputs.back();
        warnings << current.warnings;
        if (options.sort && !current.monotonic) {
            const size_t merged = sortAxis(current);
            warnings << QStringLiteral("%1: the wavelength axis was sorted%2")
                            .arg(path)
                            .arg(merged == 0
                                     ? QString()
                                     : QStringLiteral("; %1 samples at a wavelength already "
                                                      "present were averaged into it")
                                           .arg(merged));
        }
        if (current.wavelengths.size() != inputs.front().wavelengths.size() ||
            std::memcmp(current.wavelengths.data(), inputs.front().wavelengths.data(),
                        current.wavelengths.size() * sizeof(float)) != 0)
            throw ImportError(path + ": its wavelength axis differs from that of " +
                              options.files.first());
        if (!current.monotonic)
            warnings << path +
                            ": the wavelength axis is not monotonic; kept as it is (--sort "
                            "sorts it)";
    }
    return inputs;
}

// How the rows of a metadata table meet the spectra: one row per spectrum of a single
// file (the export node's ".csv": the dataset's own metadata), or rows joined by file
// name.
struct MetaJoin {
    MetaTable table;
    bool perSpectrum = false;
    int fileKey = 0;
    QHash<QString, int> byFile;  // file name -> row of the table
};

MetaJoin joinMetadata(const ImportOptions& options, size_t inputs, size_t spectra,
                      QStringList& warnings) {
    MetaJoin join;
    join.table = options.metaCsv.isEmpty() ? MetaTable() : readMetaCsv(options.metaCsv);
    const MetaTable& meta = join.table;
    join.perSpectrum = !meta.header.isEmpty() && inputs == 1 && size_t(meta.rows.size()) == spectra;
    join.fileKey = std::max(0, int(meta.header.indexOf("file")));
    if (join.perSpectrum)
        return join;
    for (int r = 0; r < meta.rows.size(); ++r)
        if (join.fileKey < meta.rows[r].size())
            join.byFile.insert(QFileInfo(meta.rows[r][join.fileKey].toString()).fileName(), r);
    if (options.metaCsv.isEmpty())
        return join;
    QSet<int> matched;
    QStringList unmatchedFiles;
    for (const QString& path : options.files) {
        const auto it = join.byFile.constFind(QFileInfo(path).fileName());
        if (it == join.byFile.constEnd())
            unmatchedFiles << QFileInfo(path).fileName();
        else
            matched.insert(it.value());
    }
    const int unmatchedRows = meta.rows.size() - matched.size();
    if (unmatchedRows > 0)
        warnings << QStringLiteral(
                        "%1: %2 of %3 rows matched no imported file (by the "
                        "column \"%4\")")
                        .arg(options.metaCsv)
                        .arg(unmatchedRows)
                        .arg(meta.rows.size())
                        .arg(meta.header.value(join.fileKey));
    if (!unmatchedFiles.isEmpty())
        warnings << QStringLiteral("%1: no metadata row for %2 of %3 imported files: %4")
                        .arg(options.metaCsv)
                        .arg(unmatchedFiles.size())
                        .arg(options.files.size())
                        .arg(unmatchedFiles.join(", "));
    return join;
}

// Header values: the same in every file -> `global`; otherwise a column (unless a
// metadata column has that name).
QStringList headerColumns(const std::vector<TextSpectra>& inputs, const MetaTable& meta,
                          QVariantMap& global, QStringList& warnings) {
    QStringList headerKeys;
    for (const TextSpectra& input : inputs)
        for (auto it = input.header.constBegin(); it != input.header.constEnd(); ++it)
            if (!headerKeys.contains(it.key()))
                headerKeys << it.key();
    QStringList columns;
    for (const QString& key : headerKeys) {
        bool same = true;
        for (const TextSpectra& input : inputs)
            same = same && input.header.contains(key) &&
                   input.header.value(key) == inputs.front().header.value(key);
        if (same) {
            global.insert(key, inputs.front().header.value(key));
        } else if (key == QLatin1String("file") || key == QLatin1String("column") ||
                   meta.header.contains(key)) {
            warnings << QStringLiteral(
                            "the header value \"%1\" differs between files and is "
                            "ignored (a metadata column has that name)")
                            .arg(key);
        } else {
            columns << key;
        }
    }
    return columns;
}

// The wavelength medium given on the command line, or the files' own (checked).
void setMedium(const ImportOptions& options, const QString& output, QVariantMap& global) {
    if (!options.medium.isEmpty()) {
        kernels::WavelengthMedium medium;
        if (!wavelengthMedium::parse(options.medium, medium))
            throw ImportError(QStringLiteral("%1: the wavelength medium is \"air\" or "
                                             "\"vacuum\", not \"%2\"")
                                  .arg(output, options.medium));
        global.insert(wavelengthMedium::key, options.medium);
    }
    try {
        wavelengthMedium::ofDataset(global, output);
    } catch (const std::runtime_error& e) {
        throw ImportError(QString::fromUtf8(e.what()) + " (from a file header; give --medium)");
    }
}

// The metadata row of spectrum `s` of file `f`: its file, column name, header columns,
// labels and the joined table's values.
void writeRowMetadata(const Matrix& dataset, int row, const TextSpectra& input, size_t s,
                      const QString& fileName, const QStringList& columns, const MetaJoin& join) {
    const MetaTable& meta = join.table;
    if (join.perSpectrum) {
        const QVariantList& cells = meta.rows[row];
        for (int c = 0; c < meta.header.size(); ++c)
            dataset->cell(row, meta.header[c]) = cells.value(c);
        return;
    }
    dataset->cell(row, "file") = fileName;
    const QString name = input.names.value(int(s));
    bool isNumber = false;
    const int index = name.toInt(&isNumber);
    dataset->cell(row, "column") = isNumber ? QVariant(index) : QVariant(name);
    for (const QString& key : columns)
        dataset->cell(row, key) = input.header.value(key);
    if (s < input.labels.size())
        for (int c = 0; c < input.labels[s].size(); ++c)
            dataset->cell(row, QStringLiteral("label %1").arg(c + 1)) = input.labels[s][c];
    const auto match = join.byFile.constFind(fileName);
    if (match == join.byFile.constEnd())
        return;
    const QVariantList& extra = meta.rows[match.value()];
    for (int c = 0; c < meta.header.size() && c < extra.size(); ++c)
        if (c != join.fileKey)
            dataset->cell(row, meta.header[c]) = extra[c];
}

}  // namespace

QStringList importSpectra(const ImportOptions& options) {
    if (options.files.isEmpty())
        throw ImportError("no input files");
    if (options.output.isEmpty())
        throw ImportError("no output dataset (-o OUT.qvi)");
    const QString output = outputPath(options);
    QStringList warnings;
    const std::vector<TextSpectra> inputs = readInputs(options, warnings);
    size_t total = 0;
    for (const TextSpectra& input : inputs)
        total += input.spectra.size();
    const MetaJoin join = joinMetadata(options, inputs.size(), total, warnings);
    QVariantMap global;
    const QStringList columns = headerColumns(inputs, join.table, global, warnings);
    setMedium(options, output, global);

    PendingDataset pending(output);
    const Matrix& dataset = pending.dataset();
    const size_t width = inputs.front().wavelengths.size();
    dataset->setWavelengths(width);
    dataset->setSamples(total);
    for (auto it = global.constBegin(); it != global.constEnd(); ++it)
        dataset->metadataValue(it.key()) = it.value();
    float* calibration = dataset->calibration();
    if (!calibration)
        throw ImportError(output + ": can not write the calibration");
    std::memcpy(calibration, inputs.front().wavelengths.data(), width * sizeof(float));
    int row = 0;
    for (size_t f = 0; f < inputs.size(); ++f) {
        const QString fileName = QFileInfo(options.files[int(f)]).fileName();
        for (size_t s = 0; s < inputs[f].spectra.size(); ++s, ++row) {
            float* values = dataset->mapRow(0, quint64(row));
            std::memcpy(values, inputs[f].spectra[s].data(), width * sizeof(float));
            dataset->unmap(values);
            writeRowMetadata(dataset, row, inputs[f], s, fileName, columns, join);
        }
    }
    pending.commit();
    return warnings;
}

}  // namespace host
