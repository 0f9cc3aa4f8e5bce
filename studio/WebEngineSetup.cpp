#include "WebEngineSetup.h"

#include <QByteArray>
#include <unistd.h>

namespace studio {

namespace {
QString& note() {
    static QString text;
    return text;
}
}  // namespace

QString prepareWebEngine() {
    if (geteuid() != 0)
        return QString();
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") &&
        !flags.contains("--no-sandbox"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The pages are the package's own (the formula editor); nothing from the network.
    note() = QStringLiteral(
        "running as root: the web engine of the editors starts without its sandbox "
        "(QTWEBENGINE_DISABLE_SANDBOX=1)");
    return note();
}

QString webEngineNote() {
    return note();
}

}  // namespace studio
