/*
 * Decides whether a progress report may go out, using an injectable tick clock; steadyTicks
 * converts steady_clock time into 100 ns ticks.
 */
#include "common/ProgressThrottle.h"

#include <chrono>

qint64 ProgressThrottle::steadyTicks() {
    using namespace std::chrono;
    return duration_cast<duration<qint64, std::ratio<1, 10000000>>>(
               steady_clock::now().time_since_epoch())
        .count();
}

ProgressThrottle::ProgressThrottle(std::function<qint64()> clock)
    : clock(std::move(clock)), last(this->clock()) {}

bool ProgressThrottle::due(double progress) {
    const qint64 now = clock();
    // Progress values 0 and 1 always pass; any other value is dropped while it is within
    // intervalTicks of the last report that passed.
    if (progress != 1.0 && progress != 0.0 && now - last < intervalTicks)
        return false;
    last = now;
    return true;
}
