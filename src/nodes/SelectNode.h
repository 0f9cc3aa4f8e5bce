#pragma once

#include <QMutex>

#include "common/CommonNode.h"

// Keeps chosen wavelength intervals of every spectrum: the output holds the samples of
// the merged intervals side by side, in wavelength order, with their wavelengths, and the
// input's spectra and metadata. A sample equal to an interval's start is left out, one
// equal to its end is kept; an interval beyond the axis keeps the nearest end sample.
// The intervals are kept as text under "lengths" ("start:end:name;" in nm, written by the
// range-selection dialog) and published merged on `outputRanges` for other nodes.
// Writes no "lastOperation".
class SelectNode : public CommonNode {
    Q_OBJECT
public:
    explicit SelectNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    void updateGuessedOutput() override;
    void connected(libsgraph::Edge* edge) override;
    void computationStarted() override;
    bool process() override;

    // The merged intervals of a "lengths" value; throws std::invalid_argument for a
    // value that is not a readable text.
    static Ranges mergedRanges(const QVariant& lengths);
    // "Select;" + "start:end;" per merged interval ('g', 6 digits; names left out).
    static QString cacheKey(const Ranges& merged);
    // Fills `out` with the merged intervals of `in`.
    void compute(const Ranges& merged, const Matrix& in, const Matrix& out);

    // An unreadable "lengths" text, for the host's check of a graph file.
    Q_INVOKABLE QStringList parameterWarnings() const;

public slots:
    void input(Matrix matrix);
    void guessedInputHeader(MatrixHeader header);

signals:
    void output(Matrix);
    void outputRanges(Ranges);
    void guessedOutputHeader(MatrixHeader);

private:
    void selectRanges();
    // The merged intervals, or empty ones when the text cannot be read.
    Ranges readableRanges() const;
    void run(const Matrix& dataset);
    QVariant lengthsValue() const;

    // Written on the GUI thread, read again by a pending run on a worker (a change made
    // while the run waits applies to it).
    QVariant lengths = QString();
    mutable QMutex lengthsLock;
    Matrix stored;
    MatrixHeader guessedHeader;
};
