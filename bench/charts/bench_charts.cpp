// Line-plot redraws of 2000 LIBS spectra x 20000 channels with 200 labelled peaks (the
// Figure node's label layer, laid out again whenever the axes move) rendered to an offscreen
// image (the raster path the screen uses): a frame after a pan and a frame after a zoom
// (which rebuilds every line's column cache). Also writes the SVG export of the same chart
// and reports its size; the run fails when the SVG reaches 5 MB.
//   SGRAPH_BENCH_SPECTRA / SGRAPH_BENCH_CHANNELS / SGRAPH_BENCH_LABELS change the size;
//   SGRAPH_BENCH_KEEP=DIR keeps the SVG and a PNG of the chart there.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "SyntheticSpectra.h"
#include "charts/Axis.h"
#include "charts/ChartXY.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotLine.h"
#include "charts/PlotPeakLabels.h"

namespace {

int environmentInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

struct Fixture {
    std::unique_ptr<Charts::PaintingSurfaceContainer> window;
    QImage image;
    Charts::PlotPeakLabels* labels = nullptr;
    int spectra = 0, channels = 0;

    Fixture() {
        spectra = environmentInt("SGRAPH_BENCH_SPECTRA", 2000);
        channels = environmentInt("SGRAPH_BENCH_CHANNELS", 20000);
        window = std::make_unique<Charts::PaintingSurfaceContainer>();
        window->resize(1000, 700);
        synthetic::SpectrumGenerator generator{std::size_t(channels)};
        const QVector<double> x(generator.wavelengths().begin(), generator.wavelengths().end());
        QVector<float> y(channels);
        QVector<double> envelope(channels, -1e300);
        for (int s = 0; s < spectra; ++s) {
            generator.next(y.data());
            for (int j = 0; j < channels; ++j)
                envelope[j] = std::max(envelope[j], double(y[j]));
            auto* line = new Charts::PlotLine;
            line->setColor(QColor::fromHsv((s * 24) % 360, 255, 200));
            line->setData(x, y);  // x shared by all lines
            window->chart()->addPlot(line);
        }
        // 200 labelled peaks: the highest point of the envelope in each of 200 equal stretches
        // of the axis (as many lines as an identification of a LIBS spectrum names).
        std::vector<std::pair<double, int>> maxima;
        const int wanted = environmentInt("SGRAPH_BENCH_LABELS", 200);
        for (int k = 0; k < wanted; ++k) {
            const int from = int(std::int64_t(channels) * k / wanted);
            const int to = int(std::int64_t(channels) * (k + 1) / wanted);
            int best = from;
            for (int j = from; j < to; ++j)
                if (envelope[j] > envelope[best])
                    best = j;
            if (to > from)
                maxima.push_back({envelope[best], best});
        }
        labels = new Charts::PlotPeakLabels;
        labels->setEnvelope(x, envelope);
        const char* names[] = {"Fe II", "Cr I", "Ni I", "Mn II", "Ti II", "Ca II", "Al I", "Si I"};
        for (std::size_t k = 0; k < maxima.size(); ++k)
            labels->addLabel({x[maxima[k].second], maxima[k].first, names[k % 8], maxima[k].first});
        window->chart()->addPlot(labels);
        window->view()->fitChart();
        autoscale();
        image = QImage(window->view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        render();
    }
    // Autoscale with room above the curves for the labels, as the Figure node leaves.
    void autoscale() {
        window->chart()->autoscale();
        Charts::Axis* y = window->chart()->axis(Charts::Axis::LEFT);
        y->setRange(y->min(), y->max() + 0.3 * (y->max() - y->min()));
    }
    void render() {
        image.fill(Qt::white);
        QPainter painter(&image);
        window->view()->scene()->render(&painter);
    }
};

// Made on first use, destroyed before the application object (widgets need it).
std::unique_ptr<Fixture>& fixtureHolder() {
    static std::unique_ptr<Fixture> f;
    return f;
}
Fixture& fixture() {
    if (!fixtureHolder())
        fixtureHolder() = std::make_unique<Fixture>();
    return *fixtureHolder();
}

void BM_PanFrame(benchmark::State& state) {
    Fixture& f = fixture();
    f.autoscale();
    f.render();
    int k = 0;
    for (auto _ : state) {
        f.window->chart()->translate(QPointF((k++ % 2) ? -7 : 7, 3));
        f.render();
    }
    state.counters["spectra"] = f.spectra;
    state.counters["channels"] = f.channels;
}
BENCHMARK(BM_PanFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ZoomFrame(benchmark::State& state) {
    Fixture& f = fixture();
    f.autoscale();
    const QPointF centre(f.image.width() / 2.0, f.image.height() / 2.0);
    int k = 0;
    for (auto _ : state) {
        // In and out about the centre: every frame has a new scale and rebuilds the caches.
        f.window->chart()->zoom((k++ % 2) ? 1.0 / 0.9 : 0.9, centre);
        f.render();
    }
}
BENCHMARK(BM_ZoomFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SvgExport(benchmark::State& state) {
    Fixture& f = fixture();
    f.autoscale();
    QTemporaryDir dir;
    const QString keep = qEnvironmentVariable("SGRAPH_BENCH_KEEP");
    const QString path = (keep.isEmpty() ? dir.path() : keep) + "/lines.svg";
    if (!keep.isEmpty() && !qEnvironmentVariableIsSet("NOPNG"))
        f.window->exportToFile(keep + "/lines.png");
    for (auto _ : state) {
        const QString error = f.window->exportToFile(path);
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    const double megabytes = QFileInfo(path).size() / 1e6;
    state.counters["labels_placed"] = f.labels->placedCount();
    state.counters["svg_MB"] = megabytes;
    std::printf("SVG export: %.2f MB\n", megabytes);
    if (megabytes >= 5.0)
        state.SkipWithError("SVG export of the line plot is 5 MB or more");
}
BENCHMARK(BM_SvgExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixtureHolder().reset();
    return 0;
}
