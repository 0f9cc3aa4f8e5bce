#include "core/AlgorithmOperation.h"

#include "core/Exceptions.h"

AlgorithmOperation::AlgorithmOperation(QObject* parent) : QObject(parent) {
    connect(this, &AlgorithmOperation::started, this, &AlgorithmOperation::onStarted,
            Qt::DirectConnection);
    connect(this, &AlgorithmOperation::stopped, this, &AlgorithmOperation::onStopped,
            Qt::DirectConnection);
}

double AlgorithmOperation::progress() {
    return progressValue;
}

void AlgorithmOperation::onStarted() {
    setComputationProgress(0.0);
}
void AlgorithmOperation::onStopped() {
    setComputationProgress(0.0);
}

void AlgorithmOperation::setComputationProgress(double p) {
    const bool changed = p != progressValue;
    progressValue = p;
    if (changed)
        emit progressChanged(p);
}

bool AlgorithmOperation::processEvents() {
    if (running)
        return true;
    throw AlgorithmOperationStopped(QString());
}

void AlgorithmOperation::start() {
    running = true;
    emit started();
    struct Finish {
        AlgorithmOperation* self;
        ~Finish() {
            self->running = false;
            emit self->finished();
        }
    };
    Finish finish{this};
    std::lock_guard<std::mutex> lock(mutex);
    compute();
}

void AlgorithmOperation::stop() {
    running = false;
}

void AlgorithmOperation::wait() {
    std::lock_guard<std::mutex> lock(mutex);
}

void AlgorithmOperation::stopAndWait() {
    stop();
    wait();
}
