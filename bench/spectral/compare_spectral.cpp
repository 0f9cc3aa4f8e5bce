// Node-level timings on one dataset, for compare_spectral.py: every run is a cache miss
// (a fresh cache folder) and ends when the output dataset is closed. The reduction,
// binary operation and interval cases need the "sample" column of bench_generate_spectra
// (20 groups) and write a one-spectrum "dark" dataset into WORK_DIR for the right operand.
//   bench_compare_spectral INPUT.qvi WORK_DIR [--repeat N] [--only CASE]
// Prints one line per case: "<case>\t<median wall s>\t<median CPU s>\t<best wall s>\t<best CPU s>".
// CPU time is the process's user + system time (all threads), which a busy machine
// inflates far less than wall time.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <type_traits>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "core/DIContainer.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "data/MatrixCopy.h"
#include "data/Ranges.h"
#include "libsgraph/Wiring.h"
#include "analysis/PeakTableNode.h"
#include "nodes/EditMetadataNode.h"
#include "nodes/MathBinaryNode.h"
#include "nodes/NormNode.h"
#include "nodes/PeakSearchNode.h"
#include "nodes/SNRNode.h"
#include "nodes/SelectNode.h"
#include "nodes/SelectiveMathNode.h"
#include "nodes/SpectraOperationNode.h"
#include "nodes/SplitNode.h"
#include "nodes/SubtractBackgroundNode.h"
#include "SyntheticSpectra.h"
#include "analysis/WavelengthScaleNode.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Timing {
    double wall = -1.0;
    double cpu = -1.0;
};

// Wall and CPU time of `work`, which returns false on failure.
Timing timed(const std::function<bool()>& work) {
    QElapsedTimer timer;
    const double cpuStart = cpuSeconds();
    timer.start();
    if (!work())
        return {};
    return {double(timer.nsecsElapsed()) * 1e-9, cpuSeconds() - cpuStart};
}

struct Case {
    QString name;
    QString node;  // empty: MatrixCopy
    QVariantMap parameters;
};

// Runs the node with a fresh cache in `folder`, `feed` giving it its inputs, until the
// output (the signal `last`, for nodes with several outputs the one emitted last) arrived
// and every output was closed; a failure gives negative times.
template <class NodeClass, auto last = &NodeClass::output>
Timing runNode(const Case& c, const std::function<void(NodeClass&)>& feed, const QString& folder) {
    MatrixCache cache;
    cache.setDirectory(folder);
    DIContainer container;
    container.registerService(&cache);
    NodeClass node;
    node.setDependencyInjector(&container);
    for (auto it = c.parameters.cbegin(); it != c.parameters.cend(); ++it)
        node.valueChanged(it.key(), it.value());
    // The selection writes its dataset only for a consumer; an idle node takes that part
    // (it does not compute while it is not started).
    NormNode consumer;
    std::unique_ptr<libsgraph::Edge> edge;
    if constexpr (std::is_same_v<NodeClass, SelectNode>)
        edge.reset(
            libsgraph::connectPorts(&node, "2output(Matrix)", &consumer, "1input(Matrix)").edge);

    return timed([&] {
        QEventLoop loop;
        Matrix result;
        QString failure;
        QObject::connect(&node, last, &loop, [&](Matrix out) {
            result = out;
            loop.quit();
        });
        QObject::connect(&node, &libsgraph::Node::error, &loop, [&](QString text) {
            failure = text;
            loop.quit();
        });
        node.computationStarted();
        feed(node);
        loop.exec();
        QThreadPool::globalInstance()->waitForDone();  // the worker's handles are gone
        if (result.isNull()) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(c.name), qPrintable(failure));
            return false;
        }
        result.reset();  // flush and close, as the last consumer would
        return true;
    });
}

template <class NodeClass, auto last = &NodeClass::output>
Timing runNode(const Case& c, const Matrix& input, const QString& folder) {
    return runNode<NodeClass, last>(
        c, [&input](NodeClass& node) { node.input(input); }, folder);
}

// The synthetic lines as a reference-line list of the scale node (the generator draws
// the same lines for the same width); the strongest are found among them.
QString syntheticLineList(const Matrix& input) {
    synthetic::SpectrumGenerator generator(std::size_t(input->wavelengths()));
    QStringList parts;
    for (double centre : generator.lineCentres())
        parts << QString::number(centre, 'f', 6);
    return parts.join(QStringLiteral("; "));
}

