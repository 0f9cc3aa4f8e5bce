#pragma once

#include "common/CommonNode.h"

// Base of the common node shape: one dataset input ("1input(Matrix)") and one dataset
// output ("2output(Matrix)"), with the header guess passed along. A new input header is
// kept in `guessedHeader`; the output's guess is outputHeader() of it, sent on every change
// of the input header and whenever the node calls updateGuessedOutput() (a parameter that
// changes the output's columns).
class TransformNode : public CommonNode {
    Q_OBJECT
public:
    using CommonNode::CommonNode;

    void updateGuessedOutput() override;

public slots:
    void guessedInputHeader(MatrixHeader header);

signals:
    void output(Matrix);
    void guessedOutputHeader(MatrixHeader);

protected:
    // The output's header guess for the input's (null while unknown); the input's by default.
    virtual MatrixHeader outputHeader(const MatrixHeader& input) const;
    // A new input header arrived (before the output's guess is sent): for panels that list
    // its columns.
    virtual void inputHeaderChanged() {}

    MatrixHeader guessedHeader;
};
