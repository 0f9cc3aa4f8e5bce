#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "common/DIContainer.h"
#include "libsgraph/Node.h"

class MatrixCache;
class QComboBox;

// Base of every node of this package: parameter descriptor builders, host services
// through the container, throttled progress and the cancellation check.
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

    void setComputationProgress(double p) override;

    virtual void updateGuessedOutput();

protected:
    // Queues `work` on the global thread pool when the node may compute (running and
    // not disabled); returns whether it was queued. `work` should call runWorker.
    bool startWorker(std::function<void()> work);
    // Queues `work` on the global thread pool whatever the running state.
    void queueWorker(std::function<void()> work);
    // Runs the node's algorithm, turning every failure into one error or info signal
    // (cancellations stay silent); `unknownText` is reported for non-standard throws.
    void runWorker(const QString& unknownText, const std::function<void()>& algorithm);

    qint64 lastProgressTime = 0;  // ticks of 100 ns
};