// Fifty lines of 0.2 nm spread evenly over the axis, as an interval list of a user.
Ranges fiftyLines(const Matrix& input) {
    const float* axis = input->calibration();
    const double first = axis[0], last = axis[input->wavelengths() - 1];
    Ranges lines;
    for (int k = 0; k < 50; ++k) {
        const double centre = first + (k + 0.5) * (last - first) / 50;
        lines.append(Range(centre - 0.1, centre + 0.1, QString("L%1").arg(k, 2, 10, QChar('0'))));
    }
    return lines;
}

// The twenty-first of those lines as "peak", with a "background" of 2 nm beside it.
Ranges signalAndNoise(const Matrix& input) {
    Range peak = fiftyLines(input)[20];
    peak.name = "peak";
    return {peak, Range(peak.end + 0.4, peak.end + 2.4, "background")};
}

// A one-spectrum dataset on the input's axis (its first spectrum), as a dark spectrum.
Matrix darkSpectrum(const Matrix& input, const QString& work) {
    QDir().mkpath(work);
    Matrix dark = DataFile::open(work + "/dark.qvi", DataFile::Update);
    const quint64 width = input->wavelengths();
    dark->setWavelengths(width);
    dark->setSamples(1);
    std::copy(input->calibration(), input->calibration() + width, dark->calibration());
    const float* from = input->mapRow(0, 0);
    float* to = dark->mapRow(0, 0);
    std::copy(from, from + width, to);
    input->unmap(const_cast<float*>(from));
    dark->unmap(to);
    dark->flush(true);
    return dark;
}

