#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>

#include "core/AlgorithmOperation.h"
#include "common/CommonNode.h"
#include "common/Runnable.h"
#include "common/WorkTracker.h"
#include "core/Exceptions.h"
#include "support/TestSupport.h"

namespace {

// A node whose algorithm is supplied by the test.
class ScriptedNode : public CommonNode {
    Q_OBJECT
public:
    std::function<void()> algorithm;
    bool start() {
        return startWorker([this] { runWorker("Unknown error in ScriptedNode", algorithm); });
    }
};

class Operation : public AlgorithmOperation {
    Q_OBJECT
public:
    std::function<void(Operation&)> body;
    using AlgorithmOperation::processEvents;
    using AlgorithmOperation::setComputationProgress;

protected:
    void compute() override { body(*this); }
};

}  // namespace

TEST(Runner, ProgressThrottle) {
    CommonNode node;
    qint64 now = 0;  // ticks of 100 ns
    node.setProgressClock([&now] { return now; });
    QSignalSpy spy(&node, &libsgraph::Node::progressChanged);
    node.computationStarted();  // 0.0 always passes
    ASSERT_EQ(spy.count(), 1);
    now += 600000;  // 60 ms
    node.setComputationProgress(0.2);
    now += 100000;                     // 10 ms later
    node.setComputationProgress(0.3);  // within 50 ms: dropped
    EXPECT_EQ(spy.count(), 2);
    now += 400001;  // 50 ms after 0.2
    node.setComputationProgress(0.4);
    EXPECT_EQ(spy.count(), 3);
    node.setComputationProgress(0.0);
    node.setComputationProgress(1.0);
    EXPECT_EQ(spy.count(), 5);
    EXPECT_FALSE(node.isRunning());
}

TEST(Runner, CatchOrderTurnsFailuresIntoOneSignal) {
    struct Case {
        const char* label;
        std::function<void()> algorithm;
        QString error, info;
    } cases[] = {
        {"info", [] { throw libsgraph::InfoException("There is no range called 'x'"); }, "",
         "There is no range called 'x'"},
        {"error", [] { throw libsgraph::ErrorException("bad input"); }, "bad input", ""},
        {"std", [] { throw std::runtime_error("runtime"); }, "runtime", ""},
        {"wrong parameters", [] { throw AlgorithmOperationWrongParameters("params"); }, "params",
         ""},
        {"common", [] { throw CommonException("common"); }, "common", ""},
        {"non-standard", [] { throw 42; }, "Unknown error in ScriptedNode", ""},
        {"cancel", [] { throw ComputationAborted(); }, "", ""},
        {"stopped", [] { throw AlgorithmOperationStopped("x"); }, "", ""},
        {"success", [] {}, "", ""},
    };
    for (const Case& c : cases) {
        ScriptedNode node;
        QSignalSpy errors(&node, &libsgraph::Node::error);
        QSignalSpy infos(&node, &libsgraph::Node::info);
        std::atomic<bool> ran{false};
        node.algorithm = [&] {
            ran = true;
            c.algorithm();
        };
        EXPECT_FALSE(node.start()) << "not running: nothing queued";
        node.computationStarted();
        ASSERT_TRUE(node.start()) << c.label;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return ran && WorkTracker::instance().pending() == 0;
        })) << c.label;
        QCoreApplication::processEvents();
        EXPECT_EQ(errors.count(), c.error.isEmpty() ? 0 : 1) << c.label;
        EXPECT_EQ(infos.count(), c.info.isEmpty() ? 0 : 1) << c.label;
        if (!c.error.isEmpty() && !errors.isEmpty()) {
            EXPECT_EQ(errors[0][0].toString(), c.error) << c.label;
        }
        if (!c.info.isEmpty() && !infos.isEmpty()) {
            EXPECT_EQ(infos[0][0].toString(), c.info) << c.label;
        }
    }
}

TEST(Runner, DisabledNodeDoesNotStart) {
    ScriptedNode node;
    node.algorithm = [] {};
    node.computationStarted();
    node.disable();
    EXPECT_FALSE(node.start());
}

TEST(AlgorithmOperation, FinishesAfterThrowingCompute) {
    Operation op;
    QSignalSpy finished(&op, &AlgorithmOperation::finished);
    QSignalSpy progress(&op, &AlgorithmOperation::progressChanged);
    op.body = [](Operation& self) {
        self.setComputationProgress(0.5);
        throw std::runtime_error("broken");
    };
    EXPECT_THROW(op.start(), std::runtime_error);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(op.isRunning());
    EXPECT_DOUBLE_EQ(op.progress(), 0.5);
    // Can be started again; progress restarts at zero.
    op.body = [](Operation& self) { EXPECT_TRUE(self.processEvents()); };
    op.start();
    EXPECT_EQ(finished.count(), 2);
    EXPECT_DOUBLE_EQ(op.progress(), 0.0);
}

TEST(AlgorithmOperation, StopAndWaitWaitsForTheRun) {
    Operation op;
    std::atomic<bool> entered{false}, left{false};
    bool stoppedInside = false;
    op.body = [&](Operation& self) {
        entered = true;
        try {
            for (;;) {
                self.processEvents();
                QThread::msleep(1);
            }
        } catch (const AlgorithmOperationStopped&) {
            stoppedInside = true;
            QThread::msleep(50);  // still inside start() when stop() returned
            left = true;
            throw;
        }
    };
    std::thread worker([&] { EXPECT_THROW(op.start(), AlgorithmOperationStopped); });
    while (!entered)
        QThread::msleep(1);
    op.stopAndWait();
    EXPECT_TRUE(left);
    EXPECT_TRUE(stoppedInside);
    worker.join();
    EXPECT_FALSE(op.isRunning());
}

TEST(ScopeDestroyTrigger, RunsOnScopeExit) {
    int calls = 0;
    {
        ScopeDestroyTrigger trigger([&] { ++calls; });
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);
}

#include "WorkerTest.moc"
