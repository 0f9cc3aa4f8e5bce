// Standardisation and interval selection kernels on synthetic LIBS spectra of 20000
// channels; items per second are spectra per second. BM_CopyRow is the memcpy floor.
//   bench_standardization_kernels [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "SyntheticSpectra.h"
#include "kernels/Selection.h"
#include "kernels/Standardization.h"

namespace {

constexpr std::size_t channels = 20000;
constexpr std::size_t rows = 32;  // cycled, so a row is not always hot in cache

struct Spectra {
    std::vector<float> wavelengths;
    std::vector<float> values;
    Spectra() : values(rows * channels) {
        synthetic::SpectrumGenerator generator(channels);
        // The generator's double wavelengths are narrowed to float by assign.
        wavelengths.assign(generator.wavelengths().begin(), generator.wavelengths().end());
        for (std::size_t r = 0; r < rows; ++r)
            generator.next(values.data() + r * channels);
    }
    const float* row(std::size_t r) const { return values.data() + (r % rows) * channels; }
};

const Spectra& spectra() {
    static const Spectra data;
    return data;
}

template <class Kernel>
void runRows(benchmark::State& state, Kernel kernel, std::size_t outputs = channels) {
    const Spectra& data = spectra();
    std::vector<float> out(outputs);
    std::size_t r = 0;
    for (auto _ : state) {
        kernel(data.row(r++), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * channels * sizeof(float));
}

void BM_CopyRow(benchmark::State& state) {
    runRows(state,
            [](const float* in, float* out) { std::memcpy(out, in, channels * sizeof(float)); });
}
BENCHMARK(BM_CopyRow);

void BM_StandardNormalVariate(benchmark::State& state) {
    runRows(state,
            [](const float* in, float* out) { kernels::standardNormalVariate(in, out, channels); });
}
BENCHMARK(BM_StandardNormalVariate);

void BM_TotalEmissivity(benchmark::State& state) {
    runRows(state, [](const float* in, float* out) { kernels::divideByTotal(in, out, channels); });
}
BENCHMARK(BM_TotalEmissivity);

void BM_MetadataValue(benchmark::State& state) {
    runRows(state,
            [](const float* in, float* out) { kernels::divideByValue(in, out, channels, 1.5); });
}
BENCHMARK(BM_MetadataValue);

// A peak and a background interval of `width` samples each.
void BM_PeakIntensity(benchmark::State& state) {
    const std::size_t width = std::size_t(state.range(0));
    // Interval bounds are inclusive: width 30 covers 5000 to 5029 and 9000 to 9029, while width
    // 3000 reaches 7999 and 11999, all inside 20000 channels.
    const kernels::SampleInterval peak{5000, 5000 + width - 1};
    const kernels::SampleInterval background{9000, 9000 + width - 1};
    const float* wavelengths = spectra().wavelengths.data();
    runRows(state, [&](const float* in, float* out) {
        kernels::divideByPeakIntensity(in, out, channels, wavelengths, peak, background);
    });
}
BENCHMARK(BM_PeakIntensity)->ArgName("width")->Arg(30)->Arg(3000);

// `count` intervals of 100 samples spread over the spectrum.
void BM_SelectIntervals(benchmark::State& state) {
    const std::size_t count = std::size_t(state.range(0));
    std::vector<kernels::SampleInterval> intervals;
    // Starts are channels/count apart, and each interval is 100 samples wide. Two intervals start
    // at 0 and 10000, while 100 intervals start every 200 samples and select half the row.
    for (std::size_t i = 0; i < count; ++i)
        intervals.push_back({i * (channels / count), i * (channels / count) + 99});
    runRows(
        state, [&](const float* in, float* out) { kernels::selectIntervals(in, out, intervals); },
        kernels::selectedCount(intervals));
}
BENCHMARK(BM_SelectIntervals)->ArgName("intervals")->Arg(2)->Arg(100);

}  // namespace

// BENCHMARK_MAIN supplies main, which parses flags such as --benchmark_filter.
BENCHMARK_MAIN();
