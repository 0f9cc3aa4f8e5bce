/*
 * Checks the spectral range helpers. Ranges are written as "start:end:name;" text with a chosen
 * number of decimals and read back with quoting and error messages. Overlapping ranges are merged.
 * A range's wavelengths are mapped to sample indexes on a float axis, and a range is tested for
 * missing the axis. The next of "peak" and "background" names is chosen. Most tests are tables of
 * cases run in a loop, and describe() turns a result into readable text for the failure message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "data/Ranges.h"

namespace {

// Prints each range as start-end 'name' so a mismatch is readable. An empty list prints "(none)"
// so the message is never blank.
std::string describe(const Ranges& ranges) {
    std::string text;
    for (const Range& r : ranges)
        text += std::to_string(r.start) + "-" + std::to_string(r.end) + " '" +
                r.name.toStdString() + "' ";
    return text.empty() ? "(none)" : text;
}

}  // namespace

// Every record, the last included, ends with ";", and an empty list gives the empty string. Bounds
// use exactly the given decimals, so 656.2 with 2 decimals prints 656.20. A name that needs no
// quotes keeps a backslash unescaped, as "back\slash" shows.
TEST(RangesText, Writing) {
    struct Case {
        Ranges ranges;
        int decimals;
        const char* expected;
    } cases[] = {
        {{}, 2, ""},
        {{{656.2, 656.45, "peak"}}, 2, "656.20:656.45:peak;"},
        {{{500, 510, "a"}, {600, 650.5, "b"}}, 2, "500.00:510.00:a;600.00:650.50:b;"},
        {{{500, 510, "a"}}, 0, "500:510:a;"},
        {{{-1.5, 2.25, "x"}}, 3, "-1.500:2.250:x;"},
        // Empty names and names with blanks, quotes or ";" are quoted; ":" alone is not.
        {{{1, 2, ""}}, 2, "1.00:2.00:\"\";"},
        {{{1, 2, "Fe II"}}, 2, "1.00:2.00:\"Fe II\";"},
        {{{1, 2, "a\"b"}}, 2, "1.00:2.00:\"a\\\"b\";"},
        {{{1, 2, "a;b\\"}}, 2, "1.00:2.00:\"a;b\\\\\";"},
        {{{1, 2, "a:b"}}, 2, "1.00:2.00:a:b;"},
        // Quoting doubles backslashes and escapes quotes, nothing else: a tab or a line
        // feed stays as it is (inside the quotes, as it is white space).
        {{{1, 2, "tab\there"}}, 2, "1.00:2.00:\"tab\there\";"},
        {{{1, 2, "line\nfeed"}}, 2, "1.00:2.00:\"line\nfeed\";"},
        {{{1, 2, "a b\\n"}}, 2, "1.00:2.00:\"a b\\\\n\";"},
        {{{1, 2, "back\\slash"}}, 2, "1.00:2.00:back\\slash;"},
        // Infinite bounds are written as QString::number writes them.
        {{{-INFINITY, INFINITY, "all"}}, 2, "-inf:inf:all;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rangesToText(c.ranges, c.decimals).toStdString(), c.expected);
}

// Records split on ";" and fields on ":" outside quotes. The first two fields are read as doubles,
// and a missing third field gives the empty name. Blanks are accepted around the numbers, as " 500
// : 520 " shows.
TEST(RangesText, Reading) {
    struct Case {
        const char* text;
        Ranges expected;
    } cases[] = {
        {"", {}},
        {";;", {}},
        {"500:520:peak;600:650.5;", {{500, 520, "peak"}, {600, 650.5, ""}}},
        // Empty records and fields are dropped, and only those: a name keeps its blanks.
        {";500::520:::peak;;", {{500, 520, "peak"}}},
        {"500.50:503.00: b ;", {{500.5, 503, " b "}}},
        {" 500 : 520 : peak ", {{500, 520, " peak "}}},
        {"1:2:\t;", {{1, 2, "\t"}}},
        // Bounds are doubles: infinite ones reach the ends of the axis.
        {"-inf:inf:all;", {{-INFINITY, INFINITY, "all"}}},
        {"500:inf;", {{500, INFINITY, ""}}},
        {"520:500:r", {{520, 500, "r"}}},  // read as written; merging orients it
        {"1e2:-3:x;", {{100, -3, "x"}}},
        // Further fields of an unquoted name are joined again.
        {"1:2:a:b;", {{1, 2, "a:b"}}},
        // Separators inside a quoted name do not split it.
        {"1:2:\"a;b:c\";3:4:d;", {{1, 2, "a;b:c"}, {3, 4, "d"}}},
        {"1:2:\"\";", {{1, 2, ""}}},
    };
    for (const Case& c : cases) {
        const Ranges read = rangesFromText(QString::fromUtf8(c.text));
        EXPECT_EQ(read, c.expected) << c.text << " gave " << describe(read);
    }
}

// Each malformed record must throw std::invalid_argument whose message quotes the offending record
// or field. Only a fragment is searched for, so the surrounding wording may vary. NaN bounds are
// refused even though infinite ones are read.
TEST(RangesText, ReadingErrorsNameTheRecord) {
    struct Case {
        const char* text;
        const char* fragment;
    } cases[] = {
        {"500:520:a;abc:520:b;", "\"abc:520:b\": the start \"abc\" is not a number"},
        {"500:x;", "the end \"x\" is not a number"},
        {"500;", "\"500\": a range needs a start and an end"},
        {"nan:1;", "the start \"nan\" is not a number"},
        {"1:nan;", "the end \"nan\" is not a number"},
        // A blank field is a field: here the end, which is no number.
        {"500: :520:a;", "the end \" \" is not a number"},
        {"500:520:a; ;", "\" \": a range needs a start and an end"},
        {"1:2:\"open;3:4:b;", "the quoted name is not closed"},
    };
    for (const Case& c : cases) {
        try {
            rangesFromText(QString::fromUtf8(c.text));
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos)
                << c.text << ": " << e.what();
        }
    }
}

// Names include empty, quoted, backslash-ending, tab, line feed and non-breaking-space ones, and
// each must survive writing with the default decimals and reading back. Starts of 100.25 plus 10
// per name and a width of 1.5 are exact in binary with two decimals, so the bounds also compare
// equal.
TEST(RangesText, EveryNameReadsBackUnchanged) {
    const char* names[] = {"peak", "",           "Fe II 259.94", "say \"hi\"", "a;b",
                           "a:b",  "back\\",     "\\n literal",  "tab\there",  "line\nfeed",
                           "\\\"", "\"quoted\"", "Mn\u00a0II", " b ", "\\t"};
    Ranges ranges;
    double start = 100.25;
    for (const char* name : names) {
        ranges.append(Range(start, start + 1.5, QString::fromUtf8(name)));
        start += 10;
    }
    const QString text = rangesToText(ranges);
    EXPECT_EQ(rangesFromText(text), ranges) << text.toStdString();
}

// The cases show mergeRanges orienting each range so start <= end and then sorting by start, and
// by end on a tie. It then joins a range whose start lies strictly below the running end, keeping
// the name of the first range in sorted order. Ranges that only touch, such as 500-510 and
// 510-520, stay apart, and so does the point range 500-500 next to 500-510.
TEST(RangesMerge, Cases) {
    struct Case {
        const char* label;
        Ranges input;
        Ranges expected;
    } cases[] = {
        {"empty", {}, {}},
        {"single", {{500, 510, "a"}}, {{500, 510, "a"}}},
        {"overlap joins, first name", {{500, 520, "a"}, {510, 530, "b"}}, {{500, 530, "a"}}},
        {"touching stay apart",
         {{500, 510, "a"}, {510, 520, "b"}},
         {{500, 510, "a"}, {510, 520, "b"}}},
        {"reversed is oriented", {{520, 500, "r"}}, {{500, 520, "r"}}},
        // Oriented before sorting: 530-510 starts at 510 and joins 500-520.
        {"reversed overlap", {{530, 510, "b"}, {500, 520, "a"}}, {{500, 530, "a"}}},
        // Sorting before orienting would put 550-560 first and extend it to 600.
        {"reversed, unsorted", {{600, 500, "r"}, {550, 560, "m"}}, {{500, 600, "r"}}},
        {"reversed touching",
         {{520, 510, "b"}, {500, 510, "a"}},
         {{500, 510, "a"}, {510, 520, "b"}}},
        {"sorted by start",
         {{600, 610, "c"}, {500, 510, "a"}, {550, 560, "b"}},
         {{500, 510, "a"}, {550, 560, "b"}, {600, 610, "c"}}},
        {"contained", {{500, 600, "a"}, {510, 520, "b"}}, {{500, 600, "a"}}},
        {"chain", {{500, 520, "a"}, {515, 540, "b"}, {530, 560, "c"}}, {{500, 560, "a"}}},
        // Same start: the shorter sorts first and gives its name.
        {"same start", {{500, 530, "long"}, {500, 510, "short"}}, {{500, 530, "short"}}},
        {"duplicates keep the first name", {{500, 510, "x"}, {500, 510, "y"}}, {{500, 510, "x"}}},
        {"point interval", {{500, 500, "p"}, {500, 510, "a"}}, {{500, 500, "p"}, {500, 510, "a"}}},
    };
    for (const Case& c : cases) {
        const Ranges merged = mergeRanges(c.input);
        EXPECT_EQ(merged, c.expected) << c.label << " gave " << describe(merged);
    }
}

// rangeIndexes returns the first sample strictly above start and the last sample at or below end,
// clamped to the axis. A range wholly above the axis gives the last sample, and one wholly below
// gives the first. With no sample inside, as for 501.2-501.8, first (2) exceeds last (1) and
// size() is 0. For 500.5-503 the result is samples 1..3, size 3.
TEST(RangesIndexes, WavelengthToSample) {
    const std::vector<float> axis = {500, 501, 502, 503, 504};
    struct Case {
        const char* label;
        double start, end;
        std::size_t first, last;
    } cases[] = {
        {"inside", 500.5, 502.5, 1, 2},
        {"start equal is out, end equal is in", 501, 503, 2, 3},
        {"whole axis", 0, 1000, 0, 4},
        {"above the axis: last sample", 600, 700, 4, 4},
        {"below the axis: first sample", 400, 450, 0, 0},
        {"from below", 400, 502, 0, 2},
        {"to above", 502.5, 900, 3, 4},
        {"end on the last sample", 503.5, 504, 4, 4},
        {"between two samples: none", 501.2, 501.8, 2, 1},
        {"bounds beyond float", -1e300, 1e300, 0, 4},
        {"infinite bounds", -INFINITY, INFINITY, 0, 4},
        {"to infinity", 502.5, INFINITY, 3, 4},
    };
    // Bounds beyond float's range, such as ±1e300, and infinite bounds still clamp to the whole
    // axis 0..4.
    for (const Case& c : cases) {
        const kernels::SampleInterval got =
            rangeIndexes(Range(c.start, c.end), axis.data(), axis.size());
        EXPECT_EQ(got.first, c.first) << c.label;
        EXPECT_EQ(got.last, c.last) << c.label;
    }
    EXPECT_EQ(rangeIndexes(Range(501.2, 501.8), axis.data(), axis.size()).size(), 0u);
    EXPECT_EQ(rangeIndexes(Range(500.5, 503), axis.data(), axis.size()).size(), 3u);
}

// Bounds are compared as the stored 32-bit wavelengths: 500.1 equals the float 500.1f,
// which as a double is 500.1000061.
TEST(RangesIndexes, BoundsComparedAsFloats) {
    // Narrowed to float, the start 500.1 equals sample 0 exactly, so that sample is excluded by
    // the strict start test and only sample 1 remains. Compared as doubles, 500.1 is below
    // 500.1000061 and sample 0 would count.
    const std::vector<float> axis = {500.1f, 500.2f, 500.3f};
    const kernels::SampleInterval got = rangeIndexes(Range(500.1, 500.2), axis.data(), axis.size());
    EXPECT_EQ(got.first, 1u);
    EXPECT_EQ(got.last, 1u);
}

// The start is open here too: 504-510 only touches the last sample and is outside, while 499-500
// includes sample 500 and is inside. 501.2-501.8 lies within the axis span and is not outside,
// although it holds no sample.
TEST(RangesIndexes, OutsideTheAxis) {
    const std::vector<float> axis = {500, 501, 502, 503, 504};
    struct Case {
        double start, end;
        bool outside;
    } cases[] = {
        {600, 700, true},   {700, 600, true},   {400, 450, true},      {504, 510, true},
        {503.5, 510, false}, {499, 500, false}, {499, 499.99, true},   {501.2, 501.8, false},
        {-INFINITY, INFINITY, false},           {INFINITY, INFINITY, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rangeOutsideAxis(Range(c.start, c.end), axis.data(), axis.size()), c.outside)
            << c.start << " " << c.end;
}

// On a one-sample axis every range clamps to sample 0, whether it lies below, around or above 250.
// The list overload returns one interval per input range.
TEST(RangesIndexes, ListAndSingleSampleAxis) {
    const std::vector<float> one = {250};
    const Ranges ranges = {{100, 200}, {240, 260}, {300, 400}};
    const std::vector<kernels::SampleInterval> got = rangeIndexes(ranges, one.data(), one.size());
    ASSERT_EQ(got.size(), 3u);
    for (const kernels::SampleInterval& interval : got) {
        EXPECT_EQ(interval.first, 0u);
        EXPECT_EQ(interval.last, 0u);
    }
}

// peakBackgroundName offers "peak" until a range named exactly "peak" exists, then "background",
// and "invalid" once both are taken. A lone "background" still yields "peak".
TEST(RangesNames, PeakThenBackgroundThenInvalid) {
    struct Case {
        Ranges chosen;
        const char* name;
    } cases[] = {
        {{}, "peak"},
        {{{1, 2, "background"}}, "peak"},
        {{{1, 2, "Peak"}}, "peak"},  // names are compared exactly
        {{{1, 2, "peak"}}, "background"},
        {{{1, 2, "x"}, {3, 4, "peak"}}, "background"},
        {{{1, 2, "peak"}, {3, 4, "background"}}, "invalid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peakBackgroundName(c.chosen).toStdString(), c.name) << describe(c.chosen);
}
