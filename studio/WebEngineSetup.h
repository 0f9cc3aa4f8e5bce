#pragma once

#include <QString>

namespace studio {

// The formula editor's web engine refuses to start as root with its sandbox on, and then
// ends the whole process. Run before the application object: as root (and without a
// sandbox choice of the user's), the sandbox is turned off through
// QTWEBENGINE_DISABLE_SANDBOX. Returns the note for the log, empty when nothing was done.
QString prepareWebEngine();
// The note of prepareWebEngine(), for the window's log.
QString webEngineNote();

}  // namespace studio
