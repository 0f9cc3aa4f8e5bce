// Cost of reading and writing a dataset spectrum by spectrum through mapRow/unmap
// (mapped windows shared by many rows) against one mmap/munmap per spectrum, on a
// 2000 x 20000 dataset (160 MB).
#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "data/DataFile.h"

namespace {

constexpr quint64 kRows = 2000, kWidth = 20000;
QTemporaryDir* folder = nullptr;

Matrix source() {
    static Matrix dataset = [] {
        Matrix m = DataFile::open(folder->path() + "/source.qvi", DataFile::Update);
        m->setWavelengths(kWidth);
        m->setSamples(kRows);
        for (quint64 r = 0; r < kRows; ++r) {
            float* row = m->mapRow(0, r);
            for (quint64 c = 0; c < kWidth; ++c)
                row[c] = float(r + c);
            m->unmap(row);
        }
        m->flush(true);
        return m;
    }();
    return dataset;
}

void BM_ReadRowsMapRow(benchmark::State& state) {
    Matrix m = source();
    for (auto _ : state) {
        double sum = 0;
        for (quint64 r = 0; r < kRows; ++r) {
            float* row = m->mapRow(0, r);
            sum += row[0] + row[kWidth - 1];
            m->unmap(row);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadRowsMapRow)->Unit(benchmark::kMillisecond);

// One mapping per spectrum, as a straightforward implementation would do.
void BM_ReadRowsMmapPerRow(benchmark::State& state) {
    Matrix m = source();
    const int fd = ::open(m->dataFileName().toLocal8Bit().constData(), O_RDONLY);
    const long page = sysconf(_SC_PAGESIZE);
    for (auto _ : state) {
        double sum = 0;
        for (quint64 r = 0; r < kRows; ++r) {
            const off_t offset = off_t((r + 1) * kWidth * 4);
            const off_t aligned = offset / page * page;
            const size_t length = size_t(offset - aligned) + kWidth * 4;
            void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, aligned);
            const float* row =
                reinterpret_cast<const float*>(static_cast<char*>(base) + (offset - aligned));
            sum += row[0] + row[kWidth - 1];
            munmap(base, length);
        }
        benchmark::DoNotOptimize(sum);
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadRowsMmapPerRow)->Unit(benchmark::kMillisecond);

void BM_CopyRowsMapRow(benchmark::State& state) {
    Matrix from = source();
    for (auto _ : state) {
        Matrix to = DataFile::open(folder->path() + "/copy.qvi", DataFile::Update);
        to->setWavelengths(kWidth);
        to->setSamples(kRows);
        for (quint64 r = 0; r < kRows; ++r) {
            float* in = from->mapRow(0, r);
            float* out = to->mapRow(0, r);
            std::memcpy(out, in, kWidth * 4);
            from->unmap(in);
            to->unmap(out);
        }
        state.PauseTiming();
        DataFile::remove(to);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kRows * kWidth * 4);
}
BENCHMARK(BM_CopyRowsMapRow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    folder = &dir;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
