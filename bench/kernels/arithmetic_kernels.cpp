// Interval statistics, reductions and element-wise arithmetic on synthetic LIBS spectra
// of 20000 channels; items per second are spectra per second. A row copy is the floor
// the row-by-row kernels are measured against.
//   bench_arithmetic_kernels [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "SyntheticSpectra.h"
#include "kernels/Arithmetic.h"
#include "kernels/IntervalStatistics.h"
#include "kernels/Reduction.h"

namespace {

// Every kernel call here works on rows of this length. count() also uses it for the byte totals:
// 20000 × 4 = 80,000 bytes per spectrum.
constexpr std::size_t channels = 20000;
constexpr std::size_t rows = 32;  // cycled, so a row is not always hot in cache

// Holds rows spectra generated once and stored back to back. row(r) wraps r modulo rows, so the
// loops can increment r without bound; r = 33 gives row 1.
struct Spectra {
    std::vector<float> wavelengths;
    std::vector<float> values;
    Spectra() : values(rows * channels) {
        synthetic::SpectrumGenerator generator(channels);
        for (double w : generator.wavelengths())
            wavelengths.push_back(float(w));
        for (std::size_t r = 0; r < rows; ++r)
            generator.next(values.data() + r * channels);
    }
    const float* row(std::size_t r) const { return values.data() + (r % rows) * channels; }
};

// The function-local static is built on first use. Each benchmark calls this before its timed
// loop, so generating the spectra is never timed.
const Spectra& spectra() {
    static const Spectra data;
    return data;
}

// Each iteration counts as one spectrum, and as one input row of floats for the byte rate.
void count(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * channels * sizeof(float));
}

void BM_CopyRow(benchmark::State& state) {
    const Spectra& data = spectra();
    std::vector<float> out(channels);
    std::size_t r = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), data.row(r++), channels * sizeof(float));
        // DoNotOptimize and ClobberMemory keep the copy from being dropped as a dead store.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count(state);
}
BENCHMARK(BM_CopyRow);

// 50 intervals of `width` samples spread over the row, one statistic each.
void BM_IntervalStatistic(benchmark::State& state) {
    // The registered integer arguments are cast back to the enum and the interval width.
    const auto statistic = kernels::IntervalStatistic(state.range(0));
    const std::size_t width = std::size_t(state.range(1));
    const Spectra& data = spectra();
    std::vector<kernels::SampleInterval> intervals;
    for (std::size_t i = 0; i < 50; ++i) {
        // Interval starts are channels/50 = 400 samples apart, and ends are inclusive. A width of
        // 20 covers 5 % of the row, while 400 makes the intervals adjacent and covers all of it.
        const std::size_t first = i * (channels / 50);
        intervals.push_back({first, first + width - 1});
    }
    std::size_t r = 0;
    for (auto _ : state) {
        // Summing the 50 results keeps every kernel call live for DoNotOptimize.
        double total = 0.0;
        const float* row = data.row(r++);
        for (const kernels::SampleInterval& interval : intervals)
            total += kernels::intervalStatistic(statistic, row, data.wavelengths.data(), channels,
                                                interval);
        benchmark::DoNotOptimize(total);
    }
    count(state);
}
BENCHMARK(BM_IntervalStatistic)
    ->ArgNames({"statistic", "width"})
    ->Args({int(kernels::IntervalStatistic::Sum), 20})
    ->Args({int(kernels::IntervalStatistic::Max), 20})
    ->Args({int(kernels::IntervalStatistic::Integral), 20})
    ->Args({int(kernels::IntervalStatistic::StandardDeviation), 20})
    ->Args({int(kernels::IntervalStatistic::StandardDeviation), 400});

void BM_SignalToNoise(benchmark::State& state) {
    const Spectra& data = spectra();
    std::size_t r = 0;
    for (auto _ : state) {
        // The two sample intervals are the same for every row; only the row changes, cycling
        // through the 32 spectra.
        benchmark::DoNotOptimize(
            kernels::signalToNoise(data.row(r++), channels, {5000, 5020}, {6000, 6100}));
    }
    count(state);
}
BENCHMARK(BM_SignalToNoise);

// One row folded into the output row (every pass of a standard deviation counted).
void BM_Reduction(benchmark::State& state) {
    const auto reduction = kernels::Reduction(state.range(0));
    const Spectra& data = spectra();
    // The reducer is started once, before the loop, so out accumulates every row seen across all
    // iterations, not a fresh fold each time.
    kernels::RowReduction reducer(reduction, channels);
    std::vector<float> out(channels);
    reducer.start(out.data());
    std::size_t r = 0;
    for (auto _ : state) {
        // A reduction that needs several passes runs all of them per iteration, yet it still
        // reports one spectrum per iteration.
        for (int pass = 0; pass < reducer.passes(); ++pass)
            reducer.add(pass, data.row(r), out.data());
        ++r;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count(state);
}
BENCHMARK(BM_Reduction)
    ->ArgName("reduction")
    ->Arg(int(kernels::Reduction::Sum))
    ->Arg(int(kernels::Reduction::StandardDeviation))
    ->Arg(int(kernels::Reduction::Maximum));

void BM_Arithmetic(benchmark::State& state) {
    const auto operation = kernels::Arithmetic(state.range(0));
    const Spectra& data = spectra();
    std::vector<float> out(channels);
    std::size_t r = 0;
    for (auto _ : state) {
        const float* x = data.row(r);
        // operandKind picks the call shape: 0 for a single-operand operation, 1 for an operation
        // with the constant 3.0, and anything else for one with a second row.
        switch (kernels::operandKind(operation)) {
            case 0:
                kernels::applyToLeft(operation, x, out.data(), channels);
                break;
            case 1:
                kernels::applyWithValue(operation, x, 3.0, out.data(), channels);
                break;
            default:
                // The right operand is seven rows on and wraps through row(), so both inputs are
                // distinct spectra.
                kernels::applyWithRight(operation, x, data.row(r + 7), out.data(), channels);
        }
        ++r;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count(state);
}
// DenseRange registers every enum value from AbsoluteValue to Division inclusive, so the order of
// the enum decides which operations run.
BENCHMARK(BM_Arithmetic)
    ->ArgName("operation")
    ->DenseRange(int(kernels::Arithmetic::AbsoluteValue), int(kernels::Arithmetic::Division));

}  // namespace

// BENCHMARK_MAIN supplies main, which parses flags such as --benchmark_filter.
BENCHMARK_MAIN();
