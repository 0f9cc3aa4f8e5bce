#pragma once

#include <QByteArray>
#include <QException>
#include <QString>
#include <stdexcept>
#include <string>

// Failures of a computation are exceptions carrying their message; a node's worker
// turns each into one error or info signal (see CommonNode::runWorker in common/CommonNode.h).
// Everything is thrown and caught by value.
namespace libsgraph {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    explicit Exception(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A failure reported to the user as an error.
class ErrorException : public Exception {
public:
    explicit ErrorException(const QString& message) : Exception(message) {}
};

// A condition reported to the user as information, not as an error.
class InfoException : public Exception {
public:
    explicit InfoException(const QString& message) : Exception(message) {}
};

}  // namespace libsgraph

// Cancellation of a node computation; ends the worker silently.
class ComputationAborted : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

// Cancellation of an AlgorithmOperation; ends the worker silently.
class AlgorithmOperationStopped : public std::runtime_error {
public:
    explicit AlgorithmOperationStopped(const QString& message = QString())
        : std::runtime_error(message.toStdString()) {}
};

class AlgorithmOperationWrongParameters : public std::invalid_argument {
public:
    explicit AlgorithmOperationWrongParameters(const QString& message)
        : std::invalid_argument(message.toStdString()) {}
};

class CommonException : public QException {
public:
    explicit CommonException(const QString& message)
        : message(message), latin1(message.toLatin1()) {}
    const char* what() const noexcept override { return latin1.constData(); }
    CommonException* clone() const override { return new CommonException(*this); }
    void raise() const override { throw *this; }
    QString text() const { return message; }

private:
    QString message;
    QByteArray latin1;
};
