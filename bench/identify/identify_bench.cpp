// The identify-peaks run of a 2000 x 20000 LIBS dataset: synthetic spectra (bench/spectral),
// their peak spectra (moving-average peak search), then IdentifyPeaks with a fresh cache.
// Prints the run's wall and CPU time and the output's disk use against its dense size.
//   bench_identify WORK_DIR [--rows 2000] [--channels 20000] [--db NIST] [--range 1.0]
//                  [--elements ";Fe;Cr"] [--threshold 300]
// The spectra and peak spectra are kept in WORK_DIR (cache "prepared") and reused; the
// identification always runs into an empty cache folder ("identify").
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThreadPool>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

#include "SyntheticSpectra.h"
#include "core/DIContainer.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "nodes/IdentifyPeaks.h"
#include "nodes/PeakSearchNode.h"

namespace {

// Sums the user and system CPU time of the whole process, so work done on pool threads is counted
// too; for example, 3.2 s of user time and 0.8 s of system time read as 4.0.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Returns the bytes the file really occupies on disk, because st_blocks counts 512-byte units
// whatever the file system's block size is; a sparse file can therefore report less than its
// length. Returns -1 when stat fails.
qint64 allocated(const QString& path) {
    struct stat info {};
    return stat(path.toLocal8Bit().constData(), &info) == 0 ? qint64(info.st_blocks) * 512 : -1;
}

// Reuses the file at path only when both its sample count and its channel count match the request.
// Otherwise the file is rewritten in place through Update mode.
Matrix generate(const QString& path, quint64 rows, quint64 channels) {
    if (QFileInfo::exists(path)) {
        Matrix existing = DataFile::open(path, DataFile::Read);
        if (existing->samples() == rows && existing->wavelengths() == channels)
            return existing;
    }
    {
        // The inner scope ends this handle's life before the file is opened again read-only at the
        // end, so the flushed data is what gets read back.
        Matrix out = DataFile::open(path, DataFile::Update);
        out->setWavelengths(channels);
        out->setSamples(rows);
        synthetic::SpectrumGenerator generator(channels);
        // The calibration row holds one wavelength per channel, narrowed from the generator's
        // doubles to float.
        float* calibration = out->calibration();
        for (quint64 c = 0; c < channels; ++c)
            calibration[c] = float(generator.wavelengths()[c]);
        for (quint64 r = 0; r < rows; ++r) {
            // Each row is mapped, filled by the generator and unmapped before the next row, so
            // only one row is mapped at a time.
            float* row = out->mapRow(0, r);
            generator.next(row);
            out->unmap(row);
            out->cell(int(r), "shot") = int(r);
            // The file name is zero-padded to five decimal digits; row 42 gives
            // synthetic_00042.txt.
            out->cell(int(r), "file") = QString("synthetic_%1.txt").arg(r, 5, 10, QChar('0'));
        }
        out->flush(true);
    }
    // Both paths return a Read handle, so a reused file and a fresh one behave alike from here on.
    return DataFile::open(path, DataFile::Read);
}

// Runs `node` on `input` with the cache in `folder` until its output or error arrives.
template <class NodeClass>
Matrix run(NodeClass& node, const Matrix& input, MatrixCache& cache) {
    // The node reaches the cache only through this container, so the cache passed in decides where
    // this run writes.
    DIContainer container;
    container.registerService(&cache);
    node.setDependencyInjector(&container);
    QEventLoop loop;
    Matrix result;
    // The loop is quit by whichever of output and error comes first. After an error, result stays
    // null, and main treats that as failure.
    QObject::connect(&node, &NodeClass::output, &loop, [&](Matrix out) {
        result = out;
        loop.quit();
    });
    QObject::connect(&node, &libsgraph::Node::error, &loop, [&](QString text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        loop.quit();
    });
    // computationStarted is called before input is handed over, the same order the other benches
    // use before compute.
    node.computationStarted();
    node.input(input);
    loop.exec();
    // Waiting for the global pool lets work still queued on pool threads finish before the result
    // is used or the clock is read.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The working folder must come first; a missing folder or an option in its place prints the
    // usage and exits with 2.
    if (args.isEmpty() || args[0].startsWith("--")) {
        std::fprintf(stderr,
                     "usage: bench_identify WORK_DIR [--rows N] [--channels N] [--db NAME] "
                     "[--range NM] [--elements TEXT] [--threshold COUNTS]\n");
        return 2;
    }
    const QString work = QDir(args[0]).absolutePath();
    quint64 rows = 2000, channels = 20000;
    QString db = "NIST", elements;
    double range = 1.0, threshold = 300.0;
    // Options are read as name/value pairs. An unknown name is skipped together with its value,
    // and a trailing name with no value is ignored. A number that fails to parse becomes 0.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rows")
            rows = args[i + 1].toULongLong();
        else if (args[i] == "--channels")
            channels = args[i + 1].toULongLong();
        else if (args[i] == "--db")
            db = args[i + 1];
        else if (args[i] == "--range")
            range = args[i + 1].toDouble();
        else if (args[i] == "--elements")
            elements = args[i + 1];
        else if (args[i] == "--threshold")
            threshold = args[i + 1].toDouble();
    }
    QDir().mkpath(work);
    const Matrix spectra = generate(work + "/synthetic.qvi", rows, channels);

