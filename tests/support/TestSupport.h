#pragma once

#include <QByteArray>
#include <QString>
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

}  // namespace testsupport
