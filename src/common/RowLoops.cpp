/*
 * Splits a dataset's rows into blocks and runs them on a small pool of threads. blockRows sizes
 * the blocks; runRowBlocks hands them out through an atomic counter, sends progress from the
 * calling thread, and rethrows the first failure once every thread has joined. transformRows and
 * forEachRowInParallel are both built on runRowBlocks.
 */
#include "common/RowLoops.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "data/DataFile.h"
#include "data/RowView.h"

namespace rowloops {

quint64 blockRows(quint64 rowBytes, quint64 rows, int threads) {
    // Example: 1000 rows of 4000 bytes on 4 threads gives 262 rows from the megabyte bound, then
    // (1000+15)/16 = 63, which rounds up to 64.
    quint64 block = rowBytes == 0 ? 64 : std::max<quint64>(2, (1ull << 20) / rowBytes);
    if (threads > 1)
        block = std::min(block, (rows + 4 * quint64(threads) - 1) / (4 * quint64(threads)));
    // Whole groups of four, so kernels with a four- or two-row form use it throughout.
    block = std::max<quint64>(block, 4);
    return (block + 3) / 4 * 4;
}

void runRowBlocks(quint64 rows, quint64 block, int threads, const Hooks& hooks,
                  const std::function<void(int slot, quint64 first, quint64 end)>& body) {
    // Blocks are counted with ceiling division. When rows is 0, blocks is 0, helpers is -1, no
    // thread is started, and work(0) returns at once.
    const quint64 blocks = (rows + block - 1) / block;
    // Extra threads are started only up to the number of blocks, and the calling thread itself
    // takes slot 0.
    const int helpers = int(std::min<quint64>(quint64(std::max(threads, 1)), blocks)) - 1;
    std::atomic<quint64> next{0};
    std::atomic<quint64> done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&](int slot) {
        const bool reports = slot == 0;
        try {
            for (;;) {
                // After any failure, the other threads stop at their next block rather than
                // part-way through one.
                if (failed.load(std::memory_order_relaxed))
                    return;
                // Each thread claims the next unclaimed block, so blocks finish in no fixed order
                // across threads.
                const quint64 b = next.fetch_add(1);
                if (b >= blocks)
                    return;
                const quint64 first = b * block;
                const quint64 end = std::min(rows, first + block);
                body(slot, first, end);
                // finished counts the rows completed by all threads, not just this one, so slot 0
                // reports overall progress.
                const quint64 finished = done.fetch_add(end - first) + (end - first);
                if (reports)
                    hooks.progress(double(finished - 1) / double(rows));
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            // Only the first exception is kept; later ones are dropped while their threads still
            // stop.
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i)
        pool.emplace_back(work, i + 1);
    // The calling thread works too, and it must join every helper before rethrowing, because the
    // lambda refers to this stack frame.
    work(0);
    for (std::thread& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

void transformRows(const Matrix& in, const Matrix& out, int threads, const Hooks& hooks,
                   const std::function<RowKernel()>& makeKernel, const AfterRow& afterRow) {
    const quint64 rows = in->samples();
    const quint64 block = blockRows(in->wavelengths() * sizeof(float), rows, threads);
    // One kernel per thread, made by that thread at its first block.
    std::vector<RowKernel> workerKernels(static_cast<std::size_t>(threads));
    // Uses char rather than vector<bool>, so each thread writes its own byte and no two slots
    // share storage.
    std::vector<char> made(static_cast<std::size_t>(threads), 0);
    runRowBlocks(rows, block, threads, hooks, [&](int slot, quint64 first, quint64 end) {
        RowKernel& kernel = workerKernels[std::size_t(slot)];
        if (!made[std::size_t(slot)]) {
            kernel = makeKernel();
            made[std::size_t(slot)] = 1;
        }
        for (quint64 r = first; r < end;) {
            hooks.checkStop();
            // The four-row form needs four rows left in this block; blocks are multiples of four,
            // so only the last, shorter block ends with pair or single calls.
            if (kernel.quad && r + 3 < end) {
                const RowView x0(in, r), x1(in, r + 1), x2(in, r + 2), x3(in, r + 3);
                const RowView y0(out, r), y1(out, r + 1), y2(out, r + 2), y3(out, r + 3);
                const float* const x[4] = {x0.values, x1.values, x2.values, x3.values};
                float* const y[4] = {y0.values, y1.values, y2.values, y3.values};
                kernel.quad(x, y);
                if (afterRow)
                    for (quint64 i = 0; i < 4; ++i)
                        afterRow(r + i, x[i], y[i]);
                r += 4;
            } else if (kernel.pair && r + 1 < end) {
                const RowView x0(in, r), x1(in, r + 1);
                const RowView y0(out, r), y1(out, r + 1);
                kernel.pair(x0.values, x1.values, y0.values, y1.values);
                if (afterRow) {
                    afterRow(r, x0.values, y0.values);
                    afterRow(r + 1, x1.values, y1.values);
                }
                r += 2;
            } else {
                const RowView x(in, r);
                const RowView y(out, r);
                kernel.single(x.values, y.values);
                if (afterRow)
                    afterRow(r, x.values, y.values);
                r += 1;
            }
        }
    });
}

void forEachRowInParallel(quint64 rows, quint64 rowBytes, int threads, const Hooks& hooks,
                          const std::function<void(quint64 row)>& body) {
    const quint64 block = blockRows(rowBytes, rows, threads);
    // The slot number is not needed here, since body receives only the row index.
    runRowBlocks(rows, block, threads, hooks, [&](int, quint64 first, quint64 end) {
        for (quint64 r = first; r < end; ++r) {
            hooks.checkStop();
            body(r);
        }
    });
}

}  // namespace rowloops
