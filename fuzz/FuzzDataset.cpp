// libFuzzer target: a dataset's metadata file (.qvi) opened as every reader opens it,
// beside a data file whose length the input chooses (even inputs: 64 KiB, odd ones:
// shorter than most declared sizes), then its rows, calibration and metadata read back.
// Every third input is also opened for update and flushed, which rewrites the metadata.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <exception>

#include "data/DataFile.h"

namespace {
QTemporaryDir* folder = nullptr;

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    // Memory-backed when available: two small files are written per input.
    folder = new QTemporaryDir(QFile::exists("/dev/shm") ? "/dev/shm/fuzz_dataset-XXXXXX"
                                                         : QString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray meta(reinterpret_cast<const char*>(data), int(size));
    const QString path = folder->path() + "/set.qvi";
    write(path, meta);
    write(folder->path() + "/set.qvd", QByteArray(size % 2 == 0 ? 65536 : int(size % 4096), '\1'));
    try {
        Matrix m = DataFile::open(path, size % 3 == 0 ? DataFile::Update : DataFile::Read);
        const quint64 samples = m->samples(), wavelengths = m->wavelengths();
        if (wavelengths > 0) {
            volatile float sink = 0;
            if (const float* axis = m->calibration())
                sink = sink + axis[wavelengths - 1];
            for (quint64 row : {quint64(0), samples - 1}) {
                if (samples == 0)
                    break;
                float* values = m->mapRow(0, row);
                sink = sink + values[wavelengths - 1];
                m->unmap(values);
            }
        }
        (void)m->table()->columns();
        (void)m->toJson();
        m->flush();
    } catch (const std::exception&) {
    }
    return 0;
}
