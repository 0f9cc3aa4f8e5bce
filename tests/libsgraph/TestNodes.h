/*
 * Two minimal nodes for framework tests. SourceNode only declares output signals of four types.
 * SinkNode offers input slots, an extra helper slot, an output signal and one value, threshold,
 * whose changes it applies and reports.
 */
#pragma once

#include <QVariant>

#include "common/CommonNode.h"

// Small nodes used by the framework tests.
class SourceNode : public CommonNode {
    Q_OBJECT
public:
    using CommonNode::CommonNode;
signals:
    void output(Matrix);
    void outputModel(MathModel2D);
    void outputRanges(Ranges);
    void guessedOutputHeader(MatrixHeader);
};

class SinkNode : public CommonNode {
    Q_OBJECT
public:
    using CommonNode::CommonNode;
    Matrix received;
    double threshold = 1.0;

    void valueChanged(QString key, QVariant value) override {
        if (key != "threshold")
            return;
        const double old = threshold;
        threshold = value.toDouble();
        reportValueChange(key, old, value);
    }

public slots:
    void input(Matrix m) { received = m; }
    void inputModel(MathModel2D) {}
    void inputRanges(Ranges) {}
    void helper(Matrix) {}
signals:
    void output(Matrix);
};
