#pragma once

// Air and vacuum wavelengths. Line lists in the NIST convention (the bundled ones) give
// wavelengths in standard air from 200 nm to 2000 nm and in vacuum outside; spectrometers
// purged or flown outside the atmosphere (the Mars rover instruments) record vacuum
// wavelengths. Wavelengths in nm. No Qt.

#include <cstddef>

namespace kernels {

enum class WavelengthMedium { Air, Vacuum };

// Refractive index of standard air (dry, 15 °C, 101 325 Pa, 300 ppm CO2) at a vacuum
// wavelength. Below 200 nm the formula approaches its pole at 159.5 nm, so the index
// of 200 nm is used there: conversions stay continuous and increasing over a whole axis.
// NaN gives NaN.
double standardAirIndex(double vacuumWavelength);

// vacuum / n(vacuum). Increasing in its argument; NaN and infinities pass through.
double vacuumToAir(double vacuumWavelength);
// The inverse of vacuumToAir (to 1e-9 nm), by fixed-point iteration of air * n(vacuum).
double airToVacuum(double airWavelength);

// A line-list wavelength (NIST convention above) on the vacuum scale: converted from
// 200 nm to 2000 nm, unchanged outside, where the list is in vacuum already.
double listLineToVacuum(double listWavelength);

// Converts `n` axis values from one medium to the other (a no-op copy when the media are
// equal); `in` and `out` may be the same array. Computed in double, stored as float.
void convertAxis(const float* in, float* out, std::size_t n, WavelengthMedium from,
                 WavelengthMedium to);

}  // namespace kernels
