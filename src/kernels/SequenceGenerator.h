#pragma once

// Value sequences behind one interface, so that a caller asks only for a count and for
// the value at an index: tick values of chart axes, generated metadata values, the
// records of the node registry. This is the only definition of these templates: every
// library that uses them includes it, so each instantiation has one layout and one
// virtual table in the whole process. No Qt here.

#include <cmath>
#include <cstdint>
#include <type_traits>

// count() values, at(i) for i in [0, count()); what at() gives beyond them is the
// implementation's (stated where it is defined). `Index` is the type of counts and
// indexes: 64-bit for sequences, int for the registry's records.
template <class T, class Index = std::uint64_t>
class IIterateable {
public:
    virtual Index count() const = 0;
    virtual T at(Index i) const = 0;
    virtual ~IIterateable() = default;
};

// A sequence whose values the caller only reads.
template <class T, class Index = std::uint64_t>
class IIterateableConst : public IIterateable<T, Index> {};

// The bounds of a sequence: doubles for numbers, the value type itself otherwise (texts).
template <class T>
using SequenceBound = std::conditional_t<std::is_arithmetic_v<T>, double, T>;

template <class T>
class ISequenceGenerator : public IIterateableConst<T> {
public:
    using Bound = SequenceBound<T>;
    virtual Bound start() const = 0;
    virtual void setStart(const Bound& value) = 0;
    virtual Bound end() const = 0;
    virtual void setEnd(const Bound& value) = 0;
};

// start, start ± step, ... towards end. The step's size counts, its sign does not: the
// sequence always runs from start towards end, and ends at the last value that does not
// pass end (a value within a billionth of a step of end counts, so 0 to 0.3 by 0.1 has
// four values). A zero or non-finite step or bound gives start alone. Beyond the last
// index: the end value.
template <class T>
class SequenceGeneratorNumericStep : public ISequenceGenerator<T> {
public:
    SequenceGeneratorNumericStep(double start = 1.0, double end = 10.0, double step = 1.0)
        : first(start), last(end), stride(step) {}

    std::uint64_t count() const override {
        const double size = std::fabs(stride);
        const double span = std::fabs(last - first);
        if (!(size > 0.0) || !std::isfinite(size) || !std::isfinite(span))
            return std::isfinite(first) ? 1 : 0;
        const double steps = std::floor(span / size + 1e-9);
        return steps >= 1.8e19 ? std::uint64_t(1.8e19) : std::uint64_t(steps) + 1;
    }
    T at(std::uint64_t i) const override {
        if (i > count())
            return T(last);
        const double size = std::fabs(stride);
        return T(first + double(i) * (first > last ? -size : size));
    }

    double start() const override { return first; }
    void setStart(const double& value) override { first = value; }
    double end() const override { return last; }
    void setEnd(const double& value) override { last = value; }
    double step() const { return stride; }
    void setStep(double value) { stride = value; }

private:
    double first;
    double last;
    double stride;
};

// n values evenly spaced from start to end, both included: value(i) = start + i * (end -
// start) / (n - 1); a single value is start.
template <class T>
class SequenceGeneratorNumericValues : public ISequenceGenerator<T> {
public:
    SequenceGeneratorNumericValues(double start = 0.0, double end = 1.0, std::uint64_t n = 2)
        : startValue(start), endValue(end), valueCount(n) {}

    std::uint64_t count() const override { return valueCount; }
    T at(std::uint64_t i) const override {
        if (valueCount < 2)
            return T(startValue);
        return T(startValue + double(i) * (endValue - startValue) / double(valueCount - 1));
    }

    double start() const override { return startValue; }
    void setStart(const double& value) override { startValue = value; }
    double end() const override { return endValue; }
    void setEnd(const double& value) override { endValue = value; }
    std::uint64_t values() const { return valueCount; }
    void setCount(std::uint64_t n) { valueCount = n; }

protected:
    double startValue;
    double endValue;
    std::uint64_t valueCount;
};
