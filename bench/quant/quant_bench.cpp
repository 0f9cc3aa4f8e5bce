// Times the PCA and PLS kernels on a matrix of 32-bit floats stored row after row in a
// file (the rows read block by block with pread, as a dataset's rows are, so the resident
// memory is the kernels' own), and writes their results for the comparison script.
//   bench_quant pca FILE ROWS COLUMNS COMPONENTS THREADS OUT [POWER_ITERATIONS]
//       OUT: explained variances (k doubles), then the scores (rows x k doubles)
//   bench_quant pls FILE ROWS COLUMNS YFILE TARGETS COMPONENTS SCALE OUT [THREADS]
//       YFILE: rows x targets doubles; OUT: the predictions on the rows (rows x targets)
// Prints "seconds S" (the kernel alone, after the file was opened) and "rss_mb M" (peak);
// PCA also "pass_gb_per_s R", the data read and multiplied per second over all passes.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/Pca.h"
#include "kernels/Pls.h"

namespace {

void readAt(int fd, void* to, std::size_t bytes, off_t offset) {
    char* out = static_cast<char*>(to);
    while (bytes > 0) {
        const ssize_t got = pread(fd, out, bytes, offset);
        if (got <= 0)
            throw std::runtime_error("short read");
        out += got;
        bytes -= std::size_t(got);
        offset += got;
    }
}

void write(const std::string& path, const std::vector<double>& values) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(values.data(), sizeof(double), values.size(), f) != values.size())
        throw std::runtime_error("cannot write " + path);
    std::fclose(f);
}

// The peak resident memory of this program (VmHWM: unlike getrusage's maximum, it does
// not carry the parent's memory across fork and exec).
double peakRssMb() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    double kb = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf", &kb) == 1)
            break;
    if (status)
        std::fclose(status);
    return kb / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: see the source\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int fd = open(argv[2], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    const std::size_t rows = std::stoul(argv[3]), columns = std::stoul(argv[4]);
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> out;
    if (mode == "pca") {
        kernels::PcaOptions options;
        options.components = std::atoi(argv[5]);
        options.threads = std::atoi(argv[6]);
        if (argc > 8)
            options.powerIterations = std::atoi(argv[8]);
        const kernels::PcaResult result = kernels::principalComponents(
            rows, columns,
            [&](std::size_t first, std::size_t count, float* to) {
                readAt(fd, to, count * columns * sizeof(float),
                       off_t(first * columns * sizeof(float)));
            },
            options);
        std::printf("method %s passes %d\n", result.randomized ? "randomized" : "exact",
                    result.passes);
        out = result.explainedVariance;
        out.insert(out.end(), result.scores.begin(), result.scores.end());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("seconds %.3f\n", seconds);
        // The rate of one pass over the rows (reading and the products), for comparing
        // a small stand-in with the full-size data.
        std::printf("pass_gb_per_s %.3f\n",
                    double(rows * columns * sizeof(float)) * result.passes / seconds / 1e9);
        write(argv[7], out);
    } else if (mode == "pls" && argc >= 10) {
        const std::size_t targets = std::stoul(argv[6]);
        std::vector<double> y(rows * targets);
        FILE* yf = std::fopen(argv[5], "rb");
        if (!yf || std::fread(y.data(), sizeof(double), y.size(), yf) != y.size())
            throw std::runtime_error("cannot read Y");
        std::fclose(yf);
        // PLS works in memory: the rows as doubles.
        std::vector<float> buffer(rows * columns);
        readAt(fd, buffer.data(), buffer.size() * sizeof(float), 0);
        const std::vector<double> x(buffer.begin(), buffer.end());
        buffer = std::vector<float>();
        kernels::PlsOptions options;
        options.components = std::atoi(argv[7]);
        options.scale = std::atoi(argv[8]) != 0;
        options.threads = argc > 10 ? std::atoi(argv[10]) : 1;
        const auto fitted = std::chrono::steady_clock::now();
        const kernels::PlsModel model =
            kernels::fitPls(x.data(), y.data(), rows, columns, targets, options);
        out = kernels::predictPls(model, model.components, x.data(), rows);
        std::printf(
            "fit_seconds %.3f\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - fitted).count());
        std::printf(
            "seconds %.3f\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        write(argv[9], out);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("rss_mb %.0f\n", peakRssMb());
    close(fd);
    return 0;
}
