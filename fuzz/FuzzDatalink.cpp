// libFuzzer target: a data link file (.qvl) loaded as the project does, then the linked
// location checked.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <exception>

#include "data/Datalink.h"

namespace {
QTemporaryDir* folder = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir(QFile::exists("/dev/shm") ? "/dev/shm/fuzz_datalink-XXXXXX"
                                                         : QString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = folder->path() + "/link.qvl";
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        const Datalink link = Datalink::load(path);
        (void)link.exists();
        (void)link.toMap();
    } catch (const std::exception&) {
    }
    return 0;
}
