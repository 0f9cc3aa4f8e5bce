#pragma once

#include <QObject>
#include <atomic>
#include <mutex>

// A long, cancellable operation shared by several nodes (dataset copy, recalibration).
// start() runs compute() on the calling thread; stop() from another thread makes the
// next processEvents() inside compute() throw AlgorithmOperationStopped.
class AlgorithmOperation : public QObject {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress)
    Q_PROPERTY(bool running READ isRunning)
public:
    explicit AlgorithmOperation(QObject* parent = nullptr);

    virtual double progress();
    bool isRunning() const { return running.load(); }

signals:
    void started();
    void stopped();
    void progressChanged(double d);
    void finished();

public slots:
    void start();
    void stop();
    void wait();
    void stopAndWait();

protected slots:
    virtual void onStarted();
    virtual void onStopped();
    virtual void setComputationProgress(double p);
    virtual bool processEvents();

protected:
    virtual void compute() = 0;

private:
    double progressValue = 0.0;
    std::atomic<bool> running{false};
    std::mutex mutex;
};
