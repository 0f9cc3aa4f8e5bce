// Cost of the number of metadata columns: a table of 4 rows filled column by column (as a
// formula creating N columns does), and a dataset of N columns written and read back
// (.qvi). Time per column must stay flat as N grows: a lookup of the column list per cell
// made both quadratic (20,000 columns took seconds).
//   bench_metadata_columns [google benchmark options]
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "data/DataFile.h"
#include "data/MetadataTable.h"

namespace {

constexpr int kRows = 4;

void BM_FillColumns(benchmark::State& state) {
    const int columns = int(state.range(0));
    for (auto _ : state) {
        MetadataTable table;
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < kRows; ++r)
                table.cell(r, QStringLiteral("column%1").arg(c)) = r + c;
        benchmark::DoNotOptimize(table.columnCount());
    }
    state.SetItemsProcessed(state.iterations() * columns);
}

void BM_WriteAndReadColumns(benchmark::State& state) {
    const int columns = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.qvi");
    {
        Matrix file = DataFile::open(path, DataFile::Update);
        file->setSamples(kRows);
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < kRows; ++r)
                file->cell(r, QStringLiteral("column%1").arg(c)) = r + c;
        file->flush(true);
    }
    for (auto _ : state) {
        Matrix file = DataFile::open(path, DataFile::Read);
        benchmark::DoNotOptimize(file->table()->columnCount());
        benchmark::DoNotOptimize(file->toJson().size());
    }
    state.SetItemsProcessed(state.iterations() * columns);
}

}  // namespace

BENCHMARK(BM_FillColumns)->RangeMultiplier(4)->Range(1250, 20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAndReadColumns)
    ->RangeMultiplier(4)
    ->Range(1250, 20000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
