#pragma once

#include <mutex>

#include "common/CommonNode.h"
#include "data/MatrixCopy.h"

// Element-wise arithmetic on whole datasets: a function of the left dataset (absolute
// value, square root of the absolute value, square), the left dataset and a number
// (add, subtract, multiply, divide), or the left and the right dataset sample by sample
// (addition, subtraction, multiplication, division). The output has the left dataset's
// shape, calibration and metadata. A right dataset with fewer spectra is reused
// cyclically (one right spectrum applies to every left one); both must share the
// wavelength axis. Sample arithmetic is single precision (kernels/Arithmetic.h).
class MathBinaryNode : public CommonNode {
    Q_OBJECT
public:
    // Two datasets combined reuse the second operand's spectra cyclically by position,
    // which only the whole datasets line up (sgraph run --shard). Empty otherwise.
    Q_INVOKABLE QString wholeDatasetUse() const;
    // Shown by the graph check: "Divide by value" with 0 makes every sample infinite or NaN.
    Q_INVOKABLE QStringList parameterWarnings() const;

    explicit MathBinaryNode(QObject* parent = nullptr);

    // One row of the operation table; kind 0: left only, 1: left and a value, 2: left
    // and right.
    struct Operation {
        int id = 0;
        int kind = 0;
        QString name;
    };
    // The twelve operations, in id order.
    static const QVector<Operation>& operations();

    QVector<libsgraph::NodeBlock> configuration() override;
    void updateGuessedOutput() override;
    void computationStarted() override;
    void stopComputation() override;

    // Parameters of one run, read once so that the cache key and the computation agree.
    struct Parameters {
        Operation operation{0, 0, QStringLiteral("None (returns left)")};
        double value = 0.0;
    };
    Parameters parameters() const { return current; }
    // "MathBinaryNode:<name>", for kind 1 followed by the value ('g', 6 digits, or 17
    // where those 6 round it, so that a value keys its own result), for
    // kind 2 by ":left=" and the left dataset's metadata file: the cache compares its
    // sources as a sorted list, which would serve left - right for right - left.
    static QString cacheKey(const Parameters& p, const Matrix& left = Matrix());
    // Fills `out` from `left` (and `right` for kind 2).
    void compute(const Parameters& p, const Matrix& left, const Matrix& right, const Matrix& out);

public slots:
    void inputLeft(Matrix matrix);
    void inputRight(Matrix matrix);
    void guessedInputFirstHeader(MatrixHeader header);
    void compute();

signals:
    void output(Matrix);
    void guessedOutputHeader(MatrixHeader);

private:
    bool rightListed();
    void copyData(const Matrix& in, const Matrix& out, quint8 options);

    Parameters current;
    Matrix left;
    Matrix right;
    MatrixHeader guessedHeader;
    MatrixCopy copy;
    std::mutex copyMutex;  // one run at a time uses `copy`
};
