#include "kernels/TextFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace textformat {

namespace {

// Whitespace as QChar::isSpace: ASCII tab to carriage return, blank, U+0085, and the
// Unicode separator categories (Zs, Zl, Zp).
bool isSpaceCodePoint(char32_t c) {
    if (c == 0x20 || (c >= 0x09 && c <= 0x0d))
        return true;
    if (c < 0x80)
        return false;
    return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
           c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the UTF-8 sequence at text[i]; advances i. Malformed bytes decode to
// U+FFFD one byte at a time, as a lenient decoder does.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2;
        c = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        c = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        c = lead & 0x07;
    } else {
        ++i;
        return 0xfffd;
    }
    if (i + length > text.size()) {
        ++i;
        return 0xfffd;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) {
            ++i;
            return 0xfffd;
        }
        c = (c << 6) | (next & 0x3f);
    }
    i += length;
    return c;
}

bool needsQuotes(std::string_view text, bool letterRule, std::string_view separator) {
    if (text.empty())
        return true;
    if (!separator.empty() && text.find(separator) != std::string_view::npos)
        return true;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = nextCodePoint(text, i);
        if (c == '"' || c == ';' || isSpaceCodePoint(c))
            return true;
        if (letterRule && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return true;
    }
    return false;
}

// Replaces every occurrence of `from`, left to right without overlaps, like
// QString::replace.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(from, start);
        if (found == std::string_view::npos)
            break;
        result.append(text.substr(start, found - start));
        result.append(to);
        start = found + from.size();
    }
    result.append(text.substr(start));
    return result;
}

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::size_t digitCount(std::uint64_t value) {
    std::size_t count = 1;
    while (value >= 10000) {
        value /= 10000;
        count += 4;
    }
    if (value >= 100) {
        value /= 100;
        count += 2;
    }
    return value >= 10 ? count + 1 : count;
}

// Decimal digits written in place, back to front, two at a time.
char* writeUnsigned(char* out, std::uint64_t value) {
    char* const end = out + digitCount(value);
    char* p = end;
    while (value >= 100) {
        const unsigned pair = unsigned(value % 100) * 2;
        value /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    if (value >= 10) {
        const unsigned pair = unsigned(value) * 2;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    } else {
        *--p = char('0' + value);
    }
    return end;
}

// The eight decimal digits of n < 10^8 as ASCII, first digit in the lowest byte,
// computed lane-wise: two 4-digit halves, then four 2-digit quarters, then digits.
// Each lane's product stays below its lane width, so lanes never carry into each other.
inline std::uint64_t eightDigits(std::uint32_t n) {
    const std::uint64_t halves = (n / 10000) | (std::uint64_t(n % 10000) << 32);
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007f0000007full;
    const std::uint64_t quarters = ((halves - 100 * hundreds) << 16) | hundreds;
    const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000f000f000f000full;
    const std::uint64_t digits = ((quarters - 10 * tens) << 8) | tens;
    return digits + 0x3030303030303030ull;
}

// Stores the eight bytes of `bytes`, lowest first; callers leave room for all eight.
inline void storeBytes(char* out, std::uint64_t bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &bytes, sizeof bytes);  // one store
#else
    for (int k = 0; k < 8; ++k)
        out[k] = char(bytes >> (8 * k));
#endif
}

#if defined(__GNUC__)
#define SGRAPH_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SGRAPH_ALWAYS_INLINE inline
#endif

// Separators: the common one-character case is a separate type, so that the hot loop
// stores one byte without testing the length.
struct OneChar {
    char c;
};

SGRAPH_ALWAYS_INLINE char* writeSeparator(char* out, OneChar separator) {
    *out = separator.c;
    return out + 1;
}

SGRAPH_ALWAYS_INLINE char* writeSeparator(char* out, std::string_view separator) {
    std::memcpy(out, separator.data(), separator.size());
    return out + separator.size();
}

inline char* writeDecimal(char* out, std::string_view decimal) {
    if (decimal.size() == 1)
        return writeSeparator(out, OneChar{decimal[0]});
    return writeSeparator(out, decimal);
}

// The general path: to_chars, then the decimal separator in place of the first ".".
char* writeFixedGeneral(char* out, double value, std::string_view decimal) {
    char text[kMaxFixedDouble];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    const std::size_t length = std::size_t(result.ptr - text);
    const char* point = static_cast<const char*>(std::memchr(text, '.', length));
    if (!point) {
        std::memcpy(out, text, length);
        return out + length;
    }
    const std::size_t head = std::size_t(point - text);
    std::memcpy(out, text, head);
    out = writeDecimal(out + head, decimal);
    const std::size_t tail = length - head - 1;
    std::memcpy(out, point + 1, tail);
    return out + tail;
}

