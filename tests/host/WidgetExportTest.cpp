#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QRegularExpression>
#include <QSplitter>
#include <gtest/gtest.h>

#include "WidgetExport.h"
#include "charts/Axis.h"
#include "charts/ChartXY.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotLine.h"

TEST(WidgetExport, WritesBySuffix) {
    QTemporaryDir dir;
    QLabel label("Fe I 404.58 nm");
    label.resize(400, 300);
    struct Case {
        const char* name;
        QByteArray start;  // file signature
    } cases[] = {{"plot.svg", "<?xml"}, {"plot.pdf", "%PDF"}, {"sub/plot.png", "\x89PNG"}};
    for (const Case& c : cases) {
        const QString path = dir.path() + "/" + c.name;
        EXPECT_EQ(host::exportWidget(&label, path), QString()) << c.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_TRUE(file.read(8).startsWith(c.start)) << c.name;
    }
    EXPECT_EQ(QImage(dir.path() + "/sub/plot.png").size(), QSize(400, 300));
    EXPECT_TRUE(
        host::exportWidget(&label, dir.path() + "/plot.xyz").contains("unknown image format"));
    EXPECT_FALSE(host::exportWidget(nullptr, dir.path() + "/none.png").isEmpty());
}

TEST(WidgetExport, ChartWindowsUseTheChartExport) {
    // A never-shown window holding a chart beside a form in a splitter, as a visualizer
    // node emits it (splitters lay out their children only when shown).
    QWidget window;
    window.resize(1000, 700);
    auto* layout = new QVBoxLayout(&window);
    auto* splitter = new QSplitter(&window);
    auto* chart = new Charts::PaintingSurfaceContainer(splitter);
    splitter->addWidget(chart);
    splitter->addWidget(new QLabel("form", splitter));
    layout->addWidget(splitter);
    auto* line = new Charts::PlotLine;
    line->setData(QVector<QPointF>{{200, 1}, {300, 4}, {400, 2}});
    chart->chart()->addPlot(line);
    chart->chart()->setAxisTitle(Charts::Axis::BOTTOM, "Wavelength [nm]");
    chart->chart()->autoscale();
    QTemporaryDir dir;
    const QString svg = dir.filePath("results/plot.svg");
    EXPECT_EQ(host::exportWidget(&window, svg), QString());
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("polyline"));
    EXPECT_TRUE(text.contains("Wavelength [nm]"));
    EXPECT_FALSE(text.contains("Autoscale"));  // the chart, not the window's menu bar
    // Drawn at the size the chart has in the window, not at a default of a few pixels.
    const QRegularExpression viewBox("viewBox=\"0 0 (\\d+) (\\d+)\"");
    const QRegularExpressionMatch box = viewBox.match(QString::fromUtf8(text));
    ASSERT_TRUE(box.hasMatch());
    EXPECT_GT(box.captured(1).toInt(), 500);
    EXPECT_GT(box.captured(2).toInt(), 400);
    EXPECT_FALSE(window.isVisible());
    // The window was given a usable size, and the bitmap is the chart view's.
    EXPECT_GE(window.width(), 200);
    const QString png = dir.filePath("plot.png");
    EXPECT_EQ(host::exportWidget(&window, png), QString());
    EXPECT_EQ(QImage(png).size(), chart->view()->viewport()->size());
    EXPECT_EQ(host::exportWidget(&window, dir.filePath("plot")),
              "Error while saving bitmap image into " + dir.filePath("plot") +
                  ". Didn't you forget file extension?");
}
