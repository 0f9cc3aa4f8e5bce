#pragma once

#include "common/CommonNode.h"
#include "data/Ranges.h"

// Computes one statistic over every wavelength interval that arrives on the ranges
// input, for every spectrum, into the metadata column interval name + suffix: "Sum"
// (_SUM), "Max" (_MAX, the last sample of the interval takes no part), "Int" (_INT,
// trapezoids, the last segment takes no part), "Mean" (_MEAN) or "SD" (_SD, sample form,
// "NaN" for one sample). Intervals are used as received (not merged) and map to samples
// as a wavelength selection does. The spectra pass through unchanged. Sums are double
// (kernels/IntervalStatistics.h).
class SelectiveMathNode : public CommonNode {
    Q_OBJECT
public:
    explicit SelectiveMathNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    void updateGuessedOutput() override;
    void computationStarted() override;

    // Column suffix of an operation ("Sum" -> "_SUM"); empty for an unknown one.
    static QString suffix(const QString& operation);
    // "SelectiveMathNode:<operation>" and ":<start>-><end>=<name>" per interval, numbers
    // in 'g' form with 6 digits, or with 17 where those 6 round the bound (keyNumber).
    static QString cacheKey(const QString& operation, const Ranges& ranges);
    // Fills `out` from `in`; throws "Unknown operation in SelectiveMathNode." for an
    // operation outside the list.
    void compute(const QString& operation, const Ranges& ranges, const Matrix& in,
                 const Matrix& out);
    QString currentOperation() const { return operation; }

public slots:
    void inputData(Matrix matrix);
    void inputRanges(Ranges ranges);
    void guessedInputDataHeader(MatrixHeader header);

signals:
    void output(Matrix);
    void guessedOutputHeader(MatrixHeader);

private:
    void start();

    QString operation = QStringLiteral("Sum");
    Matrix input;
    Ranges ranges;
    MatrixHeader guessedHeader;
};
