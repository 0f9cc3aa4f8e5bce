#pragma once

#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class QJSEngine;

// Ends a formula whose engine grows without bound. The engine has no heap limit of its
// own and crashes when the system refuses it memory, so a watcher thread samples the
// process's anonymous resident memory while the engine runs (between arm() and
// disarm()) and interrupts the engine once that has grown by more than limitBytes()
// since arm(). Only the engine's calls are watched: the metadata a run keeps between
// them does not count. Builds where the process's memory can not be read (other than
// Linux) watch nothing.
class FormulaMemoryGuard {
public:
    // `engine` must outlive the guard.
    explicit FormulaMemoryGuard(QJSEngine* engine, quint64 limitBytes = defaultLimit());
    ~FormulaMemoryGuard();
    FormulaMemoryGuard(const FormulaMemoryGuard&) = delete;
    FormulaMemoryGuard& operator=(const FormulaMemoryGuard&) = delete;

    void arm();
    // True when the limit was passed (and the engine interrupted) since arm().
    bool disarm();
    quint64 limitBytes() const { return limit; }

    // 1 GiB, or a quarter of the address space left when that is limited (an engine
    // array grows by doubling, so it needs room for twice its size at once).
    static quint64 defaultLimit();
    // Replaces the default limit (0 restores it); for tests.
    static void setDefaultLimit(quint64 bytes);
    // Anonymous resident memory of the process in bytes; 0 where unknown.
    static quint64 anonymousResident();

private:
    void watch();

    QJSEngine* engine;
    const quint64 limit;
    std::mutex lock;
    std::condition_variable wake;
    bool armed = false;
    bool quit = false;
    bool exceeded = false;
    quint64 baseline = 0;
    std::thread watcher;
};
