#pragma once

// Element-wise arithmetic on spectra: a function of the left row alone, of the left row
// and a number, or of the left and a right row sample by sample. All sample arithmetic
// is single precision; `out` may be the left row itself. Division by zero is not
// guarded (infinite or undefined samples).

#include <cstddef>

namespace kernels {

// The operations in the order of their ids (0 .. 11).
enum class Arithmetic : int {
    None = 0,         // x (copy)
    AbsoluteValue,    // |x|
    SquareRoot,       // sqrt(|x|): the root of -4 is 2
    Square,           // x * x
    AddValue,         // x + v
    SubtractValue,    // x + (-v)
    MultiplyByValue,  // v * x
    DivideByValue,    // (1 / v) * x, v the float value, its reciprocal taken in double
                      // and rounded to float
    Addition,         // x + z
    Subtraction,      // x - z
    Multiplication,   // x * z
    Division,         // x / z
};

constexpr int arithmeticCount = 12;

// 0: left only (ids 0-3), 1: left and a value (4-7), 2: left and right (8-11).
int operandKind(Arithmetic operation);

// Kind 0. Throws std::invalid_argument for an operation of another kind.
void applyToLeft(Arithmetic operation, const float* x, float* out, std::size_t n);
// Kind 1; `value` (a double) is rounded to a float v before use (Divide: then float(1.0 /
// double(v)) multiplies every sample).
// Throws std::invalid_argument for an operation of another kind.
void applyWithValue(Arithmetic operation, const float* x, double value, float* out, std::size_t n);
// Kind 2. Throws std::invalid_argument for an operation of another kind.
void applyWithRight(Arithmetic operation, const float* x, const float* z, float* out,
                    std::size_t n);

}  // namespace kernels
