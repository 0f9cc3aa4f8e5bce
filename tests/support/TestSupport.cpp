#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace testsupport {

QString buildProgram(const QString& name) {
    return QStringLiteral(SGRAPH_BUILD_DIR "/bin/") + name;
}

QProcessEnvironment programEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

ProgramRun runProgram(const QString& name, const QStringList& args, const QString& home,
                      int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(programEnvironment(home));
    process.start(buildProgram(name), args);
    const bool finished = process.waitForFinished(timeoutMs);
    EXPECT_TRUE(finished) << name.toStdString() << " did not finish";
    if (!finished)
        process.kill();
    process.waitForFinished();
    return {finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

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
