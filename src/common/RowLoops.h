#pragma once

#include <QtGlobal>
#include <functional>

#include "data/Matrix.h"

// The row loops of the nodes: rows of a dataset handed out in blocks to a few threads.
// A loop calls `checkStop` before each group of rows (it throws to end the loop) and
// `progress` from the calling thread only (progress is the node's own state). The first
// failure of any thread stops the others and is rethrown by the calling one.
namespace rowloops {

struct Hooks {
    std::function<void()> checkStop;
    std::function<void(double)> progress;
};

// Kernel of one worker for transformRows: `single` maps an input row to an output row;
// `pair`, when set, maps two rows at once (kernels whose running sums advance side by
// side); `quad`, when set, four rows (in[0..3] to out[0..3], kernels that scan rows in
// vector lanes). All get rows of the dataset's width.
struct RowKernel {
    using Single = std::function<void(const float* in, float* out)>;
    using Pair = std::function<void(const float* in0, const float* in1, float* out0, float* out1)>;
    using Quad = std::function<void(const float* const* in, float* const* out)>;
    RowKernel(Single single = {}, Pair pair = {}, Quad quad = {})
        : single(std::move(single)), pair(std::move(pair)), quad(std::move(quad)) {}
    Single single;
    Pair pair;
    Quad quad;
};

// Rows per block handed to one thread: about a megabyte of input, and fewer for small
// datasets so that every thread gets several blocks; a multiple of four so that groups
// of rows never straddle two threads.
quint64 blockRows(quint64 rowBytes, quint64 rows, int threads);

// Runs body(slot, first, end) for blocks of `block` rows on up to `threads` threads;
// slot numbers the thread (0: the calling one).
void runRowBlocks(quint64 rows, quint64 block, int threads, const Hooks& hooks,
                  const std::function<void(int slot, quint64 first, quint64 end)>& body);

// Maps every row of `in` into the same row of `out` (same width), four or two at a time
// where the kernel has those forms. `makeKernel` is called once per worker thread, so
// buffers it captures are never shared. `afterRow`, when set, sees every input row and
// its output row once the kernel has written it (on the thread that made it).
using AfterRow = std::function<void(quint64 row, const float* in, const float* out)>;
void transformRows(const Matrix& in, const Matrix& out, int threads, const Hooks& hooks,
                   const std::function<RowKernel()>& makeKernel, const AfterRow& afterRow = {});

// Calls body(row) once for every row on `threads` threads, in no particular order.
void forEachRowInParallel(quint64 rows, quint64 rowBytes, int threads, const Hooks& hooks,
                          const std::function<void(quint64 row)>& body);

}  // namespace rowloops
