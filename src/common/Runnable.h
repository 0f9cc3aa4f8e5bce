#pragma once

#include <QObject>
#include <QRunnable>
#include <functional>
#include <mutex>

// One node computation queued on Qt's global thread pool. The mutex is held for the
// whole run, so the destructor waits for a run in progress.
class Runnable : public QObject, public QRunnable {
    Q_OBJECT
public:
    Runnable(std::function<void()> work, bool autoDelete);
    ~Runnable() override;
    void run() override;

signals:
    void finished();

private:
    std::function<void()> work;
    std::mutex mutex;
};

// Calls its function when it goes out of scope.
class ScopeDestroyTrigger {
public:
    explicit ScopeDestroyTrigger(std::function<void()> trigger) : trigger(std::move(trigger)) {}
    ~ScopeDestroyTrigger() {
        if (trigger)
            trigger();
    }
    ScopeDestroyTrigger(const ScopeDestroyTrigger&) = delete;
    ScopeDestroyTrigger& operator=(const ScopeDestroyTrigger&) = delete;

private:
    std::function<void()> trigger;
};
