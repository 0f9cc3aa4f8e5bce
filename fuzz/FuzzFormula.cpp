// libFuzzer target: formula texts run by the metadata formula node over a small dataset
// whose columns hold every kind of cell (numbers, texts, lists, maps, missing cells).
// Whatever a formula stores must be a value a metadata cell holds: texts, booleans,
// null, finite numbers and lists and maps of those (NaN and the infinities as their
// texts). A formula that runs long is stopped; one that grows without bound is ended by
// the node's own memory limit.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "nodes/FormulaMemoryGuard.h"
#include "nodes/MathMetadata.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

QTemporaryDir* dir = nullptr;
QString datasetPath;

bool holdable(const QVariant& value, int depth = 0) {
    check(depth < 2000);
    switch (value.userType()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::QString:
            return true;
        case QMetaType::Double:
            return std::isfinite(value.toDouble());
        case QMetaType::QVariantList:
            for (const QVariant& item : value.toList())
                if (!holdable(item, depth + 1))
                    return false;
            return true;
        case QMetaType::QVariantMap:
            for (const QVariant& item : value.toMap())
                if (!holdable(item, depth + 1))
                    return false;
            return true;
        default:
            return false;
    }
}

// Stops the formula after a while: endless loops are ordinary formula texts.
class Deadline {
public:
    explicit Deadline(MathMetadata* node)
        : worker([this, node] {
              std::unique_lock<std::mutex> hold(lock);
              if (!wake.wait_for(hold, std::chrono::seconds(2), [this] { return done; }))
                  node->stopComputation();
          }) {}
    ~Deadline() {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        wake.notify_all();
        worker.join();
    }

private:
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread worker;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    dir = new QTemporaryDir;
    datasetPath = dir->path() + "/in.qvi";
    Matrix m = DataFile::open(datasetPath, DataFile::Update);
    m->setWavelengths(3);
    m->setSamples(3);
    float* axis = m->calibration();
    for (int c = 0; c < 3; ++c)
        axis[c] = 400.0f + float(c);
    for (int r = 0; r < 3; ++r) {
        m->cell(r, "file") = QString("shot%1.txt").arg(r);
        m->cell(r, "Fe") = 0.5 * r;
        if (r != 1)
            m->cell(r, "shot") = r;
        m->cell(r, "tags") = QVariantList{r, "a"};
        m->cell(r, "map") = QVariantMap{{"k", r}};
        m->cell(r, "SD") = r == 2 ? QVariant("NaN") : QVariant(1.5);
    }
    m->flush(true);
    FormulaMemoryGuard::setDefaultLimit(quint64(256) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString formula = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                              int(std::min<size_t>(size, 1 << 14)));
    Matrix dataset = DataFile::open(datasetPath, DataFile::Read);
    MathMetadata node;
    node.computationStarted();
    bool ran = false;
    try {
        Deadline deadline(&node);
        node.runFormula(formula, dataset);
        ran = true;
    } catch (const std::exception&) {
        // Formulas that do not compile, throw, store what a cell can not hold or use too
        // much memory fail with a message; a stopped one is silent.
    }
    if (ran) {
        const MetadataTable* table = dataset->table();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < table->columns().size(); ++c)
                check(holdable(table->value(r, c)));
    }
    return 0;
}
