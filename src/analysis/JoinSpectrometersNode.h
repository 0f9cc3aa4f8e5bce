#pragma once

#include "common/TransformNode.h"

// Joins the spectra of two or three spectrometers with different wavelength ranges (a
// lab shot's UV, VIS and NIR files) into one spectrum per shot. Rows are paired by the
// value of a metadata column ("key"; empty: by row order); the joined axis is ascending,
// each overlap cut at its middle (kernels/AxisJoin.h). The output has the first input's
// rows in its order, its metadata columns followed by the others' new ones, and the
// global metadata of all. Mismatched row counts, keys that are missing, repeated or
// extra, different wavelength media and unsorted axes are errors naming them.
class JoinSpectrometersNode : public TransformNode {
    Q_OBJECT
    // With "inputs" 2 the third input is not listed and stays unconnected.
    Q_CLASSINFO("optionalInputs", "inputThird")
public:
    explicit JoinSpectrometersNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    void computationStarted() override;

    struct Parameters {
        int inputs = 2;
        QString key;
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p, const QList<Matrix>& inputs);
    void compute(const Parameters& p, const QList<Matrix>& inputs, const Matrix& out);

public slots:
    void inputFirst(Matrix matrix);
    void inputSecond(Matrix matrix);
    void inputThird(Matrix matrix);

private:
    void tryRun();

    Parameters current;
    Matrix received[3];

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
