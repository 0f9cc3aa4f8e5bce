#pragma once

#include <QGraphicsView>
#include <QWidget>

#include "PlotLayerMenu.h"

class DIContainer;
class QGraphicsScene;
class QMenuBar;

namespace Charts {

class ChartXY;

// The view a chart is shown in: it keeps the chart the size of the view.
class ChartView : public QGraphicsView {
    Q_OBJECT
public:
    ChartView(QGraphicsScene* scene, ChartXY* chart, QWidget* parent = nullptr);
    // Gives the chart the view's size now (also when the view is not shown).
    void fitChart();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ChartXY* chart;
};

// A window's chart with its menu bar ("Autoscale", zoom steps, "Chart settings", "Save")
// and the export to SVG, PDF and bitmap files.
class PaintingSurfaceContainer : public QWidget {
    Q_OBJECT
public:
    explicit PaintingSurfaceContainer(QWidget* parent = nullptr);

    ChartXY* chart() const { return chartItem; }
    ChartView* view() const { return chartView; }
    QMenuBar* menuBar() const { return menu; }
    DIContainer* dependencyInjector() const { return injector; }
    void setIconProvider(const IconProvider& provider) { icons = provider; }

    // The file-dialog filter: PNG (the default), SVG and PDF, then the other bitmap
    // formats Qt can write but cursors and icons.
    static QString fileFilter();
    // The format of one filter entry ("svg" of "Scalable Vector Graphics (*.svg)").
    static QString formatOfFilter(const QString& filter);
    // An SVG file's font families replaced by the installed ones Qt measured the text
    // with, so that viewers draw text at the width the layout gave it.
    static QByteArray withInstalledFonts(const QByteArray& svg);
    // Whether `suffix` (any case) names a format exportToFile writes.
    static bool isExportFormat(const QString& suffix);
    // Writes the chart to `fileName`: SVG or PDF by suffix (any case), a bitmap in the
    // suffix's format otherwise. A name whose suffix is no such format gets "." + `format`
    // appended when `format` is given (the file type chosen in the dialog). Returns the
    // error text, empty on success. Asks nothing, so that it also serves headless exports.
    QString exportToFile(QString fileName, const QString& format = QString());

public slots:
    void setDependencyInjector(DIContainer* dependencyInjector);
    // The "Save" action: asks for a file name, exports, shows a failure in a message box.
    void exportChart();
    void showChartSettings();
    void showLayerMenu(const QPoint& screenPos);

private:
    void zoomAboutCenter(double factor, bool xAxes);

    QMenuBar* menu;
    QGraphicsScene* scene;
    ChartXY* chartItem;
    ChartView* chartView;
    DIContainer* injector = nullptr;
    IconProvider icons;
};

}  // namespace Charts
