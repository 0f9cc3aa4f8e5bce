#pragma once

#include <mutex>
#include <vector>

#include "common/TransformNode.h"
#include "data/MatrixCopy.h"

// Internal standardisation: every spectrum is divided by a reference of its own, so that
// spectra of fluctuating overall intensity become comparable. "None" copies the input;
// "SNV" subtracts the mean and divides by the population standard deviation; "Total
// emissivity" divides by the sum of the spectrum; "Metadata value" by the spectrum's value
// in a metadata column; "Peak intensity" by the trapezoid area of the interval named
// "peak" less the area of the interval named "background" scaled to the peak's width
// (nm). The intervals come from the node's own selection ("lengths") or from the ranges
// input. A reference of 0 (a constant spectrum, a zero total or value, a corrected area
// of 0) is not checked: the spectrum becomes inf or NaN. Writes no "lastOperation".
class NormNode : public TransformNode {
    Q_OBJECT
    // The intervals may come from "lengths" instead.
    Q_CLASSINFO("optionalInputs", "inputRanges")
public:
    explicit NormNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    void connected(libsgraph::Edge* edge) override;
    void disconnected(libsgraph::Edge* edge) override;
    void computationStarted() override;
    void stopComputation() override;

    // What one run reads, taken when it is started.
    struct Run {
        QString method;
        QString column;
        Ranges ranges;
        QString rangesProblem;  // why "lengths" could not be read, if so
        Matrix input;
    };
    // The run on the calling thread: cache key, cache lookup, compute; throws on failure.
    Matrix compute(const Run& run);
    // "NormNode" + method, then ":" + each row's metadata value ('g', 6 digits) for
    // "Metadata value" or ":" + the ranges' 2-decimal text form for "Peak intensity".
    static QString cacheKey(const QString& method, const std::vector<double>& values,
                            const Ranges& ranges);

    // An unreadable "lengths" text, for the host's check of a graph file.
    Q_INVOKABLE QStringList parameterWarnings();

public slots:
    void input(Matrix matrix);
    void inputRanges(Ranges ranges);

private:
    void setLengths(const QVariant& value);
    void selectRanges();
    bool rangesConnected();
    void start();
    void fill(const Run& run, const std::vector<double>& values, const Matrix& out);

    QString method = QStringLiteral("None");
    QString column;
    Ranges ranges;
    QString rangesProblem;
    Matrix stored;
    bool rangesReceived = false;
    MatrixCopy copy;
    std::mutex copyLock;  // one run at a time uses `copy`

protected:
    void inputHeaderChanged() override;
};
