// nearest() on the NIST database: the full-scan query (distance computed for every
// line) against the indexed wavelength-range query, at 100,000 random wavelengths
// between 200 and 1000 nm with a 0.1 nm radius, one lookup per call as the
// identify-peaks node does. SGRAPH_BENCH_FULL_SCAN=1 also times all 100,000 scans.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "database/Database.h"

namespace {

constexpr int lookups = 100000;
constexpr double radius = 0.1;

const std::vector<double>& wavelengths() {
    static const std::vector<double> values = [] {
        std::vector<double> result(lookups);
        QRandomGenerator random(42);
        for (double& value : result)
            value = 200.0 + random.generateDouble() * 800.0;
        return result;
    }();
    return values;
}

Database& nist() {
    return Database::instance(QStringLiteral("NIST"));
}

// Seconds that 100,000 lookups take at the measured rate.
benchmark::Counter perHundredThousand(const benchmark::State& state) {
    return benchmark::Counter(double(state.iterations()) / lookups,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One lookup per iteration; "s_per_100k" extrapolates to the 100,000 lookups.
void NearestScan(benchmark::State& state) {
    Database& database = nist();
    size_t i = 0;
    size_t found = 0;
    for (auto _ : state) {
        found += database.nearestByScan(wavelengths()[i++ % lookups], radius).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["s_per_100k"] = perHundredThousand(state);
    state.counters["lines_per_lookup"] = double(found) / double(state.iterations());
}

void NearestIndexed(benchmark::State& state) {
    Database& database = nist();
    size_t i = 0;
    size_t found = 0;
    for (auto _ : state) {
        found += database.nearest(wavelengths()[i++ % lookups], radius).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["s_per_100k"] = perHundredThousand(state);
    state.counters["lines_per_lookup"] = double(found) / double(state.iterations());
}

// All 100,000 lookups in one iteration.
void NearestIndexed100k(benchmark::State& state) {
    Database& database = nist();
    size_t found = 0;
    for (auto _ : state)
        for (double wavelength : wavelengths())
            found += database.nearest(wavelength, radius).size();
    benchmark::DoNotOptimize(found);
    state.counters["lines_per_lookup"] = double(found) / double(lookups * state.iterations());
}

// The same 100,000 lookups in the line table held in memory (Database::catalogue, as the
// identify-peaks node uses it): no SQL statement per lookup. The table is read once,
// outside the timing ("load_s" gives that once-per-run cost).
void NearestCatalogue100k(benchmark::State& state) {
    QElapsedTimer timer;
    timer.start();
    const kernels::LineCatalogue catalogue = nist().catalogue();
    const double load = double(timer.nsecsElapsed()) * 1e-9;
    std::vector<std::size_t> found;
    size_t total = 0;
    for (auto _ : state)
        for (double wavelength : wavelengths()) {
            catalogue.nearest(wavelength, radius, found);
            total += found.size();
        }
    benchmark::DoNotOptimize(total);
    state.counters["load_s"] = load;
    state.counters["lines_per_lookup"] = double(total) / double(lookups * state.iterations());
}

void NearestScan100k(benchmark::State& state) {
    Database& database = nist();
    size_t found = 0;
    for (auto _ : state)
        for (double wavelength : wavelengths())
            found += database.nearestByScan(wavelength, radius).size();
    benchmark::DoNotOptimize(found);
    state.counters["lines_per_lookup"] = double(found) / double(lookups * state.iterations());
}

BENCHMARK(NearestScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(NearestIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(NearestIndexed100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NearestCatalogue100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Works on a copy of the built NIST database in a temporary folder, so that its
// relative name "../nist.sqlite" resolves there and the build's file is never touched.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString source = QStringLiteral(SGRAPH_LINE_DATABASE_DIR "/nist.sqlite");
    if (!root.isValid() || !QFile::copy(source, root.filePath(QStringLiteral("nist.sqlite"))) ||
        !QDir(root.path()).mkdir(QStringLiteral("work"))) {
        std::fprintf(stderr, "can not copy %s\n", qPrintable(source));
        return 1;
    }
    QFile(root.filePath(QStringLiteral("nist.sqlite")))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root.filePath(QStringLiteral("work")));
    nist();
    // The scan form takes minutes for all 100,000 lookups; NearestScan extrapolates it
    // from a few hundred unless the full run is asked for.
    if (qEnvironmentVariableIntValue("SGRAPH_BENCH_FULL_SCAN"))
        benchmark::RegisterBenchmark("NearestScan100k", NearestScan100k)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir::setCurrent(previous);
    return 0;
}
