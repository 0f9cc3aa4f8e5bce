#pragma once

#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "common/NodeParameters.h"
#include "common/ParameterDescriptors.h"
#include "common/ProgressThrottle.h"
#include "common/RowLoops.h"
#include "core/DIContainer.h"
#include "data/MatrixCache.h"
#include "libsgraph/Node.h"

class AlgorithmOperation;
class MatrixCache;
class QComboBox;
namespace valuechecks {
class NonFiniteTally;
}
class QWidget;

// Base of every node of the packages: the node helpers that keep a node file down to its
// ports, parameters, cache key and kernel (the parameter table `params`, runCached,
// prepareOutputLike, the row loops), and the host services through the container. Its
// parts each have a file: descriptor builders (ParameterDescriptors.h), the row loops
// (RowLoops.h), the progress throttle (ProgressThrottle.h), the parameter table
// (NodeParameters.h).
class CommonNode : public libsgraph::Node, public ParameterDescriptors {
    Q_OBJECT
public:
    explicit CommonNode(QObject* parent = nullptr);

    // The dataset cache of the host; throws "DIContainer not set." without container.
    MatrixCache* matrixCache();
    // The host's main window ("class MainWindow"), the parent of a node's dialogs; null
    // when the host has none (a headless host cannot show them).
    QWidget* mainWindow() const;

    void setComputationProgress(double p) override;
    // The clock of the progress throttle, in ticks of 100 ns (steady clock by default);
    // tests give their own.
    void setProgressClock(std::function<qint64()> ticks);
    // Reports the progress of `operation` (a long copy the node runs) as its own, up to but
    // not including 1.0, which the node reports itself when its result is complete.
    void forwardProgress(AlgorithmOperation& operation);

    virtual void updateGuessedOutput();

    // Assigns through the parameter table: runs a button, or stores the value, reports
    // the old one, asks for a new panel when the parameter changes the list and runs the
    // parameter's onChange action. Keys outside the table change nothing.
    void valueChanged(QString key, QVariant value) override;
    // The parameter table's named declarations (aliases aside), with their listing rules.
    QVector<libsgraph::DeclaredParameter> declaredParameters() override;

    using RowKernel = rowloops::RowKernel;

protected:
    // Port declarations for configuration(); the port's name ("input", "outputRanges") is
    // the method name of its connection text ("1input(Matrix)").
    static void addInput(libsgraph::NodeBlock& block, const QString& connection,
                         const QString& title, const QString& description);
    static void addOutput(libsgraph::NodeBlock& block, const QString& connection,
                          const QString& title, const QString& description);
    // A block with the parameter table's descriptors, for configuration().
    libsgraph::NodeBlock parameterBlock() const;
    // One block per group of the parameter table (NodeParameters::block()).
    QVector<libsgraph::NodeBlock> parameterBlocks() const;

    enum class WhenStopped { Skip, Run };
    // The node's run: on a pool thread, the result of operation `key` on `inputs` is
    // served by the cache or produced into a new cache dataset by `produce`; progress 1.0
    // is reported and `done` gets the result (emit the output there). A null input is
    // "No input dataset."; every failure becomes one error or info signal, `unknownText`
    // for throws that are not exceptions. With WhenStopped::Skip nothing is queued while
    // the node is stopped or disabled; with Run a stopped node still answers from the
    // cache and aborts at its first row otherwise.
    void runCached(const QList<Matrix>& inputs, const QVariant& key, MatrixCache::Producer produce,
                   std::function<void(Matrix)> done, const QString& unknownText,
                   WhenStopped whenStopped = WhenStopped::Skip);

    // Gives `out` the shape, metadata table and calibration of `in`, merges `in`'s global
    // metadata into it and writes `lastOperation` (unless empty) as "lastOperation".
    static void prepareOutputLike(const Matrix& in, const Matrix& out,
                                  const QVariantMap& lastOperation);

    // Maps every row of `in` into the same row of `out` (same width), four or two at a
    // time where the kernel has those forms (each form gives every row the result of the
    // single one), on rowThreads() threads (the calling one among them) taking blocks of
    // rows in turn. Checks for cancellation before each group of rows; the calling thread
    // reports progress. The first failure stops every thread and is rethrown. `makeKernel`
    // is called once per worker thread, so buffers it captures are never shared. Output
    // values that are NaN or infinite while their input row is finite are counted and told
    // in one warning (warnNonFinite).
    void transformRows(const Matrix& in, const Matrix& out,
                       const std::function<RowKernel()>& makeKernel);
    // Emits the tally's warning (`what`: its default text) when it counted anything.
    void warnNonFinite(const valuechecks::NonFiniteTally& tally, const Matrix& out,
                       const QString& what = QString());
    // Calls `body` for rows 0 .. rows-1 in order, with the same cancellation check and
    // progress.
    void forEachRow(quint64 rows, const std::function<void(quint64 row)>& body);
    // Calls `body` once for every row 0 .. rows-1 on rowThreads() threads, in no
    // particular order: for bodies whose rows are independent and that touch nothing
    // shared but the datasets' rows. Cancellation, progress and failures as transformRows.
    void forEachRowInParallel(quint64 rows, const std::function<void(quint64 row)>& body,
                              quint64 rowBytes = 0);

public:
    // The setting with the number of threads of one node's row loop; 0 or unset: one per
    // core.
    static constexpr const char* threadsSetting = "Processing/threads";
    static constexpr int maxThreads = 256;
    // The number of threads the row loops use: the setting, else one per core. Throws
    // when the setting holds anything but a whole number from 0 to maxThreads.
    int rowThreads();

protected:
    // Runs body(slot, first, end) for blocks of `block` rows (aligned to multiples of
    // it) on up to `threads` threads; slot numbers the thread (0: the calling one).
    void runRowBlocks(quint64 rows, quint64 block, int threads,
                      const std::function<void(int slot, quint64 first, quint64 end)>& body);

    NodeParameters params;

    // Queues `work` on the global thread pool when the node may compute (running and
    // not disabled); returns whether it was queued. `work` should call runWorker.
    bool startWorker(std::function<void()> work);
    // Queues `work` on the global thread pool whatever the running state.
    void queueWorker(std::function<void()> work);
    // Runs the node's algorithm, turning every failure into one error or info signal
    // (cancellations stay silent); `unknownText` is reported for non-standard throws.
    void runWorker(const QString& unknownText, const std::function<void()>& algorithm);

private:
    rowloops::Hooks loopHooks();
    ProgressThrottle progressThrottle;
};
