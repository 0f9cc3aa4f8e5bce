#include "WidgetExport.h"

#include "charts/PaintingSurfaceContainer.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPrinter>
#include <QSvgGenerator>
#include <QWidget>

namespace host {

QString exportWidget(QWidget* widget, const QString& path) {
    if (!widget)
        return QStringLiteral("no window to export");
    // A chart window is written by the chart's own export, as its "Save" action does.
    auto* chart = qobject_cast<Charts::PaintingSurfaceContainer*>(widget);
    if (!chart)
        chart = widget->findChild<Charts::PaintingSurfaceContainer*>();
    if (chart) {
        if (widget->size().width() < 200 || widget->size().height() < 150)
            widget->resize(1000, 700);
        // Splitters and scroll areas lay out their children only when shown: show the
        // window off screen for the export, as the user would see it.
        const bool hidden = !widget->isVisible();
        if (hidden) {
            widget->setAttribute(Qt::WA_DontShowOnScreen, true);
            widget->show();
            QCoreApplication::processEvents();
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QString problem = chart->exportToFile(path);
        if (hidden)
            widget->hide();
        return problem;
    }
    if (widget->size().width() < 200 || widget->size().height() < 150)
        widget->resize(1000, 700);
    widget->ensurePolished();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "svg") {
        QSvgGenerator generator;
        generator.setFileName(path);
        generator.setSize(widget->size());
        generator.setViewBox(QRect(QPoint(0, 0), widget->size()));
        QPainter painter;
        if (!painter.begin(&generator))
            return "can not write " + path;
        widget->render(&painter);
        painter.end();
        return QFileInfo(path).size() > 0 ? QString() : "can not write " + path;
    }
    if (suffix == "pdf") {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setPageOrientation(QPageLayout::Landscape);
        QPainter painter;
        if (!painter.begin(&printer))
            return "can not write " + path;
        const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
        const double scale = std::min(double(page.width()) / widget->width(),
                                      double(page.height()) / widget->height());
        painter.scale(scale, scale);
        widget->render(&painter);
        painter.end();
        return QString();
    }
    if (!QImageWriter::supportedImageFormats().contains(suffix.toLatin1()))
        return "unknown image format '" + suffix + "' for " + path;
    if (!widget->grab().save(path))
        return "can not write " + path;
    return QString();
}

}  // namespace host
