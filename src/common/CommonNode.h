#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "common/NodeParameters.h"
#include "core/DIContainer.h"
#include "data/MatrixCache.h"
#include "libsgraph/Node.h"

class MatrixCache;
class QComboBox;
class QWidget;

// Base of every node of this package: parameter descriptor builders, host services
// through the container, throttled progress and the cancellation check, and the node
// helpers that keep a node file down to its ports, parameters, cache key and kernel:
// the parameter table (`params`), runCached, prepareOutputLike and the row loops.
class CommonNode : public libsgraph::Node {
    Q_OBJECT
public:
    explicit CommonNode(QObject* parent = nullptr);

    static QVariantMap makeButton(const QString& name, const QString& title);
    static QVariantMap makeDatasetParameter(const QString& name, const QString& title,
                                            const QString& value);
    static QVariantMap makeFileParameter(const QString& name, const QString& title,
                                         const QString& value, const QString& file,
                                         const QString& fileMode);
    static QVariantMap makeHidden(const QString& name, const QVariant& value);
    static QVariantMap makeText(const QString& name, const QString& title, const QVariant& value,
                                const QString& placeholder);
    static QVariantMap makeReal(const QString& name, const QString& title, double value,
                                int decimals, double min, double max);
    static QVariantMap makeInteger(const QString& name, const QString& title, qint64 value,
                                   qint64 min, qint64 max);
    static QVariantMap makeLabel(const QString& title);
    static QVariantMap makeChoice(const QString& name, const QString& title, const QString& value,
                                  const QStringList& options);
    static QVariantMap makePortDescription(const QString& name, const QString& description);
    // A choice among the metadata columns of `header` (or `model` when no header is
    // given); a text parameter when neither is known.
    static QVariantMap makeColumnParameter(const QString& name, const QString& title,
                                           const QString& value, const MatrixHeader& header,
                                           QAbstractItemModel* model = nullptr,
                                           const QStringList& preferred = {},
                                           const QStringList& fixed = {});

    static void fillColumnCombo(QComboBox* combo, const Matrix& data,
                                const QStringList& extra = {});

    // The dataset cache of the host; throws "DIContainer not set." without container.
    MatrixCache* matrixCache();
    // Empty when `value` can be a stored text (a text or nothing); otherwise what it is
    // instead ("a number", "a list", ...), for an error that names the parameter.
    static QString notText(const QVariant& value);
    // The host's main window ("class MainWindow"), the parent of a node's dialogs; null
    // when the host has none (a headless host cannot show them).
    QWidget* mainWindow() const;

    void setComputationProgress(double p) override;
    // The clock of the progress throttle, in ticks of 100 ns (steady clock by default);
    // tests give their own.
    void setProgressClock(std::function<qint64()> ticks);

    virtual void updateGuessedOutput();

    // Assigns through the parameter table: reports the old value and asks for a new
    // panel when the parameter changes the list. Nodes with keys outside the table
    // override it and call it for the rest.
    void valueChanged(QString key, QVariant value) override;

    // Kernel of one worker for transformRows: `single` maps an input row to an output
    // row; `pair`, when set, maps two rows at once (kernels whose running sums advance
    // side by side); `quad`, when set, four rows (in[0..3] to out[0..3], kernels that
    // scan rows in vector lanes). All get rows of the dataset's width.
    struct RowKernel {
        using Single = std::function<void(const float* in, float* out)>;
        using Pair =
            std::function<void(const float* in0, const float* in1, float* out0, float* out1)>;
        using Quad = std::function<void(const float* const* in, float* const* out)>;
        RowKernel(Single single = {}, Pair pair = {}, Quad quad = {})
            : single(std::move(single)), pair(std::move(pair)), quad(std::move(quad)) {}
        Single single;
        Pair pair;
        Quad quad;
    };

protected:
    // Port declarations for configuration(); the port's name ("input", "outputRanges") is
    // the method name of its connection text ("1input(Matrix)").
    static void addInput(libsgraph::NodeBlock& block, const QString& connection,
                         const QString& title, const QString& description);
    static void addOutput(libsgraph::NodeBlock& block, const QString& connection,
                          const QString& title, const QString& description);
    // A block with the parameter table's descriptors, for configuration().
    libsgraph::NodeBlock parameterBlock() const;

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
    // is called once per worker thread, so buffers it captures are never shared.
    void transformRows(const Matrix& in, const Matrix& out,
                       const std::function<RowKernel()>& makeKernel);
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

    std::function<qint64()> progressClock;
    qint64 lastProgressTime = 0;  // ticks of 100 ns
};
