// The metadata formula node on 100,000 spectra (metadata only: one sample each, the
// columns file, column, Fe and Cu), one line of formula:
//   spectra.ratio = spectra.Fe / spectra.Cu
// "Node" times the node's whole computation (copy of the dataset, the formula over every
// spectrum, write-back) and the flush of the result; "Formula" the formula alone on a
// dataset already copied. The goal is under 2 s for the node.
#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "data/DataFile.h"
#include "nodes/MathMetadata.h"

namespace {

constexpr int spectra = 100000;
const QString formula = QStringLiteral("spectra.ratio = spectra.Fe / spectra.Cu");
QTemporaryDir* folder = nullptr;
Matrix input;

void makeInput() {
    input = DataFile::open(folder->path() + "/input.qvi", DataFile::Update);
    input->setWavelengths(1);
    input->setSamples(spectra);
    input->calibration()[0] = 404.58f;
    for (int r = 0; r < spectra; ++r) {
        input->cell(r, "file") = QString("basalt_%1.txt").arg(r / 50);
        input->cell(r, "column") = qlonglong(r % 50 + 1);
        input->cell(r, "Fe") = 1000.0 + 0.5 * r;
        input->cell(r, "Cu") = 200.0 + (r % 17);
    }
    input->flush(true);
}

void BM_Node(benchmark::State& state) {
    MathMetadata node;
    int run = 0;
    for (auto _ : state) {
        Matrix out =
            DataFile::open(folder->path() + QString("/node%1.qvi").arg(run++), DataFile::Update);
        node.computationStarted();
        node.compute(formula, input, out);
        out->flush(true);
        state.PauseTiming();
        DataFile::remove(out);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * spectra);
}

void BM_Formula(benchmark::State& state) {
    MathMetadata node;
    Matrix copy = DataFile::open(folder->path() + "/copy.qvi", DataFile::Update);
    node.computationStarted();
    node.compute(QString(), input, copy);
    for (auto _ : state) {
        node.computationStarted();
        node.runFormula(formula, copy);
    }
    state.SetItemsProcessed(state.iterations() * spectra);
}

BENCHMARK(BM_Node)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Formula)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    folder = &dir;
    makeInput();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    input = Matrix();
    return 0;
}
