#pragma once

// Value sequences behind one interface, so that a caller asks only for a count and for
// the value at an index (tick values of chart axes, generated metadata values).

#include <cstdint>

template <class T>
class IIterateable {
public:
    virtual ~IIterateable() = default;
    virtual std::uint64_t count() const = 0;
    virtual T at(std::uint64_t i) const = 0;
};

template <class T>
class IIterateableConst : public IIterateable<T> {};

template <class T>
class ISequenceGenerator : public IIterateableConst<T> {
public:
    virtual T start() const = 0;
    virtual void setStart(const T& value) = 0;
    virtual T end() const = 0;
    virtual void setEnd(const T& value) = 0;
};

// n values from start to end, both included: value(i) = start + i * (end - start) / (n - 1).
// A single value is `start`.
template <class T>
class SequenceGeneratorNumericValues : public ISequenceGenerator<T> {
public:
    SequenceGeneratorNumericValues() = default;
    SequenceGeneratorNumericValues(T start, T end, std::uint64_t n)
        : startValue(start), endValue(end), valueCount(n) {}

    std::uint64_t count() const override { return valueCount; }
    T at(std::uint64_t i) const override {
        if (valueCount < 2)
            return startValue;
        return startValue + T(i) * (endValue - startValue) / T(valueCount - 1);
    }
    T start() const override { return startValue; }
    void setStart(const T& value) override { startValue = value; }
    T end() const override { return endValue; }
    void setEnd(const T& value) override { endValue = value; }
    void setCount(std::uint64_t n) { valueCount = n; }

protected:
    T startValue{};
    T endValue{};
    std::uint64_t valueCount = 0;
};
