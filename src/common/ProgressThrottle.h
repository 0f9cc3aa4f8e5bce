#pragma once

#include <QtGlobal>
#include <functional>

// Spaces progress reports by at least 50 ms (about twenty a second, whatever the number
// of rows); the start (0) and the end (1) always pass.
class ProgressThrottle {
public:
    // Ticks of 100 ns of the steady clock.
    static qint64 steadyTicks();
    explicit ProgressThrottle(std::function<qint64()> clock = steadyTicks);
    // Whether a report of `progress` is due now; a due report restarts the interval.
    bool due(double progress);

private:
    static constexpr qint64 intervalTicks = 500001;
    std::function<qint64()> clock;
    qint64 last;
};
