// Emission-line kernels: nearest lines and peak identification in an in-memory line table
// of NIST's size (32,000 lines over 200 to 1000 nm), per peak.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kernels/ElementIdentification.h"
#include "kernels/LineIdentification.h"

namespace {

// The catalogue is built once from the fixed seed 3, so every run sees the same 32,000 uniform
// wavelengths. The other fields cycle with i rather than being random.
const kernels::LineCatalogue& catalogue() {
    static const kernels::LineCatalogue lines = [] {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> wavelength(200.0, 1000.0);
        std::vector<kernels::CatalogueLine> list;
        for (int i = 0; i < 32000; ++i)
            list.push_back({wavelength(random), i, 1 + i % 75, 1 + i % 2, double(1 + i % 9),
                            1e6 * double(1 + i % 97), 2.0 + double(i % 50) / 10.0, 0.0});
        return kernels::LineCatalogue(std::move(list));
    }();
    return lines;
}

void nearestLines(benchmark::State& state) {
    // The argument is in picometres and is converted to nm; 100 becomes 0.1 and 1000 becomes 1.0.
    const double radius = double(state.range(0)) / 1000.0;
    std::vector<std::size_t> found;
    double centre = 200.0;
    for (auto _ : state) {
        catalogue().nearest(centre, radius, found);
        benchmark::DoNotOptimize(found.data());
        // The centre steps by 7.3 nm and wraps back to 200 once it passes 990, so the queries
        // sweep the table instead of hitting one spot.
        centre = centre > 990.0 ? 200.0 : centre + 7.3;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(nearestLines)->Arg(100)->Arg(1000);  // radius in pm: 0.1 and 1 nm

void identifyPeaks(benchmark::State& state) {
    const double radius = double(state.range(0)) / 1000.0;
    // All 120 flags are true, and the callback returns 400 for any argument, so no entry is
    // filtered out by either.
    std::vector<bool> selected(120, true);
    kernels::PeakIdentifier identifier(catalogue(), selected, radius,
                                       [](int) { return std::int64_t(400); });
    kernels::PeakIdentity identity;
    double centre = 200.0;
    int peak = 0;
    for (auto _ : state) {
        // startSpectrum runs on calls 0, 100, 200 and so on, so each group of 100 identify calls
        // shares one spectrum's state.
        if (peak++ % 100 == 0)
            identifier.startSpectrum();  // 100 peaks per spectrum
        identifier.identify(centre, identity);
        benchmark::DoNotOptimize(identity.elements.data());
        centre = centre > 990.0 ? 200.0 : centre + 7.3;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(identifyPeaks)->Arg(100)->Arg(1000);

// 200,000 peaks per iteration: 2,000 spectra of 100 peaks over 240 to 850 nm, half of
// them on lines (with an offset of 0.1 nm), half anywhere.
void identifyElements(benchmark::State& state) {
    kernels::ElementIdentifier identifier(catalogue(), kernels::IdentificationSettings{});
    std::mt19937 random(5);
    std::uniform_real_distribution<double> anywhere(240.0, 850.0), height(0.01, 1.0);
    // Even i take a catalogue line chosen uniformly, shifted by 0.1 nm; odd i take any wavelength
    // in the range.
    std::uniform_int_distribution<std::size_t> line(0, catalogue().size() - 1);
    std::vector<std::vector<kernels::ObservedPeak>> spectra(2000);
    for (auto& peaks : spectra)
        for (int i = 0; i < 100; ++i)
            peaks.push_back(
                {i % 2 ? anywhere(random) : catalogue().line(line(random)).wavelength + 0.1,
                 height(random)});
    for (auto _ : state) {
        for (const auto& peaks : spectra) {
            // The range passed is the same 240 to 850 nm the random peaks were drawn from.
            auto scores = identifier.identify(peaks.data(), peaks.size(), 240.0, 850.0);
            benchmark::DoNotOptimize(scores.data());
        }
    }
    // Each iteration identifies 2000 spectra × 100 peaks = 200,000 peaks.
    state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(identifyElements)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
