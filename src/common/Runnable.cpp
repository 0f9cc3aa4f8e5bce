/*
 * Wraps a function as a Qt thread-pool task. WorkTracker counts it as queued on construction and
 * as done when run ends, even if the work throws.
 */
#include "common/Runnable.h"

#include <atomic>

#include "common/WorkTracker.h"

Runnable::Runnable(std::function<void()> work, bool autoDelete) : work(std::move(work)) {
    setAutoDelete(autoDelete);
    WorkTracker::instance().queued();
}

Runnable::~Runnable() {
    mutex.lock();
    mutex.unlock();
    work = nullptr;
}

void Runnable::run() {
    struct Done {
        ~Done() { WorkTracker::instance().done(); }
    } done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        work();
    }
    emit finished();
}
