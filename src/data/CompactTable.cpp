#include "data/CompactTable.h"

#include "data/JsonRead.h"
#include "data/MetadataTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVariant>
#include <QVector>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace compacttable {
namespace {

// Layout, all little-endian:
//   "SGTABLE1", u64 rows, u32 columns, u32 zero,
//   per column: u32 name bytes, the name (UTF-8), u8 tag[rows], u64 value[rows],
//               u64 text bytes, the texts (each a u32 length and UTF-8 bytes);
// and nothing after the last column.
constexpr char kMagic[8] = {'S', 'G', 'T', 'A', 'B', 'L', 'E', '1'};

enum Tag : std::uint8_t {
    Empty = 0,  // missing, null or a non-finite number
    False = 1,
    True = 2,
    Integer = 3,  // value: int64
    Double = 4,   // value: the double's bits
    Text = 5,     // value: offset of the text in the column's texts
    Json = 6,     // value: offset of a compact JSON array of one element
    TagCount
};

template <class T>
void put(QByteArray& out, T value) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    out.append(reinterpret_cast<const char*>(&value), int(sizeof(T)));
}

struct ColumnWriter {
    std::vector<std::uint8_t> tags;
    std::vector<std::uint64_t> values;
    QByteArray texts;
    // Consecutive rows often repeat a text (the input's file name on every line of a
    // spectrum): such a text is stored once.
    QString lastText;
    std::uint64_t lastOffset = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t addText(const QByteArray& utf8) {
        const std::uint64_t offset = std::uint64_t(texts.size());
        put(texts, std::uint32_t(utf8.size()));
        texts.append(utf8);
        return offset;
    }

    void setNumber(double number, std::uint8_t& tag, std::uint64_t& value) {
        if (!std::isfinite(number))
            return;  // JSON's null
        if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0) {
            // As JSON stores it: an exact integer literal, read back as an integer (the
            // cache makes fresh results alike, see MatrixCache).
            const qint64 whole = qint64(number);
            tag = Integer;
            std::memcpy(&value, &whole, sizeof value);
            return;
        }
        tag = Double;
        std::memcpy(&value, &number, sizeof value);
    }

    void setText(const QString& text, std::uint8_t& tag, std::uint64_t& value) {
        if (lastOffset == std::numeric_limits<std::uint64_t>::max() ||
            !(text.constData() == lastText.constData() || text == lastText)) {
            lastOffset = addText(text.toUtf8());
            lastText = text;
        }
        tag = Text;
        value = lastOffset;
    }

    void set(std::size_t row, const QVariant& cell) {
        std::uint8_t tag = Empty;
        std::uint64_t value = 0;
        switch (int(cell.userType())) {
            case QMetaType::UnknownType:
                break;
            case QMetaType::Bool:
                tag = cell.toBool() ? True : False;
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Long: {
                const qlonglong number = cell.toLongLong();
                tag = Integer;
                std::memcpy(&value, &number, sizeof value);
                break;
            }
            case QMetaType::Double:
            case QMetaType::Float:
                setNumber(cell.toDouble(), tag, value);
                break;
            case QMetaType::QString:
                setText(cell.toString(), tag, value);
                break;
            default: {
                // Anything else as JSON converts it (large unsigned numbers become doubles,
                // byte arrays texts), so that a table read back and written again gives
                // the same bytes; lists and maps as their compact JSON.
                const QJsonValue json = QJsonValue::fromVariant(cell);
                switch (json.type()) {
                    case QJsonValue::Bool:
                        tag = json.toBool() ? True : False;
                        break;
                    case QJsonValue::Double:
                        setNumber(json.toDouble(), tag, value);
                        break;
                    case QJsonValue::String:
                        setText(json.toString(), tag, value);
                        break;
                    case QJsonValue::Array:
                    case QJsonValue::Object:
                        tag = Json;
                        value =
                            addText(QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact));
                        break;
                    default:
                        break;
                }
                break;
            }
        }
        tags[row] = tag;
        values[row] = value;
    }
};

}  // namespace

