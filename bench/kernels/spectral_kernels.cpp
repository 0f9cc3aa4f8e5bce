// Peak search and background kernels on synthetic LIBS spectra of 20000 channels;
// items per second are spectra per second. Window arguments show that the cost does
// not grow with the window.
//   bench_spectral_kernels [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "SyntheticSpectra.h"
#include "kernels/Background.h"
#include "kernels/PeakSearch.h"
#include "kernels/PeakTable.h"

namespace {

constexpr std::size_t channels = 20000;
constexpr std::size_t rows = 32;  // cycled, so a row is not always hot in cache

struct Spectra {
    std::vector<double> wavelengths;
    std::vector<float> values;
    Spectra() : values(rows * channels) {
        synthetic::SpectrumGenerator generator(channels);
        // Wavelengths stay double here because birchPeakRow and measureLines take double pointers.
        wavelengths = generator.wavelengths();
        for (std::size_t r = 0; r < rows; ++r)
            generator.next(values.data() + r * channels);
    }
    const float* row(std::size_t r) const { return values.data() + (r % rows) * channels; }
};

const Spectra& spectra() {
    static const Spectra data;
    return data;
}

// Runs the kernel on one row per iteration, cycling r through the 32 spectra. Output goes to one
// buffer that is overwritten each time.
template <class Kernel>
void runRows(benchmark::State& state, Kernel kernel) {
    const Spectra& data = spectra();
    std::vector<float> out(channels);
    std::size_t r = 0;
    for (auto _ : state) {
        kernel(data.row(r++), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * channels * sizeof(float));
}

// Two rows per call; items are still spectra.
template <class Kernel>
void runPairs(benchmark::State& state, Kernel kernel) {
    const Spectra& data = spectra();
    std::vector<float> out0(channels), out1(channels);
    std::size_t r = 0;
    for (auto _ : state) {
        kernel(data.row(r), data.row(r + 1), out0.data(), out1.data());
        r += 2;
        benchmark::DoNotOptimize(out0.data());
        benchmark::DoNotOptimize(out1.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.SetBytesProcessed(2 * state.iterations() * channels * sizeof(float));
}

// Four rows per call; items are still spectra.
template <class Kernel>
void runQuads(benchmark::State& state, Kernel kernel) {
    const Spectra& data = spectra();
    std::vector<std::vector<float>> out(4, std::vector<float>(channels));
    float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    std::size_t r = 0;
    for (auto _ : state) {
        const float* in[4] = {data.row(r), data.row(r + 1), data.row(r + 2), data.row(r + 3)};
        kernel(in, outs);
        r += 4;
        for (float* o : outs)
            benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(4 * state.iterations());
    state.SetBytesProcessed(4 * state.iterations() * channels * sizeof(float));
}

void BM_CopyRow(benchmark::State& state) {
    runRows(state,
            [](const float* in, float* out) { std::memcpy(out, in, channels * sizeof(float)); });
}
BENCHMARK(BM_CopyRow);

void BM_MovingMinimum(benchmark::State& state) {
    const int window = int(state.range(0)), smooth = int(state.range(1));
    // The buffers are made once and passed to every call, so whatever they hold carries over from
    // row to row.
    kernels::MovingMinimumBuffers buffers;
    runRows(state, [&](const float* in, float* out) {
        kernels::subtractMovingMinimum(in, out, channels, window, smooth, buffers);
    });
}
// The window sweeps from 10 to 10000 samples with smooth held at 10; one extra case keeps the
// window at 10 and raises smooth to 1000.
BENCHMARK(BM_MovingMinimum)
    ->ArgNames({"window", "smooth"})
    ->Args({10, 10})
    ->Args({100, 10})
    ->Args({1000, 10})
    ->Args({10000, 10})
    ->Args({10, 1000});

void BM_MovingMinimumPair(benchmark::State& state) {
    const int window = int(state.range(0)), smooth = int(state.range(1));
    kernels::MovingMinimumBuffers buffers;
    runPairs(state, [&](const float* in0, const float* in1, float* out0, float* out1) {
        kernels::subtractMovingMinimumPair(in0, in1, out0, out1, channels, window, smooth, buffers);
    });
}
BENCHMARK(BM_MovingMinimumPair)->ArgNames({"window", "smooth"})->Args({10, 10})->Args({1000, 10});

void BM_Minimum(benchmark::State& state) {
    const int window = int(state.range(0));
    runRows(state, [&](const float* in, float* out) {
        kernels::subtractMinimumBackground(in, out, channels, window);
    });
}
BENCHMARK(BM_Minimum)->ArgName("window")->Arg(10)->Arg(100)->Arg(1000);

void BM_MovingAverage(benchmark::State& state) {
    const int window = int(state.range(0));
    runRows(state, [&](const float* in, float* out) {
        // The window is split into two parts that sum to it; 11 gives 5 and 6, and 10 gives 5 and
        // 5. The value 1000.0 is passed as is.
        kernels::movingAveragePeaks(in, out, channels, window / 2, window - window / 2, 1000.0);
    });
}
BENCHMARK(BM_MovingAverage)->ArgName("window")->Arg(10)->Arg(100);

void BM_MovingAveragePair(benchmark::State& state) {
    const int window = int(state.range(0));
    runPairs(state, [&](const float* in0, const float* in1, float* out0, float* out1) {
        kernels::movingAveragePeaksPair(in0, in1, out0, out1, channels, window / 2,
                                        window - window / 2, 1000.0);
    });
}
BENCHMARK(BM_MovingAveragePair)->ArgName("window")->Arg(10);

// Slope 0.001 finds many peaks (rises and falls on most lines); slope 10 none, as in
// the node comparison of bench/spectral.
void BM_Alder(benchmark::State& state) {
    const int window = int(state.range(0));
    // The second argument selects the slope: 0 gives 0.001 and any other value gives 10.
    const double slope = state.range(1) ? 10.0 : 0.001;
    kernels::AlderBuffers buffers;
    runRows(state, [&](const float* in, float* out) {
        kernels::alderPeaks(in, out, channels, window, window, slope, buffers);
    });
}
// ArgsProduct runs each of the three sides with both slopes, six cases in all.
BENCHMARK(BM_Alder)->ArgNames({"side", "steep"})->ArgsProduct({{5, 50, 500}, {0, 1}});

// Four rows side by side (vector lanes where the processor has AVX2).
void BM_AlderQuad(benchmark::State& state) {
    const int window = int(state.range(0));
    const double slope = state.range(1) ? 10.0 : 0.001;
    kernels::AlderQuadBuffers buffers;
    runQuads(state, [&](const float* const* in, float* const* out) {
        kernels::alderPeaksQuad(in, out, channels, window, window, slope, buffers);
    });
}
BENCHMARK(BM_AlderQuad)->ArgNames({"side", "steep"})->ArgsProduct({{5, 50, 500}, {0, 1}});

void BM_Birch(benchmark::State& state) {
    kernels::BirchBuffers buffers;
    // The wavelength pointer is taken once, outside the timed loop.
    const double* wavelengths = spectra().wavelengths.data();
    runRows(state, [&](const float* in, float* out) {
        kernels::birchPeakRow(in, wavelengths, out, channels, buffers);
    });
}
BENCHMARK(BM_Birch);

// The line table of a spectrum (about 150 lines over 20000 channels) at 5 and 3 noises;
// the counter "lines" is lines per spectrum.
void BM_PeakTable(benchmark::State& state) {
    kernels::PeakTableOptions options;
    // The sigma argument, 5 or 3, is used as the table's threshold.
    options.threshold = double(state.range(0));
    kernels::PeakTableBuffers buffers;
    std::vector<kernels::PeakLine> lines;
    const double* wavelengths = spectra().wavelengths.data();
    std::size_t found = 0;
    // The output row is not written; only the lines vector holds results, refilled on each call.
    runRows(state, [&](const float* in, float*) {
        kernels::measureLines(in, wavelengths, channels, options, lines, buffers);
        found += lines.size();
        benchmark::DoNotOptimize(lines.data());
    });
    // The counter is the average per iteration; 450 lines found over 3 iterations read as 150.
    state.counters["lines"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_PeakTable)->ArgName("sigma")->Arg(5)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
