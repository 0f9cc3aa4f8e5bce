/*
 * Interrupts a script engine whose process memory grows too far while it runs. The constructor
 * starts a watcher thread only where anonymousResident() can be read. The thread sleeps until
 * arm() records a baseline, then samples every 5 ms until disarm(), a passed limit or destruction.
 * The flags and baseline are shared under one mutex, and disarm() reports whether the engine was
 * interrupted.
 */
#include "nodes/FormulaMemoryGuard.h"

#include <QJSEngine>
#include <chrono>
#include <cstdio>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

constexpr quint64 gibibyte = quint64(1) << 30;
// 0 means no override; it is atomic so setDefaultLimit and defaultLimit need no lock between
// threads.
std::atomic<quint64> limitOverride{0};

#ifdef Q_OS_LINUX
// Pages of the process: total size, resident and resident file-backed ("shared").
bool statmPages(quint64* size, quint64* resident, quint64* shared) {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return false;
    unsigned long long s = 0, r = 0, f = 0;
    // The values are stored even when fewer than three were read, but the false result tells
    // callers not to use them.
    const bool read = std::fscanf(file, "%llu %llu %llu", &s, &r, &f) == 3;
    std::fclose(file);
    *size = s;
    *resident = r;
    *shared = f;
    return read;
}
#endif

}  // namespace

FormulaMemoryGuard::FormulaMemoryGuard(QJSEngine* engine, quint64 limitBytes)
    : engine(engine), limit(limitBytes) {
    // Where this reads 0 no thread starts, so arm() and disarm() only set flags and disarm()
    // returns false.
    if (anonymousResident() > 0)
        watcher = std::thread([this] { watch(); });
}

FormulaMemoryGuard::~FormulaMemoryGuard() {
    {
        std::lock_guard<std::mutex> hold(lock);
        // Setting quit under the lock keeps the watcher from missing the notification between
        // testing quit and waiting.
        quit = true;
    }
    wake.notify_all();
    if (watcher.joinable())
        watcher.join();
}

void FormulaMemoryGuard::arm() {
    {
        std::lock_guard<std::mutex> hold(lock);
        baseline = anonymousResident();
        exceeded = false;
        armed = true;
    }
    wake.notify_all();
}

bool FormulaMemoryGuard::disarm() {
    std::lock_guard<std::mutex> hold(lock);
    armed = false;
    return exceeded;
}

void FormulaMemoryGuard::watch() {
    std::unique_lock<std::mutex> hold(lock);
    while (!quit) {
        // After an interruption sampling stops until the next arm() clears exceeded, so the engine
        // is interrupted at most once per arm.
        if (!armed || exceeded) {
            wake.wait(hold);
            continue;
        }
        // Arrays grow by doubling, some hundred MB a second: a few ms between samples
        // keep the overshoot well within the room defaultLimit() leaves.
        wake.wait_for(hold, std::chrono::milliseconds(5));
        if (!armed || quit)
            continue;
        const quint64 now = anonymousResident();
        // Testing now > baseline first keeps the unsigned difference from wrapping when memory has
        // shrunk below the baseline.
        if (now > baseline && now - baseline > limit) {
            exceeded = true;
            engine->setInterrupted(true);
        }
    }
}

quint64 FormulaMemoryGuard::defaultLimit() {
    const quint64 chosen = limitOverride.load();
    if (chosen > 0)
        return chosen;
    quint64 result = gibibyte;
#ifdef Q_OS_LINUX
    rlimit space{};
    quint64 size = 0, resident = 0, shared = 0;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
        statmPages(&size, &resident, &shared)) {
        const quint64 used = size * quint64(sysconf(_SC_PAGESIZE));
        const quint64 left = space.rlim_cur > used ? space.rlim_cur - used : 0;
        // Example: a 4 GiB limit with 2 GiB used leaves 2 GiB, whose quarter of 512 MiB is below 1
        // GiB and wins; with 40 MiB left the quarter (10 MiB) is raised to the 16 MiB floor.
        result = std::min(result, std::max<quint64>(left / 4, quint64(16) << 20));
    }
#endif
    return result;
}

void FormulaMemoryGuard::setDefaultLimit(quint64 bytes) {
    limitOverride = bytes;
}

quint64 FormulaMemoryGuard::anonymousResident() {
#ifdef Q_OS_LINUX
    quint64 size = 0, resident = 0, shared = 0;
    // Resident pages minus file-backed ones leave the anonymous part; shared above resident counts
    // as unknown instead of wrapping.
    if (!statmPages(&size, &resident, &shared) || resident < shared)
        return 0;
    return (resident - shared) * quint64(sysconf(_SC_PAGESIZE));
#else
    return 0;
#endif
}
