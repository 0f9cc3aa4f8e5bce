#pragma once

// Text forms shared by the export node and the rule texts: field quoting, control
// escapes and the fixed six-decimal number format. Strings are UTF-8. No Qt here.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace textformat {

// Quotes a field when it is empty or contains a double quote, whitespace (as Qt's
// QChar::isSpace, Unicode separators included), ";", the text `separator` (when not
// empty: a table's column separator), or, with `letterRule`, an ASCII letter. Quoting
// doubles every backslash, escapes every double quote with a backslash and encloses
// the field in double quotes. Line feeds and tabs then become backslash-n and
// backslash-t whether quoted or not.
std::string quoteField(std::string_view text, bool letterRule, std::string_view separator = {});

// Quotes a name of the wavelength ranges' text form: when it is empty or contains a
// double quote, whitespace (as above) or ";", every backslash is doubled, every double
// quote escaped with a backslash and the whole enclosed in double quotes. Nothing else
// changes: unlike quoteField, tabs and line feeds are kept as they are.
std::string quoteName(std::string_view text);

// Undoes the quoting of a token that starts and ends with a double quote (at least two
// characters): backslash-quote becomes a quote, then each backslash pair one backslash,
// then the enclosing quotes go. Any other token is returned unchanged. Control escapes
// are left alone (see unescapeControls).
std::string unquoteField(std::string_view token);

// Backslash-t becomes a tab and backslash-n a line feed, scanning left to right; any
// other backslash is kept.
std::string unescapeControls(std::string_view text);

// Splits a rule text into its tokens, left to right: a token is either a run of
// characters that are neither whitespace (as quoteField counts it) nor double quotes, or
// a double-quoted text in which a backslash escapes the character after it, so that every
// output of quoteField is exactly one token. A double quote that is never closed is
// skipped and scanning goes on after it. Tokens are views of `text`, quotes and escapes
// kept; decodeField gives their texts.
std::vector<std::string_view> tokenizeFields(std::string_view text);

// The text of one token as quoteField wrote it, the exact inverse of quoteField: a token
// that starts and ends with a double quote (at least two characters) loses its quotes, and
// backslash-backslash, backslash-quote, backslash-n and backslash-t become a backslash, a
// quote, a line feed and a tab in one pass (any other backslash is kept). Any other token
// is returned unchanged: quoteField writes tabs and line feeds only inside quotes.
std::string decodeField(std::string_view token);

// Longest output of writeFixed for a float, a double, and the number of characters the
// decimal separator may add (it replaces one ".").
constexpr std::size_t kMaxFixedFloat = 48;
constexpr std::size_t kMaxFixedDouble = 330;

// Fixed-point text with exactly six decimals, the same characters as
// std::to_chars(double(value), std::chars_format::fixed, 6) (and "%f" in the C locale):
// exact binary value, ties to even, "-" kept on negative zero and on values that round
// to zero. Non-finite values are written as to_chars writes them: "nan", "-nan", "inf",
// "-inf". The "." is replaced by `decimal` (which may be longer or empty).
// `out` must have room for kMaxFixedFloat (kMaxFixedDouble) + decimal.size() characters.
// Returns the end of the written text.
char* writeFixed(char* out, float value, std::string_view decimal = ".");
char* writeFixed(char* out, double value, std::string_view decimal = ".");

std::string formatFixed(double value, std::string_view decimal = ".");

// Writes a transposed spectra table: line j (j < wavelengths) holds axis[j], then for
// each spectrum i the column separator and data[i * wavelengths + j], then lineEnd; all
// numbers by writeFixed. `data` is row-major, samples x wavelengths (may be null when
// samples is 0). Text is collected in blocks of about `bufferBytes` and handed to
// `sink`, which throws to abort. `beforeLine(j)` runs before each line (cancellation
// and progress; it may throw). Reads the spectra in tiles of a few wavelengths so that
// the column-wise walk stays in cache.
void writeTransposed(const float* axis, const float* data, std::size_t samples,
                     std::size_t wavelengths, std::string_view decimal, std::string_view column,
                     std::string_view lineEnd,
                     const std::function<void(const char*, std::size_t)>& sink,
                     const std::function<void(std::size_t)>& beforeLine,
                     std::size_t bufferBytes = std::size_t(8) << 20);

}  // namespace textformat