inline std::string_view textOf(const OneChar& separator) {
    return std::string_view(&separator.c, 1);
}
inline std::string_view textOf(std::string_view separator) {
    return separator;
}

template <class Decimal>
SGRAPH_ALWAYS_INLINE char* writeFloat(char* out, float value, Decimal decimal) {
    // A float is m * 2^e with m < 2^24, so value * 10^6 is an exact 64-bit integer
    // quotient of two powers of two for every exponent below; larger magnitudes and
    // non-finite values take the general path.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t exponentBits = (bits >> 23) & 0xff;
    const std::uint32_t fraction = bits & 0x7fffff;
    if (exponentBits == 0xff)
        return writeFixedGeneral(out, double(value), textOf(decimal));
    const std::uint64_t mantissa = exponentBits ? (fraction | 0x800000u) : fraction;
    const int exponent = exponentBits ? int(exponentBits) - 150 : -149;

    if (exponent >= 0) {  // 2^23 and above: no decimals
        if (exponent > 39)
            return writeFixedGeneral(out, double(value), textOf(decimal));
        if (bits >> 31)
            *out++ = '-';
        out = writeUnsigned(out, mantissa << exponent);
        out = writeSeparator(out, decimal);
        storeBytes(out, 0x3030303030303030ull);
        return out + 6;
    }

    const int shift = -exponent;
    const std::uint64_t scaled = mantissa * 1000000u;  // < 2^44
    std::uint64_t millionths = 0;
    if (shift < 64) {
        millionths = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t(1) << shift) - 1);
        const std::uint64_t half = std::uint64_t(1) << (shift - 1);
        if (rest > half || (rest == half && (millionths & 1)))
            ++millionths;
    }

    // The last eight digits (two of the integer part, six decimals) in one go; the
    // integer digits above them are few for spectra.
    const std::uint64_t high = millionths / 100000000u;
    const std::uint64_t digits = eightDigits(std::uint32_t(millionths % 100000000u));
    if (bits >> 31)
        *out++ = '-';
    if (high) {
        if (high < 10) {
            *out++ = char('0' + high);
        } else if (high < 100) {
            out[0] = kDigitPairs[2 * high];
            out[1] = kDigitPairs[2 * high + 1];
            out += 2;
        } else {
            out = writeUnsigned(out, high);
        }
        storeBytes(out, digits);
        out += 2;
    } else if (millionths >= 10000000u) {
        storeBytes(out, digits);
        out += 2;
    } else {
        storeBytes(out, digits >> 8);
        out += 1;
    }
    out = writeSeparator(out, decimal);
    storeBytes(out, digits >> 16);
    return out + 6;
}

}  // namespace

namespace {
// Backslashes doubled, quotes escaped, the whole in double quotes.
std::string enclose(std::string_view text) {
    const std::string backslashes = replaceAll(text, "\\", "\\\\");
    return "\"" + replaceAll(backslashes, "\"", "\\\"") + "\"";
}
}  // namespace

std::string quoteName(std::string_view text) {
    return needsQuotes(text, false, {}) ? enclose(text) : std::string(text);
}

std::string quoteField(std::string_view text, bool letterRule, std::string_view separator) {
    const std::string result =
        needsQuotes(text, letterRule, separator) ? enclose(text) : std::string(text);
    if (result.find_first_of("\n\t") == std::string::npos)
        return result;
    return replaceAll(replaceAll(result, "\n", "\\n"), "\t", "\\t");
}

std::string unquoteField(std::string_view token) {
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return std::string(token);
    const std::string quotes = replaceAll(token, "\\\"", "\"");
    const std::string backslashes = replaceAll(quotes, "\\\\", "\\");
    return backslashes.substr(1, backslashes.size() - 2);
}

