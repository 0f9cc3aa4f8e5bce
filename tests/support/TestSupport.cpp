#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

Matrix makeDataset(const QString& path, const std::vector<float>& calibration, int rows,
                   const std::function<float(int, int)>& value) {
    Matrix matrix = DataFile::open(path, DataFile::Update);
    matrix->setWavelengths(calibration.size());
    matrix->setSamples(rows);
    float* axis = matrix->calibration();
    std::copy(calibration.begin(), calibration.end(), axis);
    for (int r = 0; r < rows; ++r) {
        float* row = matrix->mapRow(0, r);
        for (size_t c = 0; c < calibration.size(); ++c)
            row[c] = value(r, int(c));
        matrix->unmap(row);
    }
    matrix->flush(true);
    return matrix;
}

std::vector<float> readRow(const Matrix& matrix, quint64 row) {
    const float* values = matrix->mapRow(0, row);
    std::vector<float> result(values, values + matrix->wavelengths());
    matrix->unmap(const_cast<float*>(values));
    return result;
}

}  // namespace testsupport
