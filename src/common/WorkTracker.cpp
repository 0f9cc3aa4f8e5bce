#include "common/WorkTracker.h"

WorkTracker& WorkTracker::instance() {
    static WorkTracker tracker;
    return tracker;
}

void WorkTracker::done() {
    if (--count == 0)
        emit idle();
}