std::string unescapeControls(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 't' || text[i + 1] == 'n')) {
            result.push_back(text[i + 1] == 't' ? '\t' : '\n');
            ++i;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

char* writeFixed(char* out, float value, std::string_view decimal) {
    if (decimal.size() == 1)
        return writeFloat(out, value, OneChar{decimal[0]});
    return writeFloat(out, value, decimal);
}

char* writeFixed(char* out, double value, std::string_view decimal) {
    return writeFixedGeneral(out, value, decimal);
}

std::vector<std::string_view> tokenizeFields(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(text, i);
        if (isSpaceCodePoint(c))
            continue;
        if (c == '"') {
            // Bytes suffice inside quotes: neither a quote nor a backslash occurs inside a
            // multi-byte UTF-8 sequence.
            std::size_t j = start + 1;
            while (j < text.size() && text[j] != '"')
                j += (text[j] == '\\' && j + 1 < text.size()) ? 2 : 1;
            if (j < text.size()) {
                tokens.push_back(text.substr(start, j + 1 - start));
                i = j + 1;
            }  // else: an unclosed quote is skipped; i is already past it
            continue;
        }
        std::size_t end = i;
        while (end < text.size()) {
            std::size_t next = end;
            const char32_t d = nextCodePoint(text, next);
            if (d == '"' || isSpaceCodePoint(d))
                break;
            end = next;
        }
        tokens.push_back(text.substr(start, end - start));
        i = end;
    }
    return tokens;
}

std::string decodeField(std::string_view token) {
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return std::string(token);
    const std::string_view inner = token.substr(1, token.size() - 2);
    std::string result;
    result.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c != '\\' || i + 1 == inner.size()) {
            result += c;
            continue;
        }
        switch (inner[i + 1]) {
            case '\\':
                result += '\\';
                break;
            case '"':
                result += '"';
                break;
            case 'n':
                result += '\n';
                break;
            case 't':
                result += '\t';
                break;
            default:
                result += c;
                continue;  // the next character is read on its own
        }
        ++i;
    }
    return result;
}

std::string formatFixed(double value, std::string_view decimal) {
    std::string text(kMaxFixedDouble + decimal.size(), '\0');
    text.resize(std::size_t(writeFixed(text.data(), value, decimal) - text.data()));
    return text;
}

namespace {

// The tile loop of writeTransposed, for one kind of decimal and column separator.
template <class Decimal, class Column>
void writeTiles(const float* axis, const float* data, std::size_t samples, std::size_t wavelengths,
                Decimal decimal, Column column, std::string_view lineEnd, std::size_t reserve,
                std::vector<char>& buffer,
                const std::function<void(const char*, std::size_t)>& sink,
                const std::function<void(std::size_t)>& beforeLine) {
    char* const begin = buffer.data();
    char* const end = begin + buffer.size();
    char* out = begin;
    auto makeRoom = [&] {
        if (std::size_t(end - out) < reserve) {
            sink(begin, std::size_t(out - begin));
            out = begin;
        }
    };

    // A tile holds a few wavelengths of every spectrum, about 1 MiB.
    const std::size_t tileWidth = std::clamp<std::size_t>(
        (std::size_t(1) << 20) / std::max<std::size_t>(samples * 4, 1), 1, 64);
    std::vector<float> tile(tileWidth * samples);

    for (std::size_t first = 0; first < wavelengths; first += tileWidth) {
        const std::size_t width = std::min(tileWidth, wavelengths - first);
        for (std::size_t i = 0; i < samples; ++i) {
            const float* row = data + i * wavelengths + first;
            for (std::size_t t = 0; t < width; ++t)
                tile[t * samples + i] = row[t];
        }
        for (std::size_t t = 0; t < width; ++t) {
            beforeLine(first + t);
            makeRoom();
            out = writeFloat(out, axis[first + t], decimal);
            const float* values = tile.data() + t * samples;
            for (std::size_t i = 0; i < samples; ++i) {
                makeRoom();
                out = writeSeparator(out, column);
                out = writeFloat(out, values[i], decimal);
            }
            out = writeSeparator(out, lineEnd);
        }
    }
    if (out != begin)
        sink(begin, std::size_t(out - begin));
}

}  // namespace

void writeTransposed(const float* axis, const float* data, std::size_t samples,
                     std::size_t wavelengths, std::string_view decimal, std::string_view column,
                     std::string_view lineEnd,
                     const std::function<void(const char*, std::size_t)>& sink,
                     const std::function<void(std::size_t)>& beforeLine, std::size_t bufferBytes) {
    // Room for a separator, a number (its eight-byte stores included) and a line end.
    const std::size_t reserve = column.size() + kMaxFixedFloat + decimal.size() + lineEnd.size();
    std::vector<char> buffer(std::max(bufferBytes, reserve * 4));
    if (decimal.size() == 1 && column.size() == 1)
        writeTiles(axis, data, samples, wavelengths, OneChar{decimal[0]}, OneChar{column[0]},
                   lineEnd, reserve, buffer, sink, beforeLine);
    else
        writeTiles(axis, data, samples, wavelengths, decimal, column, lineEnd, reserve, buffer,
                   sink, beforeLine);
}

}  // namespace textformat