QByteArray encode(const MetadataTable& table, const QStringList& columns, std::uint64_t rows) {
    const QStringList own = table.columns();
    std::vector<int> index(std::size_t(columns.size()));
    for (int c = 0; c < columns.size(); ++c)
        index[std::size_t(c)] = own.indexOf(columns[c]);
    std::vector<ColumnWriter> writers(std::size_t(columns.size()));
    for (ColumnWriter& writer : writers) {
        writer.tags.assign(std::size_t(rows), Empty);
        writer.values.assign(std::size_t(rows), 0);
    }
    for (std::uint64_t row = 0; row < rows; ++row) {
        const QVector<QVariant> cells = table.rowCells(int(row));
        for (std::size_t c = 0; c < writers.size(); ++c)
            if (index[c] >= 0 && index[c] < cells.size())
                writers[c].set(std::size_t(row), cells[index[c]]);
    }

    std::uint64_t total = sizeof kMagic + 16;
    for (std::size_t c = 0; c < writers.size(); ++c)
        total += 4 + std::uint64_t(columns[int(c)].toUtf8().size()) + rows * 9 + 8 +
                 std::uint64_t(writers[c].texts.size());
    if (total > std::uint64_t(std::numeric_limits<int>::max()))
        throw std::runtime_error(
            "The metadata table is too large to store: " + std::to_string(total) + " bytes");
    QByteArray out;
    out.reserve(int(total));
    out.append(kMagic, int(sizeof kMagic));
    put(out, std::uint64_t(rows));
    put(out, std::uint32_t(columns.size()));
    put(out, std::uint32_t(0));
    for (std::size_t c = 0; c < writers.size(); ++c) {
        const QByteArray name = columns[int(c)].toUtf8();
        put(out, std::uint32_t(name.size()));
        out.append(name);
        out.append(reinterpret_cast<const char*>(writers[c].tags.data()), int(rows));
        out.append(reinterpret_cast<const char*>(writers[c].values.data()), int(rows * 8));
        put(out, std::uint64_t(writers[c].texts.size()));
        out.append(writers[c].texts);
    }
    return out;
}

namespace {

class Reader {
public:
    Reader(const char* bytes, std::size_t size) : at(bytes), end(bytes + size) {}
    std::size_t left() const { return std::size_t(end - at); }
    bool take(void* out, std::size_t n) {
        if (left() < n)
            return false;
        std::memcpy(out, at, n);
        at += n;
        return true;
    }
    const char* skip(std::size_t n) {
        if (left() < n)
            return nullptr;
        const char* start = at;
        at += n;
        return start;
    }

private:
    const char* at;
    const char* end;
};

struct ColumnView {
    QString name;
    const std::uint8_t* tags = nullptr;
    const char* values = nullptr;
    const char* texts = nullptr;
    std::uint64_t textBytes = 0;
};

// The text or JSON bytes at `offset` of a column's texts, checked to lie inside them.
bool textAt(const ColumnView& column, std::uint64_t offset, const char** data,
            std::uint32_t* length) {
    if (offset > column.textBytes || column.textBytes - offset < 4)
        return false;
    std::memcpy(length, column.texts + offset, 4);
    if (column.textBytes - offset - 4 < *length)
        return false;
    *data = column.texts + offset + 4;
    return true;
}

}  // namespace