Timing runCopy(const Matrix& input, const QString& folder) {
    QDir().mkpath(folder);
    return timed([&] {
        Matrix out = DataFile::open(folder + "/copy.qvi", DataFile::Update);
        MatrixCopy copy(input, out, MatrixCopy::All);
        copy.start();
        out->flush(true);
        out.reset();
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(
            stderr,
            "usage: bench_compare_spectral INPUT.qvi WORK_DIR [--repeat N] [--only CASE]\n");
        return 2;
    }
    int repeat = 3;
    QString only;
    for (int i = 3; i + 1 < args.size(); i += 2) {
        if (args[i] == "--repeat")
            repeat = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--only")
            only = args[i + 1];
    }
    const QString work = args[2];
    Matrix input;
    try {
        input = DataFile::open(args[1], DataFile::Read);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_compare_spectral: %s: %s\n", qPrintable(args[1]), e.what());
        return 1;
    }

    const QString lineList = syntheticLineList(input);
    const QList<Case> cases = {
        {"MatrixCopy", "", {}},
        {"Minimum W=10", "SubtractBackgroundNode", {{"op", "Minimum"}, {"window", 10}}},
        {"Moving minimum W=10",
         "SubtractBackgroundNode",
         {{"op", "Moving minimum"}, {"window", 10}, {"smooth", 10}}},
        {"Moving minimum W=1000",
         "SubtractBackgroundNode",
         {{"op", "Moving minimum"}, {"window", 1000}, {"smooth", 10}}},
        {"Moving average",
         "PeakSearchNode",
         {{"op", "Moving average"}, {"threshold", 1000.0}, {"window", 10}}},
        {"Alder",
         "PeakSearchNode",
         {{"op", "Alder"}, {"leftWindowSize", 5}, {"rightWindowSize", 5}, {"slope", 10.0}}},
        {"Birch", "PeakSearchNode", {{"op", "Birch"}}},
        // The synthetic axis runs from 200 to 900 nm, 0.035 nm per channel.
        {"Select 2 x 100", "SelectNode", {{"lengths", "400:403.5:a;600:603.5:b;"}}},
        {"Select half", "SelectNode", {{"lengths", "300:650:half;"}}},
        {"Norm None", "NormNode", {{"op", "None"}}},
        {"Norm SNV", "NormNode", {{"op", "SNV"}}},
        {"Norm Total emissivity", "NormNode", {{"op", "Total emissivity"}}},
        {"Norm Metadata value", "NormNode", {{"op", "Metadata value"}, {"meta", "shot"}}},
        {"Norm Peak intensity",
         "NormNode",
         {{"op", "Peak intensity"}, {"lengths", "400:401:peak;402:404:background;"}}},
        {"Mean", "SpectraOperationNode", {{"op", "Mean"}}},
        {"Standard deviation", "SpectraOperationNode", {{"op", "Standard deviation"}}},
        {"Mean, 20 groups", "SpectraOperationNode", {{"op", "Mean"}, {"column", "sample"}}},
        {"Standard deviation, 20 groups",
         "SpectraOperationNode",
         {{"op", "Standard deviation"}, {"column", "sample"}}},
        {"Subtract value",
         "MathBinaryNode",
         {{"op", "Subtract value (from left)"}, {"numberInput", 100.0}}},
        {"Square root", "MathBinaryNode", {{"op", MathBinaryNode::operations()[2].name}}},
        {"Subtract dark spectrum", "MathBinaryNode", {{"op", "Subtraction"}}},
        {"Sum, 50 intervals", "SelectiveMathNode", {{"operation", "Sum"}}},
        {"SD, 50 intervals", "SelectiveMathNode", {{"operation", "SD"}}},
        {"SNR", "SNRNode", {{"op", "SNR"}, {"range", rangesToText(signalAndNoise(input))}}},
        // Wavelength scale: one fit on the mean spectrum corrects the calibration (the
        // spectra are copied); or every spectrum fitted and moved onto it.
        {"Scale to vacuum, mean fit",
         "WavelengthScaleNode",
         {{"medium", "vacuum"}, {"correction", "Mean spectrum"}, {"lines", lineList}}},
        {"Scale to vacuum, each fit",
         "WavelengthScaleNode",
         {{"medium", "vacuum"}, {"correction", "Each spectrum"}, {"lines", lineList}}},
        // Metadata rules: every spectrum is copied once, to one of two outputs or with
        // its metadata edited.
        {"Split half/half", "SplitNode", {{"transformation", "shot < 1000  ; "}}},
        {"Edit metadata",
         "EditMetadataNode",
         {{"transformation", "file \"ends with\" 0.txt tag tenth ; shot >= 0 seen yes ; "}}},
        // About 150 lines per spectrum: one output row (and sparse spectrum) each.
        {"Peak table", "PeakTableNode", {{"threshold", 5.0}}},
        {"Peak table, table only",
         "PeakTableNode",
         {{"threshold", 5.0}, {"spectra", "Table only"}}},
    };
    Matrix dark;
    const Ranges lines = fiftyLines(input);
    for (const Case& c : cases) {
        if (!only.isEmpty() && c.name != only)
            continue;
        std::vector<double> wall, cpu;
        for (int i = 0; i < repeat; ++i) {
            const QString folder = work + "/run";
            QDir(folder).removeRecursively();
            ::sync();  // earlier runs' dirty pages are not charged to this one
            Timing t;
            if (c.node.isEmpty()) {
                t = runCopy(input, folder);
            } else if (c.node == "SplitNode") {
                t = runNode<SplitNode, &SplitNode::outputFilteredOut>(c, input, folder);
            } else if (c.node == "EditMetadataNode") {
                t = runNode<EditMetadataNode>(c, input, folder);
            } else if (c.node == "SubtractBackgroundNode") {
                t = runNode<SubtractBackgroundNode>(c, input, folder);
            } else if (c.node == "WavelengthScaleNode") {
                t = runNode<WavelengthScaleNode>(c, input, folder);
            } else if (c.node == "SelectNode") {
                t = runNode<SelectNode>(c, input, folder);
            } else if (c.node == "NormNode") {
                t = runNode<NormNode>(c, input, folder);
            } else if (c.node == "PeakSearchNode") {
                t = runNode<PeakSearchNode>(c, input, folder);
            } else if (c.node == "PeakTableNode") {
                t = runNode<PeakTableNode>(c, input, folder);
            } else if (c.node == "SpectraOperationNode") {
                if (c.parameters.contains("column") && !input->table()->hasColumn("sample")) {
                    std::fprintf(stderr,
                                 "%s: the input has no \"sample\" column; write it "
                                 "again with bench_generate_spectra\n",
                                 qPrintable(c.name));
                    return 1;
                }
                t = runNode<SpectraOperationNode>(c, input, folder);
            } else if (c.node == "MathBinaryNode") {
                if (dark.isNull())
                    dark = darkSpectrum(input, work);
                t = runNode<MathBinaryNode>(
                    c,
                    [&](MathBinaryNode& node) {
                        node.inputLeft(input);
                        node.inputRight(dark);
                    },
                    folder);
            } else if (c.node == "SelectiveMathNode") {
                t = runNode<SelectiveMathNode>(
                    c,
                    [&](SelectiveMathNode& node) {
                        node.inputData(input);
                        node.inputRanges(lines);
                    },
                    folder);
            } else {
                t = runNode<SNRNode>(c, input, folder);
            }
            if (t.wall < 0)
                return 1;
            wall.push_back(t.wall);
            cpu.push_back(t.cpu);
        }
        QDir(work + "/run").removeRecursively();
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("%s\t%.6f\t%.6f\t%.6f\t%.6f\n", qPrintable(c.name), wall[wall.size() / 2],
                    cpu[cpu.size() / 2], wall.front(), cpu.front());
        std::fflush(stdout);
    }
    return 0;
}
