#pragma once

#include <QSet>
#include <mutex>

#include "common/TransformNode.h"

class AlgorithmOperation;
class QJSEngine;

// Computes metadata with a script formula: the formula is the body of a function
// called once per spectrum as f(spectra, iterator), where `spectra` holds the
// spectrum's metadata (one property per column) and `iterator` counts spectra from 1.
// What the function returns is written back, so `spectra.ratio = spectra.Fe /
// spectra.Cu` creates or overwrites the column "ratio". Columns the formula leaves
// untouched keep their stored values exactly. Scripts run in Qt's JavaScript engine,
// which has no file or network access.
class MathMetadata : public TransformNode {
    Q_OBJECT
public:
    explicit MathMetadata(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    // Also interrupts running formulas (an endless loop included) and copies.
    void stopComputation() override;

    QString formula() const { return currentFormula; }
    // A formula that uses `iterator` (the spectrum's position) or `matrix` (the dataset)
    // depends on more than its own spectrum: it needs the whole dataset (sgraph run
    // --shard). Names the use, else empty.
    Q_INVOKABLE QString wholeDatasetUse() const;
    // "name at line N: message" of the last formula that failed on a spectrum.
    QString lastError() const;
    // "MathMetadata:" followed by the formula.
    static QString cacheKey(const QString& formula);

    // Copies `in` into `out` and runs `formula` over every spectrum of `out`. Throws
    // when the formula does not compile (before any spectrum) or fails on a spectrum
    // (after setting lastError); ComputationAborted when stopped.
    void compute(const QString& formula, const Matrix& in, const Matrix& out);
    // Runs `formula` over every spectrum of `dataset` in place; progress goes from
    // `progressFrom` to `progressFrom + progressSpan`.
    void runFormula(const QString& formula, const Matrix& dataset, double progressFrom = 0.0,
                    double progressSpan = 1.0);

    // Spectra handed to the engine at a time, between cancellation checks.
    static constexpr int blockSize = 256;

public slots:
    void input(Matrix matrix);

private:
    void openEditor();
    void setLastError(const QString& text);

    // One engine per run, made on the worker's thread: the engine records the stack of
    // the thread that creates it and collects garbage against it, so an engine shared
    // with the GUI thread would scan the wrong stack; a run of its own also keeps two
    // runs of this node from ever sharing one.
    class ActiveRun;
    std::mutex activeLock;
    QSet<QJSEngine*> activeEngines;
    QSet<AlgorithmOperation*> activeOperations;

    QString currentFormula;
    Matrix lastInput;
    mutable std::mutex errorLock;
    QString lastErrorText;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
