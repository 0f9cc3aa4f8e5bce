#pragma once

#include <QFunctionPointer>
#include <QString>

// Parts that only a window needs (the web engine under the formula editor) live in
// libraries loaded when they are first used, so headless runs never map them. The
// library is looked up beside the loaded sgraph libraries (the build tree or the
// installed lib/ folder).
//
// The function `symbol` of library `name` ("sgraph-editor" for libsgraph-editor.so.0);
// null with `problem` naming the file and the loader's error when it can not be loaded.
QFunctionPointer onDemandFunction(const QString& name, const char* symbol, QString* problem);
