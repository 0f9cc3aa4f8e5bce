// Emission-line kernels: nearest lines and peak identification in an in-memory line table
// of NIST's size (32,000 lines over 200 to 1000 nm), per peak.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kernels/LineIdentification.h"

namespace {

const kernels::LineCatalogue& catalogue() {
    static const kernels::LineCatalogue lines = [] {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> wavelength(200.0, 1000.0);
        std::vector<kernels::CatalogueLine> list;
        for (int i = 0; i < 32000; ++i)
            list.push_back({wavelength(random), i, 1 + i % 75, 1 + i % 2});
        return kernels::LineCatalogue(std::move(list));
    }();
    return lines;
}

void nearestLines(benchmark::State& state) {
    const double radius = double(state.range(0)) / 1000.0;
    std::vector<std::size_t> found;
    double centre = 200.0;
    for (auto _ : state) {
        catalogue().nearest(centre, radius, found);
        benchmark::DoNotOptimize(found.data());
        centre = centre > 990.0 ? 200.0 : centre + 7.3;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(nearestLines)->Arg(100)->Arg(1000);  // radius in pm: 0.1 and 1 nm

void identifyPeaks(benchmark::State& state) {
    const double radius = double(state.range(0)) / 1000.0;
    std::vector<bool> selected(120, true);
    kernels::PeakIdentifier identifier(catalogue(), selected, radius,
                                       [](int) { return std::int64_t(400); });
    kernels::PeakIdentity identity;
    double centre = 200.0;
    int peak = 0;
    for (auto _ : state) {
        if (peak++ % 100 == 0)
            identifier.startSpectrum();  // 100 peaks per spectrum
        identifier.identify(centre, identity);
        benchmark::DoNotOptimize(identity.elements.data());
        centre = centre > 990.0 ? 200.0 : centre + 7.3;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(identifyPeaks)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
