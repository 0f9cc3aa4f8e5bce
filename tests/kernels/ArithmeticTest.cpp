/*
 * Tests the twelve arithmetic kernels on float rows. Each operation has one of three operand kinds
 * (the left row only, the left row and a scalar value, or the left and a right row), and apply
 * dispatches to the kernel for that kind. The tests check exact results for every operation, that
 * a kind mismatch between operation and kernel throws invalid_argument, that dividing by a value
 * multiplies by a float-rounded reciprocal, that division by zero yields infinities and NaN, and
 * that the output may alias the inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "support/RowCompare.h"
#include "kernels/Arithmetic.h"

using kernels::Arithmetic;

namespace {

// The left row holds a negative value and a zero to exercise signs and square roots. The right row
// has no zero, so Division stays finite here.
const std::vector<float> left = {-4, 2.5f, 0, 9};
const std::vector<float> right = {2, -0.5f, 3, 3};

struct Case {
    Arithmetic operation;
    double value;
    std::vector<float> expected;
};

std::vector<float> apply(const Case& c) {
    return runGuarded(left, [&](const float* x, float* out, std::size_t n) {
        // Kind 0 calls the left-only kernel, kind 1 passes c.value, and any other kind uses the
        // shared right row.
        switch (kernels::operandKind(c.operation)) {
            case 0:
                kernels::applyToLeft(c.operation, x, out, n);
                break;
            case 1:
                kernels::applyWithValue(c.operation, x, c.value, out, n);
                break;
            default:
                kernels::applyWithRight(c.operation, x, right.data(), out, n);
        }
    });
}

}  // namespace

TEST(Arithmetic, TwelveOperations) {
    // Tolerance is zero, so every value must be exact. For example, Division gives -4 / 2 = -2 and
    // 2.5 / -0.5 = -5, and DivideByValue by 4 gives 2.5 * 0.25 = 0.625.
    const Case cases[] = {
        {Arithmetic::None, 0, {-4, 2.5f, 0, 9}},
        {Arithmetic::AbsoluteValue, 0, {4, 2.5f, 0, 9}},
        // The root of the absolute value: -4 gives 2.
        {Arithmetic::SquareRoot, 0, {2, std::sqrt(2.5f), 0, 3}},
        {Arithmetic::Square, 0, {16, 6.25f, 0, 81}},
        {Arithmetic::AddValue, 5, {1, 7.5f, 5, 14}},
        {Arithmetic::SubtractValue, 1.5, {-5.5f, 1, -1.5f, 7.5f}},
        {Arithmetic::MultiplyByValue, 2, {-8, 5, 0, 18}},
        {Arithmetic::DivideByValue, 4, {-1, 0.625f, 0, 2.25f}},
        {Arithmetic::Addition, 0, {-2, 2, 3, 12}},
        {Arithmetic::Subtraction, 0, {-6, 3, -3, 6}},
        {Arithmetic::Multiplication, 0, {-8, -1.25f, 0, 27}},
        {Arithmetic::Division, 0, {-2, -5, 0, 3}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(rowsNear(apply(c), c.expected, 0.0)) << "operation " << int(c.operation);
}

TEST(Arithmetic, OperandKinds) {
    // Ids 0 to 3 are kind 0, 4 to 7 are kind 1 and 8 to 11 are kind 2. Ids 12 and -1 are outside
    // the enumeration and throw.
    const int kinds[kernels::arithmeticCount] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
    for (int id = 0; id < kernels::arithmeticCount; ++id)
        EXPECT_EQ(kernels::operandKind(Arithmetic(id)), kinds[id]) << id;
    EXPECT_THROW(kernels::operandKind(Arithmetic(12)), std::invalid_argument);
    EXPECT_THROW(kernels::operandKind(Arithmetic(-1)), std::invalid_argument);

    // Calling a kernel for an operation of another kind throws instead of computing.
    std::vector<float> out(4);
    EXPECT_THROW(kernels::applyToLeft(Arithmetic::Addition, left.data(), out.data(), 4),
                 std::invalid_argument);
    EXPECT_THROW(kernels::applyWithValue(Arithmetic::Square, left.data(), 1, out.data(), 4),
                 std::invalid_argument);
    EXPECT_THROW(
        kernels::applyWithRight(Arithmetic::AddValue, left.data(), right.data(), out.data(), 4),
        std::invalid_argument);
}

TEST(Arithmetic, DivideMultipliesByTheRoundedReciprocal) {
    // float(1 / 3) * 5 rounds to 1.6666667, where 5 / 3 in float is 1.6666666.
    const std::vector<float> x = {5, 7, 100};
    std::vector<float> out(3);
    kernels::applyWithValue(Arithmetic::DivideByValue, x.data(), 3.0, out.data(), 3);
    const float reciprocal = float(1.0 / 3.0);
    for (std::size_t k = 0; k < x.size(); ++k) {
        EXPECT_EQ(out[k], reciprocal * x[k]) << k;
        EXPECT_NE(out[k], x[k] / 3.0f) << k;
    }
}

// The stored double is rounded to a float v first; the reciprocal of v is taken in double
// and rounded to float, and multiplies the sample.
TEST(Arithmetic, DivideTakesTheReciprocalOfTheFloatValue) {
    // Follows the kernel's rounding order: the value becomes a float, its reciprocal is taken in
    // double, and that result is rounded to float before multiplying.
    const auto expected = [](double value, float x) {
        const float v = float(value);
        const float reciprocal = float(1.0 / double(v));
        return reciprocal * x;
    };
    struct Case {
        double value;
        float x;
    } cases[] = {
        {0.03, -4}, {0.07, 3}, {0.11, -1}, {0.13, 7}, {0.3, 10}, {1.1, 2.5f},
        {2.7, -9},  {3.3, 1},  {7.77, 5},  {12.34, 100}, {4, 2.5f}, {0.1, 1},
    };
    int differ = 0;
    for (const Case& c : cases) {
        float out = 0.0f;
        kernels::applyWithValue(Arithmetic::DivideByValue, &c.x, c.value, &out, 1);
        EXPECT_EQ(out, expected(c.value, c.x)) << c.value << " " << c.x;
        // Counts the cases where taking the reciprocal straight from the double gives a different
        // result. This proves the table can tell the two orders apart.
        differ += float(1.0 / c.value) * c.x != expected(c.value, c.x);
    }
    EXPECT_GT(differ, 0);  // the table holds values where the two roundings part
    float out = 0.0f;
    const float x = -4.0f;
    kernels::applyWithValue(Arithmetic::DivideByValue, &x, 0.03, &out, 1);
    // With value 0.03, -4 times the float reciprocal of float(0.03) is exactly -133.33334.
    EXPECT_EQ(out, -133.33334f);
}

TEST(Arithmetic, DivisionByZeroIsNotGuarded) {
    const std::vector<float> x = {1, -1, 0};
    const std::vector<float> zeros = {0, 0, 0};
    std::vector<float> out(3);
    // Nothing guards a zero divisor: 1 / 0 gives +inf, -1 / 0 gives -inf and 0 / 0 gives NaN, both
    // for a right row of zeros and for a zero value.
    kernels::applyWithRight(Arithmetic::Division, x.data(), zeros.data(), out.data(), 3);
    EXPECT_EQ(out[0], INFINITY);
    EXPECT_EQ(out[1], -INFINITY);
    EXPECT_TRUE(std::isnan(out[2]));
    kernels::applyWithValue(Arithmetic::DivideByValue, x.data(), 0.0, out.data(), 3);
    EXPECT_EQ(out[0], INFINITY);
    EXPECT_EQ(out[1], -INFINITY);
    EXPECT_TRUE(std::isnan(out[2]));
}

TEST(Arithmetic, InPlace) {
    std::vector<float> x = {-4, 9};
    // Output aliasing the input works: the roots of |-4| and 9 are 2 and 3, and then x - x with
    // all three pointers equal gives zeros.
    kernels::applyToLeft(Arithmetic::SquareRoot, x.data(), x.data(), 2);
    EXPECT_TRUE(rowsNear(x, {2, 3}, 0.0));
    kernels::applyWithRight(Arithmetic::Subtraction, x.data(), x.data(), x.data(), 2);
    EXPECT_TRUE(rowsNear(x, {0, 0}, 0.0));
}
