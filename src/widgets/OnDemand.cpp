#include "widgets/OnDemand.h"

#include <QFileInfo>
#include <QLibrary>
#include <dlfcn.h>

namespace {

// The folder of the library this function is linked into.
QString ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&onDemandFunction), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

}  // namespace

QFunctionPointer onDemandFunction(const QString& name, const char* symbol, QString* problem) {
    QLibrary library(ownFolder() + "/lib" + name, 0);
    // Loaded libraries stay: their code (dialogs, the web engine) lives until exit.
    if (!library.load()) {
        if (problem)
            *problem = library.fileName() + ": " + library.errorString();
        return nullptr;
    }
    QFunctionPointer function = library.resolve(symbol);
    if (!function && problem)
        *problem = library.fileName() + ": no function " + QString::fromLatin1(symbol) + ": " +
                   library.errorString();
    return function;
}
