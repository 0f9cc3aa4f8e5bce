#pragma once

#include <QString>

class QWidget;

namespace host {

// Writes what `widget` shows to `path`: SVG or PDF by suffix, any other suffix as a
// bitmap Qt can write (png, jpg, bmp, ...). A window holding a chart is written by the
// chart's own export (the same as its "Save" action). Returns an error text, empty on
// success.
QString exportWidget(QWidget* widget, const QString& path);

}  // namespace host
