#pragma once

#include <mutex>

#include "common/TransformNode.h"
#include "data/MatrixCopy.h"
#include "kernels/Reduction.h"

// Combines many spectra into few, wavelength by wavelength: all spectra into one, or the
// spectra of each group (rows sharing a value in the "Group by" column, groups in order
// of first appearance) into one per group. "Sum", "Mean", "Standard deviation" (sample
// form) or "Maximum" (starting from 0); "Null operation" copies the dataset. The
// metadata of each combined spectrum are recalculated over its rows: values common to
// all of them carry over, numeric columns get summary columns (_SUM, _MEAN, _SD, _MAX,
// _MIN, _COUNT). Spectral arithmetic is single precision (kernels/Reduction.h), metadata
// summaries double.
class SpectraOperationNode : public TransformNode {
    Q_OBJECT
public:
    explicit SpectraOperationNode(QObject* parent = nullptr);

    static constexpr const char* noGroup = "- none -";

    QVector<libsgraph::NodeBlock> configuration() override;
    void stopComputation() override;

    // Parameters of one run, read once so that the cache key and the computation agree.
    struct Parameters {
        QString operation = QStringLiteral("Null operation");
        QString groupColumn = QLatin1String(noGroup);
    };
    Parameters parameters() const { return current; }
    // "SpectraOperationNode:<operation>,<group column>".
    static QString cacheKey(const Parameters& p);
    // Fills `out` from `in`; throws "SpectraOperationNode: Unknown operation" for an
    // operation outside the list. A group column `in` lacks reduces ungrouped (with an
    // info message saying so).
    void compute(const Parameters& p, const Matrix& in, const Matrix& out);

public slots:
    void input(Matrix matrix);

private:
    void reduceAll(kernels::Reduction reduction, const Matrix& in, const Matrix& out);
    void reduceGroups(kernels::Reduction reduction, const QString& column, const Matrix& in,
                      const Matrix& out);
    // Writes the recalculated metadata of `rows` of `in` (every row when null) into row
    // `target` of `out`.
    void recalculateMetadata(kernels::Reduction reduction, const Matrix& in,
                             const QVector<int>* rows, int target, const Matrix& out);
    // Header offering "- none -" and the columns of the guessed header and the input.
    MatrixHeader columnChoices() const;

    Parameters current;
    Matrix stored;
    MatrixCopy copy;
    std::mutex copyMutex;  // one run at a time uses `copy`

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
