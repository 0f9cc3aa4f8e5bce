#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

#include "common/CommonNode.h"
#include "core/DIContainer.h"
#include "core/Exceptions.h"
#include "core/Services.h"
#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

class LoopNode : public CommonNode {
public:
    using CommonNode::forEachRowInParallel;
    using CommonNode::transformRows;
};

struct FixedSettings : Settings {
    QVariantMap values;
    void registerSetting(const QString&, const QString&, const QVariant&,
                         std::function<void(const QVariant&)>) override {}
    QVariant value(const QString& key) const override { return values.value(key); }
};

struct Loop {
    QTemporaryDir dir;
    FixedSettings settings;
    DIContainer container;
    LoopNode node;
    Matrix in;
    Matrix out;

    Loop(int rows, const QVariant& threads, quint64 width = 5) {
        container.registerService<Settings>(&settings);
        settings.values.insert(CommonNode::threadsSetting, threads);
        node.setDependencyInjector(&container);
        node.computationStarted();
        std::vector<float> calibration(width);
        for (quint64 c = 0; c < width; ++c)
            calibration[c] = float(400 + c);
        in = testsupport::makeDataset(dir.path() + "/in", calibration, rows,
                                      [](int r, int c) { return float(r * 10 + c); });
        out = DataFile::open(dir.path() + "/out", DataFile::Update);
        out->setWavelengths(width);
        out->setSamples(quint64(rows));
    }
};

}  // namespace

// Rows split unevenly among threads still go through the kernel exactly once each, and
// pairs are the single-threaded run's pairs (0-1, 2-3, ...; an odd last row alone).
TEST(RowLoop, EveryRowOnceWithTheSinglePairs) {
    for (int threads : {1, 2, 3, 7}) {
        for (int rows : {0, 1, 2, 3, 1001}) {
            Loop loop(rows, threads);
            std::vector<std::atomic<int>> seen(std::size_t(rows) + 1);
            std::atomic<int> kernelsMade{0};
            std::atomic<int> oddPairs{0};
            loop.node.transformRows(loop.in, loop.out, [&] {
                ++kernelsMade;
                return CommonNode::RowKernel{
                    [&](const float* x, float* y) {
                        const int row = int(x[0]) / 10;
                        ++seen[std::size_t(row)];
                        for (int c = 0; c < 5; ++c)
                            y[c] = 2 * x[c] + 1;
                    },
                    [&](const float* x0, const float* x1, float* y0, float* y1) {
                        const int row = int(x0[0]) / 10;
                        if (row % 2 != 0 || int(x1[0]) / 10 != row + 1)
                            ++oddPairs;
                        ++seen[std::size_t(row)];
                        ++seen[std::size_t(row) + 1];
                        for (int c = 0; c < 5; ++c) {
                            y0[c] = 2 * x0[c] + 1;
                            y1[c] = 2 * x1[c] + 1;
                        }
                    }};
            });
            EXPECT_EQ(oddPairs, 0) << threads << " threads, " << rows << " rows";
            EXPECT_GE(kernelsMade, rows > 0 ? 1 : 0);
            EXPECT_LE(kernelsMade, threads);
            for (int r = 0; r < rows; ++r) {
                ASSERT_EQ(seen[std::size_t(r)], 1) << "row " << r << ", " << threads << " threads";
                const std::vector<float> y = testsupport::readRow(loop.out, quint64(r));
                ASSERT_EQ(y[4], float(2 * (r * 10 + 4) + 1)) << "row " << r;
            }
        }
    }
}

TEST(RowLoop, ParallelBodyVisitsEveryRowOnce) {
    for (int threads : {1, 2, 5}) {
        Loop loop(1001, threads);
        std::vector<std::atomic<int>> seen(1001);
        loop.node.forEachRowInParallel(
            1001, [&](quint64 r) { ++seen[r]; }, 20);
        for (int r = 0; r < 1001; ++r)
            ASSERT_EQ(seen[std::size_t(r)], 1) << "row " << r << ", " << threads << " threads";
    }
}

// The first failure of any thread ends the loop and reaches the caller as it was thrown;
// a stop ends it silently (ComputationAborted) before the remaining rows.
TEST(RowLoop, FailureAndStopEndEveryThread) {
    for (int threads : {1, 3}) {
        Loop loop(1001, threads);
        std::atomic<int> done{0};
        try {
            loop.node.forEachRowInParallel(1001, [&](quint64 r) {
                if (r == 500)
                    throw std::runtime_error("bad row 500");
                ++done;
            });
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "bad row 500");
        }
        EXPECT_LT(done, 1000);

        Loop stopped(1001, threads);
        std::atomic<int> visited{0};
        EXPECT_THROW(stopped.node.forEachRowInParallel(1001,
                                                       [&](quint64 r) {
                                                           if (r == 100)
                                                               stopped.node.stopComputation();
                                                           ++visited;
                                                       }),
                     ComputationAborted);
        // Rows already started finish; no thread takes a new one.
        EXPECT_LT(visited, 1001 / 2) << threads << " threads";
    }
}

TEST(RowLoop, ThreadSetting) {
    const int cores = std::max(1, QThread::idealThreadCount());
    struct Case {
        QVariant value;
        int threads;  // -1: an error
    } cases[] = {
        {QVariant(), cores},         {QVariant(0), cores},  {QVariant(3), 3},
        {QVariant(qlonglong(1)), 1}, {QVariant("2"), 2},    {QVariant(-1), -1},
        {QVariant(1000), -1},        {QVariant("two"), -1}, {QVariant(true), -1},
        {QVariant(2.5), -1},
    };
    for (const Case& c : cases) {
        Loop loop(0, c.value);
        if (c.threads > 0) {
            EXPECT_EQ(loop.node.rowThreads(), c.threads) << c.value.toString().toStdString();
            continue;
        }
        try {
            loop.node.rowThreads();
            ADD_FAILURE() << "accepted " << c.value.toString().toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(QString(e.what()).indexOf("\"Processing/threads\""), -1) << e.what();
            EXPECT_NE(QString(e.what()).indexOf(c.value.toString()), -1) << e.what();
        }
    }
    LoopNode alone;  // no host settings: one thread per core
    EXPECT_EQ(alone.rowThreads(), cores);
}
