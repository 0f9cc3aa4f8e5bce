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

char* writeUnsigned(char* out, std::uint64_t value) {
    char digits[20];
    char* end = digits + sizeof digits;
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
    const std::size_t length = std::size_t(end - p);
    std::memcpy(out, p, length);
    return out + length;
}

char* writeDecimal(char* out, std::string_view decimal) {
    if (decimal.size() == 1) {
        *out = decimal[0];
        return out + 1;
    }
    std::memcpy(out, decimal.data(), decimal.size());
    return out + decimal.size();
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

}  // namespace

std::string quoteField(std::string_view text, bool letterRule, std::string_view separator) {
    std::string result;
    if (needsQuotes(text, letterRule, separator)) {
        const std::string backslashes = replaceAll(text, "\\", "\\\\");
        result = "\"" + replaceAll(backslashes, "\"", "\\\"") + "\"";
    } else {
        result = std::string(text);
    }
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
    // A float is m * 2^e with m < 2^24, so value * 10^6 is an exact 64-bit integer
    // quotient of two powers of two for every exponent below; larger magnitudes and
    // non-finite values take the general path.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t exponentBits = (bits >> 23) & 0xff;
    const std::uint32_t fraction = bits & 0x7fffff;
    if (exponentBits == 0xff)
        return writeFixedGeneral(out, double(value), decimal);
    const std::uint64_t mantissa = exponentBits ? (fraction | 0x800000u) : fraction;
    const int exponent = exponentBits ? int(exponentBits) - 150 : -149;

    std::uint64_t integer = 0;
    std::uint64_t decimals = 0;
    if (exponent >= 0) {
        if (exponent > 39)
            return writeFixedGeneral(out, double(value), decimal);
        integer = mantissa << exponent;
    } else {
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
        integer = millionths / 1000000u;
        decimals = millionths % 1000000u;
    }

    if (bits >> 31)
        *out++ = '-';
    out = writeUnsigned(out, integer);
    out = writeDecimal(out, decimal);
    const unsigned high = unsigned(decimals / 10000) * 2;
    const unsigned middle = unsigned(decimals / 100 % 100) * 2;
    const unsigned low = unsigned(decimals % 100) * 2;
    out[0] = kDigitPairs[high];
    out[1] = kDigitPairs[high + 1];
    out[2] = kDigitPairs[middle];
    out[3] = kDigitPairs[middle + 1];
    out[4] = kDigitPairs[low];
    out[5] = kDigitPairs[low + 1];
    return out + 6;
}

char* writeFixed(char* out, double value, std::string_view decimal) {
    return writeFixedGeneral(out, value, decimal);
}

std::string formatFixed(double value, std::string_view decimal) {
    std::string text(kMaxFixedDouble + decimal.size(), '\0');
    text.resize(std::size_t(writeFixed(text.data(), value, decimal) - text.data()));
    return text;
}

void writeTransposed(const float* axis, const float* data, std::size_t samples,
                     std::size_t wavelengths, std::string_view decimal, std::string_view column,
                     std::string_view lineEnd,
                     const std::function<void(const char*, std::size_t)>& sink,
                     const std::function<void(std::size_t)>& beforeLine, std::size_t bufferBytes) {
    const std::size_t numberRoom = column.size() + kMaxFixedFloat + decimal.size();
    const std::size_t reserve = numberRoom + lineEnd.size();
    std::vector<char> buffer(std::max(bufferBytes, reserve * 4));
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
    const bool singleColumnChar = column.size() == 1;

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
            out = writeFixed(out, axis[first + t], decimal);
            const float* values = tile.data() + t * samples;
            for (std::size_t i = 0; i < samples; ++i) {
                makeRoom();
                if (singleColumnChar) {
                    *out++ = column[0];
                } else {
                    std::memcpy(out, column.data(), column.size());
                    out += column.size();
                }
                out = writeFixed(out, values[i], decimal);
            }
            std::memcpy(out, lineEnd.data(), lineEnd.size());
            out += lineEnd.size();
        }
    }
    if (out != begin)
        sink(begin, std::size_t(out - begin));
}

}  // namespace textformat
