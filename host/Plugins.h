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
// Line databases are named relative to a work folder ("../nist.sqlite"): they are found
// beside the installation, whatever the working directory (which stays the user's, so
// that no relative path of the user ends up in the installation).
void findLineDatabases();

}  // namespace host
