// The plasma nodes (Boltzmann plot, Electron density, Calibration-free composition) on a
// synthetic peak table: 2000 spectra x 200 lines of the NIST list (Fe, Ti, Si, Al, Ca, Mg,
// Na, K and H-alpha) with LTE areas at a temperature that varies per spectrum and 5 %
// noise. Each node runs into an empty cache; prints each one's wall and CPU time.
//   bench_plasma WORK_DIR [--rows 2000] [--lines 200]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <cmath>
#include <cstdio>
#include <random>
#include <sys/resource.h>

#include "analysis/BoltzmannPlotNode.h"
#include "analysis/CalibrationFreeNode.h"
#include "analysis/ElectronDensityNode.h"
#include "core/DIContainer.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "database/Database.h"
#include "database/Elements.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

template <class NodeClass>
Matrix run(NodeClass& node, const Matrix& input, MatrixCache& cache) {
    DIContainer container;
    container.registerService(&cache);
    node.setDependencyInjector(&container);
    QEventLoop loop;
    Matrix result;
    QObject::connect(&node, &NodeClass::output, &loop, [&](Matrix out) {
        result = out;
        loop.quit();
    });
    QObject::connect(&node, &libsgraph::Node::error, &loop, [&](QString text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        loop.quit();
    });
    node.computationStarted();
    node.input(input);
    loop.exec();
    QThreadPool::globalInstance()->waitForDone();
    return result;
}

Matrix peakTable(const QString& path, int rows, int perSpectrum) {
    const kernels::LineCatalogue catalogue = Database::chosen("NIST").catalogue();
    std::vector<std::size_t> pool;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const kernels::CatalogueLine& l = catalogue.line(i);
        const bool wanted = l.element == 26 || l.element == 22 || l.element == 14 ||
                            l.element == 13 || l.element == 20 || l.element == 12 ||
                            l.element == 11 || l.element == 19;
        if (wanted && l.ionization <= 2 && l.wavelength > 240 && l.wavelength < 900 && l.aki > 0 &&
            l.gk > 0 && l.ek > 0 && l.ek < 8)
            pool.push_back(i);
    }
    Matrix out = DataFile::open(path, DataFile::Update);
    out->setWavelengths(0);
    for (const char* column :
         {"spectrum", "centre", "fwhm", "area", "saturated", "overlap", "element", "ion", "line"})
        out->table()->addColumn(column);
    out->growSparse(quint64(rows) * quint64(perSpectrum));
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 0.05);
    int k = 0;
    for (int s = 0; s < rows; ++s) {
        const double kT = 0.8 + 0.4 * double(s % 10) / 10.0;
        std::shuffle(pool.begin(), pool.end(), random);
        for (int j = 0; j < perSpectrum; ++j, ++k) {
            const bool hydrogen = j == 0;
            const kernels::CatalogueLine& l = catalogue.line(pool[std::size_t(j)]);
            const double wavelength = hydrogen ? 656.279 : l.wavelength;
            out->cell(k, "spectrum") = s + 1;
            out->cell(k, "centre") = wavelength;
            out->cell(k, "fwhm") = hydrogen ? 0.6 : 0.1;
            out->cell(k, "area") = hydrogen ? 100.0
                                            : l.gk * l.aki / l.wavelength * std::exp(-l.ek / kT) *
                                                  (1.0 + noise(random));
            out->cell(k, "saturated") = false;
            out->cell(k, "overlap") = false;
            out->cell(k, "element") =
                hydrogen ? QStringLiteral("H") : ElementTable::byNumber(l.element).symbol;
            out->cell(k, "ion") = hydrogen || l.ionization == 1 ? "I" : "II";
            out->cell(k, "line") = wavelength;
        }
    }
    out->flush(true);
    return out;
}

template <class NodeClass>
bool timed(const char* name, NodeClass& node, const Matrix& table, const QString& folder,
           double& total) {
    QDir(folder).removeRecursively();
    MatrixCache cache;
    cache.setDirectory(folder);
    QElapsedTimer timer;
    const double cpuStart = cpuSeconds();
    timer.start();
    Matrix out = run(node, table, cache);
    if (out.isNull())
        return false;
    const quint64 samples = out->samples();
    out.reset();
    const double wall = double(timer.nsecsElapsed()) * 1e-9;
    total += wall;
    std::printf("%-30s %8.2f s wall %8.2f s CPU  %llu output rows\n", name, wall,
                cpuSeconds() - cpuStart, samples);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith("--")) {
        std::fprintf(stderr, "usage: bench_plasma WORK_DIR [--rows N] [--lines N]\n");
        return 2;
    }
    const QString work = QDir(args[0]).absolutePath();
    int rows = 2000, lines = 200;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rows")
            rows = args[i + 1].toInt();
        else if (args[i] == "--lines")
            lines = args[i + 1].toInt();
    }
    QDir().mkpath(work);
    // The line databases are found at "../nist.sqlite" from the working directory.
    const QString share = QStringLiteral(SGRAPH_BUILD_DIR) + "/share/sgraph/work";
    QDir().mkpath(share);
    QDir::setCurrent(share);
    const Matrix table = peakTable(work + "/peaks.qvi", rows, lines);
    std::printf("peak table: %d spectra x %d lines\n", rows, lines);
    double total = 0.0;
    BoltzmannPlotNode boltzmann;
    boltzmann.valueChanged("db", "NIST");
    boltzmann.valueChanged("elements", "");
    ElectronDensityNode density;
    CalibrationFreeNode composition;
    composition.valueChanged("db", "NIST");
    composition.valueChanged("elements", "");
    if (!timed("Boltzmann plot", boltzmann, table, work + "/boltzmann", total) ||
        !timed("Electron density", density, table, work + "/density", total) ||
        !timed("Calibration-free composition", composition, table, work + "/composition", total))
        return 1;
    std::printf("%-30s %8.2f s wall (goal: under 10 s)\n", "the three nodes", total);
    return 0;
}
