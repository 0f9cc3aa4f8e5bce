#pragma once

#include <QString>

namespace host {

// The installation root: the folder above the running binary's bin/.
QString installRoot();
// The installed plug-in folder (installRoot() + lib/sgraph/plugins).
QString pluginDirectory();
// Loads every plug-in of `directory` whose IID is "quorlin.toolkit" and registers their
// nodes, in order of the toolkits' id() (the basic package first). Problems are written
// to the standard error stream; returns the number of toolkits loaded.
int loadToolkits(const QString& directory);
// Line databases are opened by names relative to the working directory ("../nist.sqlite"):
// work from a folder whose parent holds the installed databases.
void enterDatabaseFolder();

}  // namespace host
