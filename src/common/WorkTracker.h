#pragma once

#include <QObject>
#include <atomic>

// Counts node work items that are queued or running, so that a host can tell when a
// graph has gone quiet without polling with fixed sleeps.
class WorkTracker : public QObject {
    Q_OBJECT
public:
    static WorkTracker& instance();
    int pending() const { return count.load(); }
    void queued() { ++count; }
    void done();

signals:
    // Emitted (from the worker thread) whenever the count drops to zero.
    void idle();

private:
    std::atomic<int> count{0};
};
