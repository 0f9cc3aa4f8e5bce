#include "kernels/AirVacuum.h"

#include <algorithm>
#include <cmath>

namespace kernels {

namespace {
constexpr double lowestFormulaWavelength = 200.0;  // nm
constexpr double listAirFrom = 200.0;              // nm, NIST: air from here ...
constexpr double listAirTo = 2000.0;               // ... to here, vacuum outside
}  // namespace

// Peck and Reeder, J. Opt. Soc. Am. 62, 958 (1972), their five-parameter formula (2)
// for standard air, with sigma the vacuum wavenumber in 1/um:
//   (n - 1) 1e8 = 8060.51 + 2480990 / (132.274 - sigma^2) + 17455.7 / (39.32957 - sigma^2).
// Chosen because it is the formula NIST's Atomic Spectra Database names for its air
// wavelengths, which are the wavelengths of the bundled line lists: converting with the
// same formula puts a list line exactly where the database's own vacuum value is. Over
// 200-1000 nm it agrees with Ciddor (1996) and Birch and Downs (1994) to 2e-5 nm.
double standardAirIndex(double vacuumWavelength) {
    if (std::isnan(vacuumWavelength))
        return vacuumWavelength;
    const double wavelength = std::max(vacuumWavelength, lowestFormulaWavelength);
    const double sigma2 = (1000.0 / wavelength) * (1000.0 / wavelength);
    return 1.0 + 1e-8 * (8060.51 + 2480990.0 / (132.274 - sigma2) + 17455.7 / (39.32957 - sigma2));
}

double vacuumToAir(double vacuumWavelength) {
    if (!std::isfinite(vacuumWavelength))
        return vacuumWavelength;
    return vacuumWavelength / standardAirIndex(vacuumWavelength);
}

double airToVacuum(double airWavelength) {
    if (!std::isfinite(airWavelength))
        return airWavelength;
    // n - 1 is 3e-4 and changes slowly with the wavelength, so each step gains about
    // five digits: three steps reach double precision from the air value.
    double vacuum = airWavelength;
    for (int step = 0; step < 4; ++step)
        vacuum = airWavelength * standardAirIndex(vacuum);
    return vacuum;
}

double listLineToVacuum(double listWavelength) {
    if (listWavelength >= listAirFrom && listWavelength <= listAirTo)
        return airToVacuum(listWavelength);
    return listWavelength;
}

void convertAxis(const float* in, float* out, std::size_t n, WavelengthMedium from,
                 WavelengthMedium to) {
    if (from == to) {
        if (in != out)
            std::copy(in, in + n, out);
        return;
    }
    const bool toVacuum = to == WavelengthMedium::Vacuum;
    for (std::size_t i = 0; i < n; ++i) {
        const double value = double(in[i]);
        out[i] = float(toVacuum ? airToVacuum(value) : vacuumToAir(value));
    }
}

}  // namespace kernels
