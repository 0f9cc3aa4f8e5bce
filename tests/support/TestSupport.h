#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "data/DataFile.h"

namespace testsupport {

// Runs queued events until `done` holds or the timeout (ms) passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& content);

// A dataset of `rows` spectra over `calibration`, value(r, c) in every cell, written
// through the public interface and flushed.
Matrix makeDataset(const QString& path, const std::vector<float>& calibration, int rows,
                   const std::function<float(int, int)>& value);

// Reads spectrum `row` of a dataset into a vector.
std::vector<float> readRow(const Matrix& matrix, quint64 row);

// A program of the build's bin folder ("sgraph", "example_scatter_fit").
QString buildProgram(const QString& name);
// The environment of a program a test runs: HOME and XDG_CONFIG_HOME inside `home` (no user
// settings are read or written), offscreen Qt.
QProcessEnvironment programEnvironment(const QString& home);

struct ProgramRun {
    int status = -1;  // -1: crashed or did not finish in time
    QString out, err;
};
// Runs the build's program `name` with `args` in programEnvironment(home) and waits.
ProgramRun runProgram(const QString& name, const QStringList& args, const QString& home,
                      int timeoutMs = 120000);

}  // namespace testsupport
