#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

class MetadataTable;

// The binary form of a large metadata table, stored after the JSON text of a dataset's
// metadata file (see docs/formats.md): column by column, a type byte and an 8-byte value
// per row plus the column's text bytes. Writing and reading it costs a copy of the values
// instead of formatting and parsing a number per cell as indented JSON.
//
// Cells read back as the JSON form gives them: empty and missing cells and non-finite
// numbers are invalid QVariants, integers and whole doubles up to 2^53 are qlonglong,
// other doubles, booleans and texts stay as they are, anything else (lists, maps, large
// unsigned numbers) goes through its compact JSON.
namespace compacttable {

// The version this code writes and the newest it reads.
constexpr int kVersion = 1;
// Tables of at least this many cells (rows x columns) are written in this form.
constexpr std::uint64_t kMinimumCells = std::uint64_t(1) << 20;

// Rows [0, rows) of `table` over `columns` (the table's own, in the order they are
// written: the JSON form's sorted key order, so that both read back alike).
QByteArray encode(const MetadataTable& table, const QStringList& columns, std::uint64_t rows);

// Reads a table of `rows` rows from `bytes` into `table`: rows [first, first + count)
// become rows 0.. of `table`, the other rows add only their columns. Returns false with a
// reason (truncated, malformed, a row count other than `rows`) in *error.
bool decode(const char* bytes, std::size_t size, std::uint64_t rows, std::uint64_t first,
            std::uint64_t count, MetadataTable& table, QString* error);

}  // namespace compacttable
