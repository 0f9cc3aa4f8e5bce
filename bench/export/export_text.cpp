// Export speed of OutputNode's data file (".asc", transposed, six decimals) on a
// synthetic 2000 x 20000 dataset, against numpy.savetxt(fmt="%f", delimiter="\t") on
// the same numbers, and a check that both wrote the same bytes.
//   bench_export [--rows 2000] [--channels 20000] [--repeat 3] [--dir DIR]
//                [--python /usr/bin/python3] [--no-numpy]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <random>
#include <vector>

#include "data/DataFile.h"
#include "kernels/TextFormat.h"
#include "nodes/OutputNode.h"

namespace {

// LIBS-like rows: a sloped continuum of about a thousand counts, Gaussian noise and
// a few hundred Lorentzian lines up to 60000 counts. Same seed, same data.
Matrix makeSpectra(const QString& path, quint64 rows, quint64 channels) {
    Matrix out = DataFile::open(path, DataFile::Update);
    out->setWavelengths(channels);
    out->setSamples(rows);
    float* axis = out->calibration();
    const double step = channels > 1 ? 700.0 / double(channels - 1) : 0.0;
    for (quint64 c = 0; c < channels; ++c)
        axis[c] = float(200.0 + step * double(c));
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    struct Line {
        quint64 centre;
        double halfWidth, height;
    };
    std::vector<Line> lines(channels / 130);
    for (Line& line : lines)
        line = {quint64(uniform(random) * double(channels)), 1.0 + 2.0 * uniform(random),
                300.0 * std::pow(200.0, uniform(random))};
    std::normal_distribution<double> noise(0.0, 15.0);
    for (quint64 r = 0; r < rows; ++r) {
        float* row = out->mapRow(0, r);
        const double level = 800.0 + 400.0 * uniform(random);
        const double shot = 0.7 + 0.6 * uniform(random);
        for (quint64 c = 0; c < channels; ++c)
            row[c] = float(level + 2.0 * step * double(c) + noise(random));
        for (const Line& line : lines) {
            const quint64 from = line.centre > 60 ? line.centre - 60 : 0;
            const quint64 to = std::min(channels, line.centre + 60);
            for (quint64 c = from; c < to; ++c) {
                const double u = (double(c) - double(line.centre)) / line.halfWidth;
                row[c] += float(line.height * shot / (1.0 + u * u));
            }
        }
        out->unmap(row);
        out->cell(int(r), "shot") = int(r);
    }
    out->flush(true);
    return out;
}

bool sameContent(const QString& a, const QString& b) {
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    if (first.size() != second.size())
        return false;
    while (!first.atEnd())
        if (first.read(1 << 22) != second.read(1 << 22))
            return false;
    return true;
}

// Processor time of this process (user and system), in seconds: steadier than wall
// time on a shared machine.
double cpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User time alone: the formatting, without the kernel's copy into the page cache.
double userSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quint64 rows = 2000, channels = 20000;
    int repeat = 3;
    bool numpy = true;
    QString folder, python = QStringLiteral("/usr/bin/python3");
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--rows" && hasValue)
            rows = args[++i].toULongLong();
        else if (a == "--channels" && hasValue)
            channels = args[++i].toULongLong();
        else if (a == "--repeat" && hasValue)
            repeat = std::max(1, args[++i].toInt());
        else if (a == "--dir" && hasValue)
            folder = args[++i];
        else if (a == "--python" && hasValue)
            python = args[++i];
        else if (a == "--no-numpy")
            numpy = false;
        else {
            std::fprintf(stderr, "unexpected argument %s\n", qPrintable(a));
            return 2;
        }
    }
    QTemporaryDir temporary(folder.isEmpty() ? QDir::tempPath() + "/bench_export-XXXXXX"
                                             : folder + "/bench_export-XXXXXX");
    if (!temporary.isValid()) {
        std::fprintf(stderr, "can not create a temporary folder\n");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    const Matrix dataset = makeSpectra(temporary.filePath("spectra"), rows, channels);
    std::printf("dataset: %llu spectra x %llu wavelengths (%.1f s to generate)\n", rows, channels,
                timer.elapsed() / 1000.0);

    // Formatting alone (no file): the kernel's share of the export.
    {
        const float* axis = dataset->calibration();
        float* spectra = dataset->mapRow(0, 0, rows * channels);
        std::size_t bytes = 0;
        timer.restart();
        const double cpuStart = cpuSeconds();
        textformat::writeTransposed(
            axis, spectra, rows, channels, ".", "\t", "\n",
            [&](const char*, std::size_t size) { bytes += size; }, [](std::size_t) {});
        const double cpu = cpuSeconds() - cpuStart;
        const double seconds = timer.nsecsElapsed() / 1e9;
        dataset->unmap(spectra);
        std::printf("format only: %.3f s wall, %.3f s cpu, %.1f ns/number (cpu), %.0f MB/s\n",
                    seconds, cpu, cpu * 1e9 / double((rows + 1) * channels), bytes / 1e6 / cpu);
    }

    OutputNode node;
    OutputNode::Settings settings;
    settings.dataPath = temporary.filePath("export.asc");
    std::vector<double> times, cpuTimes, userTimes;
    qint64 size = 0;
    for (int run = 0; run < repeat; ++run) {
        // A new file each time, as numpy writes one: overwriting reuses the page cache.
        QFile::remove(settings.dataPath);
        node.computationStarted();
        timer.restart();
        const double cpuStart = cpuSeconds();
        const double userStart = userSeconds();
        try {
            node.exportDataset(dataset, settings);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "export failed: %s\n", e.what());
            return 1;
        }
        userTimes.push_back(userSeconds() - userStart);
        cpuTimes.push_back(cpuSeconds() - cpuStart);
        times.push_back(timer.nsecsElapsed() / 1e9);
        size = QFileInfo(settings.dataPath).size();
        std::printf(
            "OutputNode run %d: %.3f s wall, %.3f s cpu (%.3f user), %.1f MB, %.0f MB/s (wall)\n",
            run + 1, times.back(), cpuTimes.back(), userTimes.back(), size / 1e6,
            size / 1e6 / times.back());
    }
    const double ours = median(times);
    const double oursCpu = median(cpuTimes);
    const double oursUser = median(userTimes);
    std::printf("OutputNode median: %.3f s wall, %.3f s cpu (%.3f user), %.0f MB/s (wall)\n", ours,
                oursCpu, oursUser, size / 1e6 / ours);
    if (!numpy)
        return 0;

    // numpy reads the data file as it lies on disk: row 0 is the calibration, then one
    // row per spectrum; transposed, that is the export's table.
    const char* script =
        "import sys, time, numpy as np\n"
        "path, out, rows, cols = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])\n"
        "a = np.fromfile(path, dtype='<f4', count=(rows + 1) * cols).reshape(rows + 1, cols)\n"
        "import os\n"
        "t, c, u = time.perf_counter(), time.process_time(), os.times().user\n"
        "np.savetxt(out, a.T, fmt='%f', delimiter='\\t')\n"
        "print(time.perf_counter() - t, time.process_time() - c, os.times().user - u)\n";
    const QString numpyOut = temporary.filePath("numpy.asc");
    QProcess process;
    process.start(python, {"-c", QString::fromLatin1(script), dataset->dataFileName(), numpyOut,
                           QString::number(rows), QString::number(channels)});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "numpy run failed: %s\n", process.readAllStandardError().constData());
        return 1;
    }
    const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
    const double theirs = figures.value(0).toDouble();
    const double theirsCpu = figures.value(1).toDouble();
    const double theirsUser = figures.value(2).toDouble();
    std::printf("numpy.savetxt: %.3f s wall, %.3f s cpu (%.3f user), %.0f MB/s (wall)\n", theirs,
                theirsCpu, theirsUser, QFileInfo(numpyOut).size() / 1e6 / theirs);
    const bool same = sameContent(settings.dataPath, numpyOut);
    std::printf("identical output: %s\n", same ? "yes" : "NO");
    std::printf("speed-up over numpy.savetxt: %.1fx (wall), %.1fx (cpu), %.1fx (user)\n",
                theirs / ours, theirsCpu / oursCpu, theirsUser / oursUser);
    return same ? 0 : 1;
}
