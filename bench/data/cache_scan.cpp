// Start-up cost of the dataset cache: rebuilding the index from a folder of 1000
// cached datasets of 1000 spectra each, and lookups in an index of that size.
//   bench_cache_scan [--cache-dir DIR]   (DIR is filled once and reused)
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "data/DataFile.h"
#include "data/MatrixCache.h"

namespace {

QString cacheFolder;
Matrix input;

void fill(const QString& folder) {
    QDir().mkpath(folder);
    if (QDir(folder).entryList({"*.qvi"}, QDir::Files).size() >= 1000)
        return;
    input = DataFile::open(folder + "/../input.qvi", DataFile::Update);
    input->setWavelengths(8);
    input->setSamples(1000);
    input->flush(true);
    MatrixCache cache;
    cache.setDirectory(folder);
    for (int i = 0; i < 1000; ++i) {
        cache.get(input, QVariantMap{{"node", "Bench"}, {"index", i}}, [](Matrix out) {
            out->setWavelengths(8);
            out->setSamples(1000);
            for (int r = 0; r < 1000; ++r)
                out->cell(r, "file") = QString("spectrum%1").arg(r);
        });
    }
}

void BM_ScanDirectory(benchmark::State& state) {
    for (auto _ : state) {
        MatrixCache cache;
        cache.setDirectory(cacheFolder);
        benchmark::DoNotOptimize(cache.entryCount());
        if (cache.entryCount() != 1000)
            state.SkipWithError("index incomplete");
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ScanDirectory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LookupHit(benchmark::State& state) {
    MatrixCache cache;
    cache.setDirectory(cacheFolder);
    if (input.isNull())
        input = DataFile::open(cacheFolder + "/../input.qvi", DataFile::Read);
    int i = 0;
    for (auto _ : state) {
        Matrix hit =
            cache.get(input, QVariantMap{{"node", "Bench"}, {"index", i++ % 1000}}, [](Matrix) {});
        benchmark::DoNotOptimize(hit.data());
    }
}
BENCHMARK(BM_LookupHit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    cacheFolder = temporary.path() + "/cache";
    for (int i = 1; i + 1 < argc; ++i)
        if (QString(argv[i]) == "--cache-dir")
            cacheFolder = QString(argv[i + 1]) + "/cache";
    fill(cacheFolder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
