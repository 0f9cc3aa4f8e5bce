#pragma once

#include "common/CommonNode.h"

// Brings a dataset (or data link) of the project into a graph and emits it unchanged on
// every run. Parameter "filename": the project-relative name of the entry.
class InputMatrixNode : public CommonNode {
    Q_OBJECT
public:
    explicit InputMatrixNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    bool process() override;
    void updateGuessedOutput() override;

    Matrix getDataset() const { return dataset; }
    QString getFilename() const { return filename; }

signals:
    void output(Matrix);
    void guessedOutputHeader(MatrixHeader);

private:
    // Opens the project's entry `name`; false (and no dataset) when there is none.
    bool open(const QString& name);

    QString filename;
    Matrix dataset;
};
