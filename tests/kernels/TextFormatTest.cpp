/*
 * Exercises the text-format kernel through its public functions: quoting for space-separated lines
 * (quoteField, quoteName), the reverse paths (unquoteField, decodeField, unescapeControls), the
 * tokenizer, writeFixed's six-decimal float text, and writeTransposed, which turns spectra stored
 * one after another into one line per wavelength. Quoting is checked against exact expected
 * strings and by round trips, where a quoted field must tokenize as one token and decode back to
 * its text. writeFixed is compared character for character with std::to_chars on over a million
 * floats. writeTransposed's tiled walk is compared with a plain loop built from the same
 * reference.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/TextFormat.h"

using textformat::formatFixed;
using textformat::quoteField;
using textformat::unescapeControls;
using textformat::unquoteField;

namespace {

// Adapts writeFixed's pointer interface to a string. The buffer holds kMaxFixedFloat characters
// plus the separator's length, writeFixed returns the end of what it wrote, and the resize drops
// the unused zero fill.
std::string fixed(float value, std::string_view decimal = ".") {
    std::string text(textformat::kMaxFixedFloat + decimal.size(), '\0');
    text.resize(std::size_t(textformat::writeFixed(text.data(), value, decimal) - text.data()));
    return text;
}

// The ground truth: widening to double is exact, so fixed format with precision 6 rounds the
// float's exact binary value. 400 characters is ample, since the largest float has 39 integer
// digits.
std::string reference(float value) {
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, double(value), std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

// memcpy reinterprets the 32 bits as a float without breaking aliasing rules, so any pattern comes
// through, NaN and subnormals included.
float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

// A token is quoted when it is empty or holds a quote, whitespace, a control or a semicolon. The
// letter rule also quotes any token with an ASCII letter, which is why 3.5 stays bare and -1e5 is
// quoted. Inside quotes, a quote becomes backslash-quote, a backslash is doubled, and tab and line
// feed become backslash-t and backslash-n.
TEST(QuoteField, Cases) {
    struct Case {
        const char* text;
        bool letterRule;
        const char* expected;
    } cases[] = {
        {"", false, "\"\""},
        {"", true, "\"\""},
        {"a\"b", false, "\"a\\\"b\""},
        {"a\tb", false, "\"a\\tb\""},
        {"line\nfeed", false, "\"line\\nfeed\""},
        {"Fe", false, "Fe"},
        {"Fe", true, "\"Fe\""},
        {"3.5", true, "3.5"},
        {"-1e5", false, "-1e5"},
        {"-1e5", true, "\"-1e5\""},
        {"Sample name", false, "\"Sample name\""},
        {"a;b", false, "\"a;b\""},
        {"a\\b", false, "a\\b"},              // a bare backslash stays single
        {"a \\b", false, "\"a \\\\b\""},      // doubled once quoted
        {"a\rb", false, "\"a\rb\""},          // carriage return: whitespace, not escaped
        {"\xC2\xA0", false, "\"\xC2\xA0\""},  // no-break space
        {"x\xE3\x80\x80y", false, "\"x\xE3\x80\x80y\""},    // ideographic space
        {"\xE2\x80\xA8", false, "\"\xE2\x80\xA8\""},        // line separator
        {"\xC3\xA9t\xC3\xA9", false, "\xC3\xA9t\xC3\xA9"},  // accented letters, no rule
        {"\xC3\xA9", true, "\xC3\xA9"},                     // only A-Z and a-z are letters
        {"\xE2\x80\x8B", false, "\xE2\x80\x8B"},            // zero-width space is a format char
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoteField(c.text, c.letterRule), c.expected)
            << "text '" << c.text << "' letter rule " << c.letterRule;
}

// The third argument is the column separator. A field holding the whole separator is quoted so it
// cannot split the column, while a field holding only part of a multi-byte separator stays bare.
TEST(QuoteField, ColumnSeparatorForcesQuotes) {
    EXPECT_EQ(quoteField("1,5", false, ","), "\"1,5\"");
    EXPECT_EQ(quoteField("15", false, ","), "15");
    EXPECT_EQ(quoteField("a|b", false, "||"), "a|b");  // the whole separator must occur
    EXPECT_EQ(quoteField("a||b", false, "||"), "\"a||b\"");
    EXPECT_EQ(quoteField("\xC3\xA0", false, "\xC3\xA9"), "\xC3\xA0");  // shared lead byte only
}

// The names of the wavelength ranges' text form: quoted as quoteField quotes (no letter
// rule), but tabs and line feeds are kept as they are.
TEST(QuoteName, Cases) {
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"peak", "peak"},
        {"Fe:II", "Fe:II"},
        {"", "\"\""},
        {"Fe II", "\"Fe II\""},
        {"a\"b", "\"a\\\"b\""},
        {"a;b\\", "\"a;b\\\\\""},
        {"back\\slash", "back\\slash"},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"Mn\u00a0II", "\"Mn\u00a0II\""},
    };
    // A backslash stays single in a bare name and is doubled once the name is quoted, as in
    // quoteField.
    for (const Case& c : cases)
        EXPECT_EQ(textformat::quoteName(c.text), c.quoted) << c.text;
}

// unquoteField changes only a token of at least two characters that starts and ends with a quote.
// It drops those quotes and undoes the backslash-quote and doubled-backslash escapes; anything
// else comes back as given.
TEST(UnquoteField, ReversesQuotingAndLeavesOtherTokens) {
    EXPECT_EQ(unquoteField("\"a\\\"b\""), "a\"b");
    EXPECT_EQ(unquoteField("\"\""), "");
    EXPECT_EQ(unquoteField("\"abc"), "\"abc");  // opening quote only
    EXPECT_EQ(unquoteField("abc\""), "abc\"");
    EXPECT_EQ(unquoteField("\""), "\"");  // one quote is not a quoted text
    EXPECT_EQ(unquoteField("a\\\"b"), "a\\\"b");
    EXPECT_EQ(unquoteField("\"a\\tb\""), "a\\tb");  // control escapes are left alone

    // Tabs and line feeds are kept out of this list because quoteField escapes them and
    // unquoteField leaves control escapes as they are, so they would not come back. The entries
    // mix quotes, backslashes before quotes and trailing backslashes, and each is tried with and
    // without the letter rule.
    const char* texts[] = {"",        "plain",      "two words", "a\"b",       "a \\",
                           "a \\\\",  "\\\" x",     "x \"\\",    "semi;colon", "\"quoted\"",
                           "a \\\"b", "\\\\\\\" y", "Fe",        "\xC2\xA0"};
    for (const char* text : texts)
        for (bool letterRule : {false, true})
            EXPECT_EQ(unquoteField(quoteField(text, letterRule)), text) << text;
}

// Tokens are views into the input, and whitespace, including the no-break space, separates them. A
// quote starts a quoted token even in the middle of a bare run, and that token runs to the next
// quote not escaped by a backslash. An opening quote that is never closed is dropped, and the text
// after it is read as bare tokens.
TEST(TokenizeFields, Cases) {
    using Tokens = std::vector<std::string_view>;
    struct Case {
        const char* text;
        Tokens expected;
    } cases[] = {
        {"Fe > 3  ; ", {"Fe", ">", "3", ";"}},
        {"\"Sample name\" contains abc  ; ", {"\"Sample name\"", "contains", "abc", ";"}},
        {"  \t\n", {}},
        {"a\"b c\"d", {"a", "\"b c\"", "d"}},                      // quotes end a bare run
        {"\"a\\\"b\" x", {"\"a\\\"b\"", "x"}},                     // escaped quote stays inside
        {"\"a \\\\\" \"b c\" ;", {"\"a \\\\\"", "\"b c\"", ";"}},  // field ending in a backslash
        {"\"abc\\\" x", {"abc\\", "x"}},                           // unclosed quote skipped
        {"\"\" ;", {"\"\"", ";"}},
        {"x\xC2\xA0y", {"x", "y"}},  // no-break space separates
        {"\xC3\xA9t\xC3\xA9 >", {"\xC3\xA9t\xC3\xA9", ">"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textformat::tokenizeFields(c.text), c.expected) << c.text;
}

// decodeField undoes quoteField for any text, also where unquoteField and
// unescapeControls together do not (a literal backslash-n in a quoted field), and the
// tokenizer finds each quoted field as one token.
TEST(DecodeField, InvertsQuoteFieldExactly) {
    // In one pass the doubled backslash becomes a single one and the n after it stays a letter.
    // Unescaping after unquoting turns the same pair into a line feed, as the next line shows.
    EXPECT_EQ(textformat::decodeField("\"a b\\\\n\""), "a b\\n");
    EXPECT_EQ(unescapeControls(unquoteField("\"a b\\\\n\"")), "a b\n");  // why decodeField exists
    // Inside quotes, backslash-t and backslash-n become a real tab and line feed.
    EXPECT_EQ(textformat::decodeField("\"tab\\there\\nnext\""), "tab\there\nnext");
    EXPECT_EQ(textformat::decodeField("C:\\new"), "C:\\new");  // bare tokens stay as written
    // An escape other than t, n, quote or backslash keeps both characters.
    EXPECT_EQ(textformat::decodeField("\"a\\x\""), "a\\x");
    EXPECT_EQ(textformat::decodeField("\"end\\\""), "end\\");  // lone trailing backslash kept

    // A fixed seed makes the 2000 random rounds the same on every run.
    std::mt19937 random(7);
    // The alphabet holds quotes, backslashes, the letters n and t, and raw tabs and line feeds, so
    // escapes, their look-alikes and controls meet in many combinations.
    const char alphabet[] = {'a', ' ', '"', '\\', 'n', 't', '\t', '\n', ';', 'Z'};
    for (int round = 0; round < 2000; ++round) {
        std::string fields[2];
        for (std::string& field : fields) {
            field.resize(random() % 7);
            for (char& ch : field)
                ch = alphabet[random() % sizeof alphabet];
        }
        const std::string line =
            quoteField(fields[0], false) + " " + quoteField(fields[1], false) + " ; ";
        const std::vector<std::string_view> tokens = textformat::tokenizeFields(line);
        // ASSERT ends the round here because the lines below index three tokens.
        ASSERT_EQ(tokens.size(), 3u) << line;
        EXPECT_EQ(textformat::decodeField(tokens[0]), fields[0]) << line;
        EXPECT_EQ(textformat::decodeField(tokens[1]), fields[1]) << line;
        EXPECT_EQ(tokens[2], ";");
    }
}

// Only backslash-t and backslash-n turn into controls. A backslash before another backslash is not
// an escape: in backslash, backslash, t, the first backslash stays and the following pair becomes
// a tab, giving backslash plus tab.
TEST(UnescapeControls, Cases) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"\\t", "\t"},      {"\\n", "\n"},     {";", ";"}, {"a\\tb\\nc", "a\tb\nc"}, {"\\x", "\\x"},
        {"end\\", "end\\"}, {"\\\\t", "\\\t"}, {"", ""},   {"\\t\\t", "\t\t"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unescapeControls(c.text), c.expected) << c.text;
}

// writeFixed always writes six decimals, rounding the float's exact value half to even, and keeps
// the sign of negative zero, of negatives that round to zero and of NaN. The separator may be
// empty or longer than one character. For 0.0078125 the digits after 0.007812 are an exact 5, so
// the even 2 stays; 0.0234375 has 7 before its 5 and rounds up to 0.023438.
TEST(WriteFixed, Cases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* decimal;
        const char* expected;
    } cases[] = {
        {123.4f, ".", "123.400002"},  // the float nearest 123.4, widened
        {200.0f, ".", "200.000000"},
        {1.5f, ".", "1.500000"},
        {2.0f, ",", "2,000000"},
        {200.0f, ",", "200,000000"},
        {200.0f, "", "200000000"},
        {1.25f, "<>", "1<>250000"},
        {0.0f, ".", "0.000000"},
        {-0.0f, ".", "-0.000000"},
        {-1e-9f, ".", "-0.000000"},
        {0.0078125f, ".", "0.007812"},  // exact tie, even digit kept
        {0.0234375f, ".", "0.023438"},  // exact tie, odd digit rounds up
        {4.9999995e-7f, ".", "0.000000"},
        {5.0000006e-7f, ".", "0.000001"},
        {1e-45f, ".", "0.000000"},  // smallest subnormal
        {16777216.0f, ".", "16777216.000000"},
        {-65535.5f, ",", "-65535,500000"},
        {1e13f, ".", "9999999827968.000000"},  // beyond the integer fast path
        {std::numeric_limits<float>::max(), ".", "340282346638528859811704183484516925440.000000"},
        {nan, ".", "nan"},
        {-nan, ",", "-nan"},
        {inf, ",", "inf"},
        {-inf, ".", "-inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixed(c.value, c.decimal), c.expected) << c.expected;
    // formatFixed takes a double and returns a string, and its separator defaults to a point.
    // 123.4 as a double is close enough to give 123.400000, unlike the float case above.
    EXPECT_EQ(formatFixed(123.4, ","), "123,400000");
    EXPECT_EQ(formatFixed(-2.5e-7), "-0.000000");
    // 1e300 has 301 integer digits; a point and six decimals make 308 characters.
    EXPECT_EQ(formatFixed(1e300).size(), 301u + 7u);
}

// The fast path must give to_chars's characters everywhere: random bit patterns, an
// even sample of all floats, and every float around a region dense in exact ties.
TEST(WriteFixed, AgreesWithToChars) {
    std::mt19937 random(7);
    std::vector<std::uint32_t> patterns;
    for (int i = 0; i < 400000; ++i)
        patterns.push_back(random());
    // Takes every 4099th bit pattern across all 2^32, about a million of them. The 64-bit counter
    // lets the loop pass the top value and stop instead of wrapping.
    for (std::uint64_t bits = 0; bits <= 0xffffffffull; bits += 4099)
        patterns.push_back(std::uint32_t(bits));
    const std::uint32_t tieRegion = 0x3c000000;  // 2^-7
    // Every pattern within 100,000 of that value: 200,000 consecutive floats on both sides of it.
    for (std::uint32_t bits = tieRegion - 100000; bits < tieRegion + 100000; ++bits)
        patterns.push_back(bits);
    int mismatches = 0;
    for (std::uint32_t bits : patterns) {
        const float value = fromBits(bits);
        if (std::isnan(value))
            continue;  // payloads differ in sign only; covered by the cases above
        // Short-circuit evaluation counts only real mismatches. Just the first five are reported,
        // and the count is checked after the loop.
        if (fixed(value) != reference(value) && ++mismatches <= 5)
            ADD_FAILURE() << "bits " << std::hex << bits << ": " << fixed(value) << " vs "
                          << reference(value);
    }
    EXPECT_EQ(mismatches, 0);
}

namespace {

// Collects what writeTransposed hands out: the concatenated text, how many times the sink was
// called, and each line index the line hook reported.
struct Capture {
    std::string text;
    int chunks = 0;
    std::vector<std::size_t> lines;
};

// Calls writeTransposed with line feeds as row ends. An empty data vector is passed as a null
// pointer, which the zero-sample case uses.
Capture transpose(const std::vector<float>& axis, const std::vector<float>& data,
                  std::size_t samples, std::string_view decimal, std::string_view column,
                  std::size_t bufferBytes) {
    Capture capture;
    textformat::writeTransposed(
        axis.data(), data.empty() ? nullptr : data.data(), samples, axis.size(), decimal, column,
        "\n",
        [&](const char* text, std::size_t size) {
            capture.text.append(text, size);
            ++capture.chunks;
        },
        [&](std::size_t line) { capture.lines.push_back(line); }, bufferBytes);
    return capture;
}

}  // namespace

TEST(WriteTransposed, TwoSpectraThreeWavelengths) {
    const std::vector<float> axis = {200.0f, 201.0f, 202.5f};
    // Spectra lie one after another: the value of spectrum i at wavelength j is data[i * 3 + j].
    // Each output line is one wavelength followed by every spectrum's value there.
    const std::vector<float> data = {1.5f, 3.0f,  -4.0f,  // spectrum 0
                                     2.0f, 0.25f, 8.0f};  // spectrum 1
    Capture capture = transpose(axis, data, 2, ".", "\t", 1 << 20);
    EXPECT_EQ(capture.text,
              "200.000000\t1.500000\t2.000000\n"
              "201.000000\t3.000000\t0.250000\n"
              "202.500000\t-4.000000\t8.000000\n");
    EXPECT_EQ(capture.lines, (std::vector<std::size_t>{0, 1, 2}));
    // The one-megabyte buffer holds all 88 characters, so the sink is called once.
    EXPECT_EQ(capture.chunks, 1);

    // A buffer size of 0 must still give the full, identical text with these separators.
    capture = transpose(axis, data, 2, ",", ";", 0);  // smallest buffer
    EXPECT_EQ(capture.text,
              "200,000000;1,500000;2,000000\n"
              "201,000000;3,000000;0,250000\n"
              "202,500000;-4,000000;8,000000\n");

    // A two-character column separator. The first 31 characters are the whole first line, and the
    // 32nd shows the next line starts right after its line feed.
    EXPECT_EQ(transpose(axis, data, 2, ".", ", ", 1 << 20).text.substr(0, 32),
              "200.000000, 1.500000, 2.000000\n2");
}

TEST(WriteTransposed, EmptyShapes) {
    // With no spectra each line holds only the axis value. With no wavelengths nothing is written
    // and the sink is never called, whatever the spectrum count.
    EXPECT_EQ(transpose({1.0f, 2.0f}, {}, 0, ".", "\t", 1024).text, "1.000000\n2.000000\n");
    const Capture none = transpose({}, {}, 3, ".", "\t", 1024);
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.chunks, 0);
}

// Many spectra make tiles narrower than the wavelength count; the tiled walk must
// match the plain column-wise one.
TEST(WriteTransposed, TilesMatchPlainWalk) {
    // 20000 spectra of 37 wavelengths give several megabytes of text. Noise from -100 to 60000
    // mixes signs and digit counts.
    const std::size_t samples = 20000, wavelengths = 37;
    std::vector<float> axis(wavelengths), data(samples * wavelengths);
    for (std::size_t j = 0; j < wavelengths; ++j)
        axis[j] = 190.0f + 0.03f * float(j);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-100.0f, 60000.0f);
    for (float& value : data)
        value = noise(random);
    std::string expected;
    for (std::size_t j = 0; j < wavelengths; ++j) {
        expected += reference(axis[j]);
        for (std::size_t i = 0; i < samples; ++i)
            expected += "\t" + reference(data[i * wavelengths + j]);
        expected += "\n";
    }
    const Capture capture = transpose(axis, data, samples, ".", "\t", 1 << 16);
    // EXPECT_TRUE on the comparison keeps a failure from printing both multi-megabyte texts.
    EXPECT_TRUE(capture.text == expected);
    EXPECT_EQ(capture.lines.size(), wavelengths);
    EXPECT_GT(capture.chunks, 50);  // text crossed many buffer boundaries
}

TEST(WriteTransposed, StopsWhenTheLineHookThrows) {
    const std::vector<float> axis = {1.0f, 2.0f, 3.0f};
    const std::vector<float> data = {4.0f, 5.0f, 6.0f};
    std::size_t seen = 0;
    EXPECT_THROW(
        textformat::writeTransposed(
            axis.data(), data.data(), 1, 3, ".", "\t", "\n", [](const char*, std::size_t) {},
            [&](std::size_t line) {
                seen = line;
                if (line == 1)
                    throw std::runtime_error("stop");
            }),
        std::runtime_error);
    EXPECT_EQ(seen, 1u);
}
