/*
 * Tests the helpers and classes used to match spectral peaks with catalogue lines. They cover the
 * search for the first calibration value above a wavelength, whether a calibration ascends, and
 * which samples count as peaks. LineCatalogue.nearest must return the lines strictly inside a
 * radius, ordered by distance, then wavelength, then id, and must agree with a brute-force scan.
 * PeakIdentifier names the selected elements and their ionisation stages near a peak. It scores
 * each element at most once per spectrum, after startSpectrum, as the fraction of its lines found.
 * The line count per element comes from a callback that is asked once per element.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "kernels/LineIdentification.h"

using namespace kernels;

namespace {
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
}

// The result is the first index whose value is strictly greater than the line. It is 3 when no
// value qualifies, including for NaN.
TEST(LineIndex, FirstCalibrationValueAboveTheLine) {
    const std::vector<float> calibration{200.0f, 200.5f, 201.0f};
    struct Case {
        float line;
        std::size_t index;
    };
    // Equal values are passed over; above the last value there is no index (3).
    for (const Case& c : {Case{200.5f, 2}, Case{200.2f, 1}, Case{199.0f, 0}, Case{200.0f, 1},
                          Case{201.0f, 3}, Case{250.0f, 3}, Case{notANumber, 3}}) {
        // The flag is passed both ways. On this ascending calibration both calls must give the
        // same index.
        EXPECT_EQ(firstIndexAbove(calibration.data(), 3, c.line, true), c.index) << c.line;
        EXPECT_EQ(firstIndexAbove(calibration.data(), 3, c.line, false), c.index) << c.line;
    }
    // An empty calibration returns index 0, which equals the count.
    EXPECT_EQ(firstIndexAbove(calibration.data(), 0, 1.0f, true), 0u);
}

TEST(LineIndex, UnorderedCalibrationIsScannedInIndexOrder) {
    // Echelle orders overlap: the first value above the line in index order counts.
    const std::vector<float> calibration{300.0f, 301.0f, 302.0f, 299.0f, 300.5f, 303.0f};
    EXPECT_FALSE(isStrictlyAscending(calibration.data(), calibration.size()));
    // 300.0 is not above 300.2, so index 1 (301.0) is the first above. For 302.5, indices 3 and 4
    // are passed over and 5 is found.
    EXPECT_EQ(firstIndexAbove(calibration.data(), calibration.size(), 300.2f, false), 1u);
    EXPECT_EQ(firstIndexAbove(calibration.data(), calibration.size(), 299.5f, false), 0u);
    EXPECT_EQ(firstIndexAbove(calibration.data(), calibration.size(), 302.5f, false), 5u);
    // A NaN breaks strict ascent, since no comparison with it is true.
    const std::vector<float> withNan{1.0f, notANumber, 3.0f};
    EXPECT_FALSE(isStrictlyAscending(withNan.data(), 3));
    const std::vector<float> ascending{1.0f, 2.0f, 3.0f};
    EXPECT_TRUE(isStrictlyAscending(ascending.data(), 3));
}

// A peak is any index whose value differs from the row minimum. A flat or empty row has none.
TEST(PeakIndices, ValuesDifferentFromTheMinimum) {
    struct Case {
        std::vector<float> row;
        std::vector<std::size_t> peaks;
    };
    const Case cases[] = {
        {{0, 0, 5, 0, 7}, {2, 4}},
        {{-1, 0, -1, 3}, {1, 3}},  // a negative minimum: the zero is a peak too
        {{4, 4, 4}, {}},
        {{}, {}},
        {{notANumber, 1, notANumber, 2}, {3}},  // NaN is neither the minimum nor a peak
        {{notANumber, notANumber}, {}},
        {{2, 1}, {0}},
    };
    // The same output vector is reused for every case, so peakIndices must replace its content,
    // not append to it.
    std::vector<std::size_t> peaks;
    for (const Case& c : cases) {
        peakIndices(c.row.data(), c.row.size(), peaks);
        EXPECT_EQ(peaks, c.peaks);
    }
}

TEST(LineCatalogue, NearestFirstThenWavelengthThenId) {
    const LineCatalogue catalogue({{100.5, 1, 26, 1},
                                   {99.5, 5, 24, 1},
                                   {100.2, 9, 28, 2},
                                   {100.5, 0, 25, 1},
                                   {100.9, 3, 26, 1},
                                   {std::nan(""), 7, 26, 1}});
    // The NaN entry has id 7, so id 7 never appears in any result.
    EXPECT_EQ(catalogue.size(), 5u);  // the NaN wavelength is dropped
    std::vector<std::size_t> found;
    catalogue.nearest(100.0, 0.6, found);
    std::vector<std::int64_t> ids;
    for (std::size_t i : found)
        ids.push_back(catalogue.line(i).id);
    // Around 100 with radius 0.6, id 9 comes first at distance 0.2. Ids 5, 0 and 1 tie at 0.5. Id
    // 5 leads with the lower wavelength 99.5, and ids 0 and 1 share 100.5, so the lower id goes
    // first. Id 3 at distance 0.9 is outside.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 5, 0, 1}));
    // The radius is exclusive: 100.5 lies exactly 0.5 away.
    catalogue.nearest(100.0, 0.5, found);
    ids.clear();
    for (std::size_t i : found)
        ids.push_back(catalogue.line(i).id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{9}));
    // A zero radius excludes even exact matches, because the bound is strict.
    catalogue.nearest(100.0, 0.0, found);
    EXPECT_TRUE(found.empty());
}

TEST(LineCatalogue, AgreesWithAFullScan) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> wavelength(200.0, 210.0);
    std::vector<CatalogueLine> lines;
    for (int i = 0; i < 2000; ++i)
        lines.push_back({std::round(wavelength(random) * 100.0) / 100.0, i, 1 + i % 90, 1});
    const LineCatalogue catalogue(lines);
    std::vector<std::size_t> found;
    for (int probe = 0; probe < 300; ++probe) {
        const double centre = wavelength(random);
        // One probe in three uses the narrow radius 0.05.
        const double radius = probe % 3 == 0 ? 0.05 : 0.3;
        catalogue.nearest(centre, radius, found);
        std::vector<CatalogueLine> expected;
        for (const CatalogueLine& l : lines)
            if (std::fabs(l.wavelength - centre) < radius)
                expected.push_back(l);
        std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            const double da = std::fabs(a.wavelength - centre),
                         db = std::fabs(b.wavelength - centre);
            return da != db                       ? da < db
                   : a.wavelength != b.wavelength ? a.wavelength < b.wavelength
                                                  : a.id < b.id;
        });
        ASSERT_EQ(found.size(), expected.size()) << centre;
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(catalogue.line(found[i]).id, expected[i].id);
    }
}

namespace {
// 26 (Fe): 4 lines; 24 (Cr): 2 lines, one of them also listed as another stage; 1 (H):
// near everything but not selected.
LineCatalogue sampleCatalogue() {
    // Only elements 24 and 26 are selected in the tests, so the hydrogen line at 400.20 lies
    // inside every search but is never named.
    return LineCatalogue({{400.10, 1, 26, 1},
                          {400.15, 2, 24, 1},
                          {400.15, 3, 24, 2},  // same wavelength and element: one line
                          {400.20, 4, 1, 1},
                          {400.35, 5, 26, 2},
                          {500.00, 6, 26, 1},
                          {501.00, 7, 26, 1}});
}
}  // namespace

TEST(PeakIdentifier, LineScoresAtTheFirstPeakOnly) {
    const LineCatalogue catalogue = sampleCatalogue();
    std::vector<bool> selected(120, false);
    selected[26] = selected[24] = true;
    std::map<int, int> asked;
    // The callback's return value is the total line count of an element, and asked records how
    // often it is called.
    PeakIdentifier identifier(catalogue, selected, 0.3, [&](int z) {
        ++asked[z];
        return std::int64_t(z == 26 ? 4 : 2);
    });
    PeakIdentity at;
    identifier.startSpectrum();
    // Within 0.3 of 400.12 lie 400.10, 400.15 (twice), 400.20 and 400.35. Elements and labels
    // follow that nearest-first order, and hydrogen is left out.
    identifier.identify(400.12, at);
    EXPECT_EQ(at.elements, (std::vector<int>{26, 24}));
    EXPECT_EQ(at.labels, (std::vector<std::pair<int, int>>{{26, 1}, {24, 1}, {24, 2}, {26, 2}}));
    // Fe: 400.10 and 400.35 of 4 lines; Cr: 400.15 (listed twice, one line) of 2.
    ASSERT_EQ(at.occurrence.size(), 2u);
    EXPECT_EQ(at.occurrence[0].first, 26);
    EXPECT_DOUBLE_EQ(at.occurrence[0].second, 0.5);
    EXPECT_EQ(at.occurrence[1].first, 24);
    EXPECT_DOUBLE_EQ(at.occurrence[1].second, 0.5);

    // The second peak sees the same lines: named again, scored no more.
    identifier.identify(400.2, at);
    EXPECT_EQ(at.elements, (std::vector<int>{24, 26}));
    EXPECT_TRUE(at.occurrence.empty());
    // No line lies within 0.3 nm of 300.0, so all result lists come back empty.
    identifier.identify(300.0, at);
    EXPECT_TRUE(at.elements.empty());
    EXPECT_TRUE(at.labels.empty());

    // A new spectrum counts every line again; each count was asked once.
    identifier.startSpectrum();
    identifier.identify(400.2, at);
    ASSERT_EQ(at.occurrence.size(), 2u);
    // After startSpectrum both elements score again, but their counts were cached and each was
    // asked only once.
    EXPECT_EQ(asked, (std::map<int, int>{{24, 1}, {26, 1}}));
}

TEST(PeakIdentifier, ThreeOfTwoHundredLinesScore0015) {
    std::vector<CatalogueLine> lines;
    for (int i = 0; i < 197; ++i)
        lines.push_back({500.0 + i * 0.5, i, 29, 1});
    for (double w : {299.98, 300.01, 300.02})
        lines.push_back({w, std::int64_t(lines.size()), 29, 1});
    const LineCatalogue catalogue(lines);
    std::vector<bool> selected(30, false);
    selected[29] = true;
    PeakIdentifier identifier(catalogue, selected, 0.1, [](int) { return std::int64_t(200); });
    PeakIdentity at;
    identifier.startSpectrum();
    identifier.identify(300.0, at);
    ASSERT_EQ(at.occurrence.size(), 1u);
    // Three lines found out of the 200 reported by the callback gives 3 / 200 = 0.015.
    EXPECT_NEAR(at.occurrence[0].second, 0.015, 1e-15);
    // An element the database counts no lines of never scores (no division by zero).
    PeakIdentifier empty(catalogue, selected, 0.1, [](int) { return std::int64_t(0); });
    empty.startSpectrum();
    empty.identify(300.0, at);
    // With a count of zero the element is still named but gets no occurrence entry.
    EXPECT_EQ(at.elements, std::vector<int>{29});
    EXPECT_TRUE(at.occurrence.empty());
}
