#pragma once

#include <QString>
#include <mutex>

#include "common/CommonNode.h"
#include "data/MatrixCopy.h"

// Saves its input as a dataset file pair of its own (".qvi" and ".qvd") at a path the
// user chooses. The pair is written under a temporary name beside the target and moved
// into place only when complete, so an existing dataset at that path is replaced by
// exactly the input, or (on any failure) left as it was. The input's own files are
// never a valid target.
class OutputDatasetNode : public CommonNode {
    Q_OBJECT
public:
    explicit OutputDatasetNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    QString dataPath() const { return path; }

    // A "data" value that names no file, found before running (the node itself reports it
    // only when it runs); and the warning that nothing will be saved when no file is given.
    Q_INVOKABLE QStringList parameterErrors() const;
    Q_INVOKABLE QStringList parameterWarnings() const;

public slots:
    void input(Matrix dataset);
    void stopComputation() override;

private:
    void save(const Matrix& dataset, const QString& target);

    QString path;
    QString pathError;  // a value given for "data" that names no file
    MatrixCopy copy;
    std::mutex saveMutex;  // one copy at a time: the copy operation is shared
};
