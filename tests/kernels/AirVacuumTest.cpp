#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/AirVacuum.h"
#include "kernels/LineIdentification.h"

using namespace kernels;

namespace {
struct Pair {
    double air;     // nm
    double vacuum;  // nm
    const char* source;
};

// Published pairs, each from a source independent of this code.
const Pair publishedPairs[] = {
    // Ciddor (1996) as tabulated in the IDL astronomy library's VACTOAIR: 2000 A vacuum.
    {199.9353, 200.0000, "Ciddor 1996, 200 nm vacuum"},
    // Air: NIST ASD; vacuum: Morton, ApJS 149, 205 (2003), resonance lines.
    {279.5528, 279.63543, "Mg II k"},
    {280.2705, 280.35315, "Mg II h"},
    {393.3663, 393.47750, "Ca II K"},
    {396.8469, 396.95901, "Ca II H"},
    {588.9950, 589.15833, "Na I D2"},
    {589.5924, 589.75581, "Na I D1"},
    // Ciddor (1996) as given in the IDL astronomy library's AIRTOVAC (H beta, a Kr line).
    {486.1363, 486.2721, "H beta"},
    {605.6125, 605.78019, "Kr I"},
    // Ne I lamp lines, air from Sansonetti et al. (2004), vacuum by Peck and Reeder (1972)
    // as tabulated for airglow spectrometer calibration (IAFE, Buenos Aires).
    {841.71597, 841.94727, "Ne I 841.7"},
    {865.43828, 865.67600, "Ne I 865.4"},
    {876.7536, 876.99438, "Ne I 876.8"},
    // The IAU standard formula (Morton 2000, from Birch and Downs 1994) at 1000 nm.
    {999.72591, 1000.0000, "Birch and Downs 1994, 1000 nm vacuum"},
};
}  // namespace

TEST(AirVacuum, AgreesWithPublishedPairsFrom200To1000Nanometres) {
    for (const Pair& p : publishedPairs) {
        EXPECT_NEAR(airToVacuum(p.air), p.vacuum, 0.001) << p.source;
        EXPECT_NEAR(vacuumToAir(p.vacuum), p.air, 0.001) << p.source;
    }
    // The difference the identification has to bridge: 0.11 nm at 393 nm.
    EXPECT_NEAR(airToVacuum(393.3663) - 393.3663, 0.111, 0.001);
}

TEST(AirVacuum, InverseIsExactAndIncreasingAcrossTheWholeAxis) {
    double lastAir = -1.0;
    for (double vacuum = 150.0; vacuum <= 2500.0; vacuum += 0.37) {
        const double air = vacuumToAir(vacuum);
        EXPECT_GT(air, lastAir) << vacuum;  // no jump backwards at the 200 nm floor
        EXPECT_NEAR(airToVacuum(air), vacuum, 1e-9) << vacuum;
        lastAir = air;
    }
    // Below the floor the index of 200 nm applies (no pole at 159.5 nm).
    EXPECT_DOUBLE_EQ(standardAirIndex(160.0), standardAirIndex(200.0));
    EXPECT_LT(vacuumToAir(160.0), 160.0);
}

TEST(AirVacuum, LineListConventionConvertsOnlyTheAirRange) {
    EXPECT_DOUBLE_EQ(listLineToVacuum(150.101378), 150.101378);  // vacuum already
    EXPECT_DOUBLE_EQ(listLineToVacuum(2500.0), 2500.0);
    EXPECT_DOUBLE_EQ(listLineToVacuum(393.3663), airToVacuum(393.3663));
    EXPECT_DOUBLE_EQ(listLineToVacuum(200.0), airToVacuum(200.0));
    EXPECT_DOUBLE_EQ(listLineToVacuum(2000.0), airToVacuum(2000.0));
    EXPECT_TRUE(std::isnan(listLineToVacuum(std::nan(""))));
}

TEST(AirVacuum, AxisConversionInPlaceAndNonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> axis{393.3663f, 588.995f, std::nanf(""), inf};
    const std::vector<float> original = axis;
    convertAxis(axis.data(), axis.data(), axis.size(), WavelengthMedium::Air,
                WavelengthMedium::Vacuum);
    EXPECT_NEAR(axis[0], 393.4775f, 0.001f);
    EXPECT_NEAR(axis[1], 589.1583f, 0.001f);
    EXPECT_TRUE(std::isnan(axis[2]));
    EXPECT_EQ(axis[3], inf);
    std::vector<float> back(axis.size());
    convertAxis(axis.data(), back.data(), axis.size(), WavelengthMedium::Vacuum,
                WavelengthMedium::Air);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_NEAR(back[i], original[i], 1e-4f);
    std::vector<float> same(2);
    convertAxis(original.data(), same.data(), 2, WavelengthMedium::Air, WavelengthMedium::Air);
    EXPECT_EQ(same[0], original[0]);
    EXPECT_EQ(same[1], original[1]);
}

TEST(AirVacuum, VacuumCatalogueFindsTheLinesOfAVacuumSpectrum) {
    // Ca II H and a Cr I line 0.08 nm above it (air); the vacuum peak of Ca II H lies
    // 0.112 nm above its air value, beyond a 0.1 nm search on the air scale.
    const LineCatalogue air({{396.8469, 1, 20, 2}, {396.9260, 2, 24, 1}, {150.1, 3, 26, 2}});
    const LineCatalogue vacuum = onVacuumScale(air);
    ASSERT_EQ(vacuum.size(), 3u);
    std::vector<std::size_t> found;
    air.nearest(396.9590, 0.1, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(air.line(found[0]).element, 24);
    vacuum.nearest(396.9590, 0.1, found);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(vacuum.line(found[0]).element, 20);
    EXPECT_DOUBLE_EQ(vacuum.line(0).wavelength, 150.1);  // below 200 nm: vacuum already
}