    MatrixCache prepared;
    prepared.setDirectory(work + "/prepared");
    PeakSearchNode search;
    search.valueChanged("op", "Moving average");
    search.valueChanged("threshold", threshold);
    search.valueChanged("window", 10);
    const Matrix peaks = run(search, spectra, prepared);
    if (peaks.isNull())
        return 1;

    // The line databases are found at "../nist.sqlite" from the working directory.
    const QString share = QStringLiteral(SGRAPH_BUILD_DIR) + "/share/sgraph/work";
    QDir().mkpath(share);
    // The current directory has to change before IdentifyPeaks runs, so that the relative database
    // path resolves from share/sgraph/work.
    QDir::setCurrent(share);
    // removeRecursively also succeeds when the folder does not exist, so a first run needs no
    // check.
    QDir(work + "/identify").removeRecursively();
    MatrixCache cache;
    cache.setDirectory(work + "/identify");
    IdentifyPeaks identify;
    identify.valueChanged("db", db);
    identify.valueChanged("range", range);
    // wl is set only when --elements is given; otherwise the node keeps its own default.
    if (!elements.isEmpty())
        identify.valueChanged("wl", elements);
    QElapsedTimer timer;
    // Both clocks start just before the run and are read only after out is reset, so closing the
    // output is counted in the wall and CPU times.
    const double cpuStart = cpuSeconds();
    timer.start();
    Matrix out = run(identify, peaks, cache);
    if (out.isNull())
        return 1;
    // The sample count and file names are taken before the reset, because the matrix is released
    // after it.
    const quint64 samples = out->samples();
    const QString data = out->dataFileName();
    const QString meta = out->metaFileName();
    out.reset();  // closed, as the last consumer would
    const double wall = double(timer.nsecsElapsed()) * 1e-9;
    const double cpu = cpuSeconds() - cpuStart;

    // The dense size is one row more than the output samples, by the input channels, at 4 bytes
    // each. For example, 60,000 samples and 20,000 channels give 60,001 × 20,000 × 4 ≈ 4800 MB.
    const double dense = double(samples + 1) * double(channels) * 4.0;
    const qint64 dataBytes = allocated(data);
    const qint64 metaBytes = allocated(meta);
    // Peaks per spectrum are output samples over input rows; 60,000 outputs from 2000 rows print
    // 30.0.
    std::printf("input: %llu spectra x %llu channels, %.1f peaks per spectrum\n", rows, channels,
                double(samples) / double(rows));
    std::printf("identify (%s, range %g nm): %.2f s wall, %.2f s CPU\n", qPrintable(db), range,
                wall, cpu);
    std::printf(
        "output: %llu spectra; dense size %.0f MB; on disk: data %.1f MB + metadata "
        "%.1f MB = %.2f %% of dense\n",
        samples, dense / 1e6, double(dataBytes) / 1e6, double(metaBytes) / 1e6,
        100.0 * double(dataBytes + metaBytes) / dense);
    std::printf("files: %s %s\n", qPrintable(data), qPrintable(meta));
    return 0;
}
