#pragma once

#include "common/CommonNode.h"

// Concatenates the spectra of two datasets with identical calibrations; metadata
// columns of both are kept, global values only where both inputs agree.
class MergeNode : public CommonNode {
    Q_OBJECT
public:
    explicit MergeNode(QObject* parent = nullptr);

    void computationStarted() override;
    void updateGuessedOutput() override;

    // The merge of `inputs` (in order) into `out`, read through the handles given (a
    // range of a dataset stays that range); throws libsgraph::ErrorException when the
    // wavelength counts or calibrations differ. The metadata file is left to the caller
    // (the cache writes it when it records the result).
    static void merge(const QList<Matrix>& inputs, Matrix out, CommonNode* progress);

public slots:
    void input1(Matrix matrix);
    void input2(Matrix matrix);
    void guessedInput1Header(MatrixHeader header);
    void guessedInput2Header(MatrixHeader header);

signals:
    void output(Matrix);
    void guessedOutputHeader(MatrixHeader);

private:
    void startWhenReady();

    Matrix inputFirst;
    Matrix inputSecond;
    MatrixHeader header1;
    MatrixHeader header2;
};
