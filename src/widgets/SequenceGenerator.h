#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <cstdint>

#include "kernels/SequenceGenerator.h"

// Sequences of values for filling table cells: the interface and the numeric generators
// are those of kernels/SequenceGenerator.h (one definition for every library); the
// repeater of texts is the editors' own.

// The members of a list, each repeated `each` times in a row, the whole run repeated
// `sequence` times. Both counts are at least 1; an empty list gives no values. The
// bounds are the first and the last member.
template <class T>
class SequenceGeneratorRepeater : public ISequenceGenerator<T> {
public:
    explicit SequenceGeneratorRepeater(const QList<T>& list = {}, std::uint64_t sequence = 1,
                                       std::uint64_t each = 1)
        : members(list),
          repeatSequence(qMax<quint64>(sequence, 1)),
          repeatEach(qMax<quint64>(each, 1)) {}

    std::uint64_t count() const override {
        return std::uint64_t(members.size()) * repeatEach * repeatSequence;
    }
    T at(std::uint64_t i) const override {
        if (members.isEmpty())
            return T();
        const std::uint64_t run = std::uint64_t(members.size()) * repeatEach;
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
