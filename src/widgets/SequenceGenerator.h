#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cmath>

// Sequences of values for filling table cells: the editor asks only for the count and
// for the value at an index.

template <class T>
class IIterateable {
public:
    virtual ~IIterateable() = default;
    virtual quint64 count() const = 0;
};

template <class T>
class IIterateableConst : public IIterateable<T> {
public:
    virtual T value(quint64 i) const = 0;
};

// Bounds are doubles for numbers and texts for strings.
template <class T>
struct SequenceBound {
    using type = double;
};
template <>
struct SequenceBound<QString> {
    using type = QString;
};

template <class T>
class ISequenceGenerator : public IIterateableConst<T> {
public:
    using Bound = typename SequenceBound<T>::type;
    virtual Bound start() const = 0;
    virtual void setStart(const Bound& value) = 0;
    virtual Bound end() const = 0;
    virtual void setEnd(const Bound& value) = 0;
};

// start, start ± step, ... towards end. The step's size counts, its sign does not: the
// sequence always runs from start towards end, and ends at the last value that does not
// pass end (a value within a billionth of a step of end counts, so 0 to 0.3 by 0.1 has
// four values). A zero or non-finite step or bound gives start alone.
template <class T>
class SequenceGeneratorNumericStep : public ISequenceGenerator<T> {
public:
    SequenceGeneratorNumericStep(double start = 1.0, double end = 10.0, double step = 1.0)
        : first(start), last(end), stride(step) {}

    quint64 count() const override {
        const double size = std::fabs(stride);
        const double span = std::fabs(last - first);
        if (!(size > 0.0) || !std::isfinite(size) || !std::isfinite(span))
            return std::isfinite(first) ? 1 : 0;
        const double steps = std::floor(span / size + 1e-9);
        return steps >= 1.8e19 ? quint64(1.8e19) : quint64(steps) + 1;
    }
    // Beyond the last index: the end value.
    T value(quint64 i) const override {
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

// n values evenly spaced from start to end, both included; one value is start.
template <class T>
class SequenceGeneratorNumericValues : public ISequenceGenerator<T> {
public:
    SequenceGeneratorNumericValues(double start = 0.0, double end = 1.0, quint64 values = 2)
        : first(start), last(end), n(values) {}

    quint64 count() const override { return n; }
    T value(quint64 i) const override {
        if (n < 2)
            return T(first);
        return T(first + double(i) * (last - first) / double(n - 1));
    }

    double start() const override { return first; }
    void setStart(const double& value) override { first = value; }
    double end() const override { return last; }
    void setEnd(const double& value) override { last = value; }
    quint64 values() const { return n; }
    void setValues(quint64 value) { n = value; }

private:
    double first;
    double last;
    quint64 n;
};

// The members of a list, each repeated `each` times in a row, the whole run repeated
// `sequence` times. Both counts are at least 1; an empty list gives no values. The
// bounds are the first and the last member.
template <class T>
class SequenceGeneratorRepeater : public ISequenceGenerator<T> {
public:
    explicit SequenceGeneratorRepeater(const QList<T>& list = {}, quint64 sequence = 1,
                                       quint64 each = 1)
        : members(list),
          repeatSequence(qMax<quint64>(sequence, 1)),
          repeatEach(qMax<quint64>(each, 1)) {}

    quint64 count() const override { return quint64(members.size()) * repeatEach * repeatSequence; }
    T value(quint64 i) const override {
        if (members.isEmpty())
            return T();
        const quint64 run = quint64(members.size()) * repeatEach;
        return members[int((i % run) / repeatEach)];
    }

    T start() const override { return members.isEmpty() ? T() : members.first(); }
    void setStart(const T& value) override {
        if (members.isEmpty())
            members.append(value);
        else
            members.first() = value;
    }
    T end() const override { return members.isEmpty() ? T() : members.last(); }
    void setEnd(const T& value) override {
        if (members.isEmpty())
            members.append(value);
        else
            members.last() = value;
    }

    QList<T> list() const { return members; }
    void setList(const QList<T>& list) { members = list; }
    quint64 sequenceRepeats() const { return repeatSequence; }
    void setSequenceRepeats(quint64 value) { repeatSequence = qMax<quint64>(value, 1); }
    quint64 memberRepeats() const { return repeatEach; }
    void setMemberRepeats(quint64 value) { repeatEach = qMax<quint64>(value, 1); }

private:
    QList<T> members;
    quint64 repeatSequence;
    quint64 repeatEach;
};
