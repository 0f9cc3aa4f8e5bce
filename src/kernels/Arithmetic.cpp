#include "kernels/Arithmetic.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kernels {

namespace {

[[noreturn]] void wrongKind(Arithmetic operation, int kind) {
    throw std::invalid_argument("arithmetic operation " + std::to_string(int(operation)) +
                                " does not take operands of kind " + std::to_string(kind));
}

template <class F>
void map(const float* x, float* out, std::size_t n, F f) {
    for (std::size_t k = 0; k < n; ++k)
        out[k] = f(x[k]);
}

template <class F>
void map(const float* x, const float* z, float* out, std::size_t n, F f) {
    for (std::size_t k = 0; k < n; ++k)
        out[k] = f(x[k], z[k]);
}

}  // namespace

int operandKind(Arithmetic operation) {
    const int id = int(operation);
    if (id < 0 || id >= arithmeticCount)
        throw std::invalid_argument("unknown arithmetic operation " + std::to_string(id));
    return id < 4 ? 0 : id < 8 ? 1 : 2;
}

void applyToLeft(Arithmetic operation, const float* x, float* out, std::size_t n) {
    switch (operation) {
        case Arithmetic::None:
            if (out != x)
                std::memmove(out, x, n * sizeof(float));
            return;
        case Arithmetic::AbsoluteValue:
            return map(x, out, n, [](float a) { return std::fabs(a); });
        case Arithmetic::SquareRoot:
            return map(x, out, n, [](float a) { return std::sqrt(std::fabs(a)); });
        case Arithmetic::Square:
            return map(x, out, n, [](float a) { return a * a; });
        default:
            wrongKind(operation, 0);
    }
}

void applyWithValue(Arithmetic operation, const float* x, double value, float* out, std::size_t n) {
    const float v = float(value);
    switch (operation) {
        case Arithmetic::AddValue:
            return map(x, out, n, [v](float a) { return a + v; });
        case Arithmetic::SubtractValue:
            return map(x, out, n, [m = -v](float a) { return a + m; });
        case Arithmetic::MultiplyByValue:
            return map(x, out, n, [v](float a) { return v * a; });
        case Arithmetic::DivideByValue:
            // The reciprocal of the float v, not of the stored double: (1 / v) in double,
            // rounded to float, times x.
            return map(x, out, n, [r = float(1.0 / double(v))](float a) { return r * a; });
        default:
            wrongKind(operation, 1);
    }
}

void applyWithRight(Arithmetic operation, const float* x, const float* z, float* out,
                    std::size_t n) {
    switch (operation) {
        case Arithmetic::Addition:
            return map(x, z, out, n, [](float a, float b) { return a + b; });
        case Arithmetic::Subtraction:
            return map(x, z, out, n, [](float a, float b) { return a - b; });
        case Arithmetic::Multiplication:
            return map(x, z, out, n, [](float a, float b) { return a * b; });
        case Arithmetic::Division:
            return map(x, z, out, n, [](float a, float b) { return a / b; });
        default:
            wrongKind(operation, 2);
    }
}

}  // namespace kernels