bool decode(const char* bytes, std::size_t size, std::uint64_t rows, std::uint64_t first,
            std::uint64_t count, MetadataTable& table, QString* error) {
    const auto failed = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString truncated = QStringLiteral("the compact table is truncated");
    Reader reader(bytes, size);
    char magic[sizeof kMagic];
    std::uint64_t storedRows = 0;
    std::uint32_t columnCount = 0, reserved = 0;
    if (!reader.take(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return failed(QStringLiteral("the compact table does not start with its signature"));
    if (!reader.take(&storedRows, 8) || !reader.take(&columnCount, 4) || !reader.take(&reserved, 4))
        return failed(truncated);
    if (storedRows != rows)
        return failed(QStringLiteral("the compact table holds %1 rows, but the file declares %2")
                          .arg(storedRows)
                          .arg(rows));
    if (first > rows || count > rows - first)
        return failed(QStringLiteral("rows %1 to %2 are beyond the table's %3")
                          .arg(first + 1)
                          .arg(first + count)
                          .arg(rows));
    // Every column needs at least 9 bytes a row: a bound before anything is allocated.
    if (columnCount > 0 && rows > reader.left() / 9)
        return failed(truncated);
    std::vector<ColumnView> columns;
    columns.reserve(std::min<std::size_t>(columnCount, reader.left() / 16 + 1));
    for (std::uint32_t c = 0; c < columnCount; ++c) {
        ColumnView column;
        std::uint32_t nameBytes = 0;
        const char* name = nullptr;
        if (!reader.take(&nameBytes, 4) || !(name = reader.skip(nameBytes)))
            return failed(truncated);
        column.name = QString::fromUtf8(name, int(nameBytes));
        column.tags = reinterpret_cast<const std::uint8_t*>(reader.skip(std::size_t(rows)));
        column.values = column.tags ? reader.skip(std::size_t(rows) * 8) : nullptr;
        if (!column.values || !reader.take(&column.textBytes, 8) ||
            !(column.texts = reader.skip(std::size_t(
                  std::min<std::uint64_t>(column.textBytes, std::uint64_t(reader.left()) + 1)))))
            return failed(truncated);
        // Every cell is checked before any is read: a damaged table fails as a whole.
        for (std::uint64_t r = 0; r < rows; ++r) {
            const std::uint8_t tag = column.tags[r];
            if (tag >= TagCount)
                return failed(QStringLiteral("column \"%1\", row %2: unknown cell type %3")
                                  .arg(column.name)
                                  .arg(r + 1)
                                  .arg(tag));
            if (tag == Text || tag == Json) {
                std::uint64_t offset = 0;
                std::memcpy(&offset, column.values + r * 8, 8);
                const char* data = nullptr;
                std::uint32_t length = 0;
                if (!textAt(column, offset, &data, &length))
                    return failed(
                        QStringLiteral("column \"%1\", row %2: a text beyond the column's texts")
                            .arg(column.name)
                            .arg(r + 1));
            }
        }
        columns.push_back(column);
    }
    if (reader.left() != 0)
        return failed(
            QStringLiteral("%1 bytes follow the compact table's last column").arg(reader.left()));

    std::vector<int> index(columns.size());
    int width = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        index[c] = table.addColumn(columns[c].name);
        width = std::max(width, index[c] + 1);
    }
    std::vector<std::uint64_t> lastOffset(columns.size(),
                                          std::numeric_limits<std::uint64_t>::max());
    std::vector<QString> lastText(columns.size());
    for (std::uint64_t r = first; r < first + count; ++r) {
        QVector<QVariant> cells(width);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const ColumnView& column = columns[c];
            std::uint64_t value = 0;
            std::memcpy(&value, column.values + r * 8, 8);
            QVariant& cell = cells[index[c]];
            switch (column.tags[r]) {
                case False:
                case True:
                    cell = column.tags[r] == True;
                    break;
                case Integer: {
                    qint64 number = 0;
                    std::memcpy(&number, &value, 8);
                    cell = number;
                    break;
                }
                case Double: {
                    double number = 0;
                    std::memcpy(&number, &value, 8);
                    cell = number;
                    break;
                }
                case Text:
                case Json: {
                    const char* data = nullptr;
                    std::uint32_t length = 0;
                    textAt(column, value, &data, &length);
                    if (column.tags[r] == Json) {
                        const QJsonDocument document =
                            jsonread::parse(QByteArray::fromRawData(data, int(length)));
                        if (!document.isArray() || document.array().size() != 1)
                            return failed(QStringLiteral("column \"%1\", row %2: unreadable "
                                                         "JSON value")
                                              .arg(column.name)
                                              .arg(r + 1));
                        const QJsonValue json = document.array().first();
                        if (!json.isNull())
                            cell = json.toVariant();
                        break;
                    }
                    if (value != lastOffset[c]) {
                        lastText[c] = QString::fromUtf8(data, int(length));
                        lastOffset[c] = value;
                    }
                    cell = lastText[c];
                    break;
                }
                default:
                    break;
            }
        }
        table.setRow(int(r - first), std::move(cells));
    }
    return true;
}

}  // namespace compacttable
