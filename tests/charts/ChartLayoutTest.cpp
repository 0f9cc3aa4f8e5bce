// Room for everything a chart draws: tick labels, titles and the legend stay inside the
// chart and off the plot area, whatever the ranges and lengths.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QSvgGenerator>

#include "ChartTestSupport.h"
#include "charts/Axis.h"
#include "charts/GraphicsTextWidget.h"
#include "charts/Legend.h"
#include "charts/PlotLine.h"
#include "charts/PlotScatter.h"

using Charts::Axis;

namespace {

// Rows of ink in the outermost `border` pixels of the picture (a cut-off text leaves some).
int inkOnBorder(const QImage& image, int border = 1) {
    // Alpha is masked off, and render() fills the image with white first, so any non-white pixel
    // in the band was drawn there, for example by a cut-off label.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool edge = x < border || y < border || x >= image.width() - border ||
                              y >= image.height() - border;
            if (edge && (image.pixel(x, y) & 0xffffff) != 0xffffff)
                ++count;
        }
    return count;
}

// Maps an item-local rectangle into scene coordinates, so boxes from different items can be
// compared.
QRectF sceneRectOf(QGraphicsItem* item, const QRectF& rect) {
    return item->mapRectToScene(rect);
}

}  // namespace

// Covers each range in the list at two chart sizes and checks that tick labels don't overlap, stay
// inside the scene and keep off the plot area.
TEST(ChartLayout, TickLabelsStayInsideTheChartForAnyRange) {
    struct Range {
        double min, max;
    };
    // From a millionth to millions, both signs, labels of 1 to 12 characters.
    const Range ranges[] = {{0, 1e-6},      {1e-6, 9e-6},     {0.0001, 0.0005}, {0, 1},
                            {224.3, 326.9}, {1e5, 1e6},       {-1e6, 1e6},      {-123456, 987654},
                            {-3e-6, 7e-6},  {999990, 1000010}};
    for (const QSizeF size : {QSizeF(800, 600), QSizeF(420, 300)}) {
        for (const Range& r : ranges) {
            SCOPED_TRACE(testing::Message() << r.min << " .. " << r.max << " at " << size.width());
            ChartScene s(size);
            // The small chart with the two axes of the plot nodes; four axes of 12-character
            // labels and titles do not fit in 420 x 300 pixels at all.
            const QVector<Axis::Position> used =
                size.width() > 500
                    ? QVector<Axis::Position>{Axis::LEFT, Axis::BOTTOM, Axis::RIGHT, Axis::TOP}
                    : QVector<Axis::Position>{Axis::LEFT, Axis::BOTTOM};
            for (Axis::Position side : used) {
                s.chart->axis(side)->setRange(r.min, r.max);
                s.chart->setAxisTitle(side, "Cr II 267.72 nm [a.u.]");
            }
            s.chart->setTitle("Steel UV");
            const QImage image = s.render();
            const QRectF whole = s.scene.sceneRect();
            // The plot area's rectangle in scene coordinates.
            const QRectF plot = sceneRectOf(s.viewport(), s.viewport()->rect());
            for (Axis::Position side : used) {
                Axis* a = s.chart->axis(side);
                const QVector<QRectF> labels = a->tickLabelRects();
                ASSERT_GE(labels.size(), 2) << side;
                // Compares neighbouring entries only, so this relies on tickLabelRects returning
                // labels in axis order.
                for (int i = 1; i < labels.size(); ++i)  // labels apart from each other
                    EXPECT_FALSE(labels[i].intersects(labels[i - 1])) << side << " " << i;
                for (const QRectF& label : labels) {
                    const QRectF box = sceneRectOf(a, label);
                    EXPECT_TRUE(whole.contains(box)) << side << " " << box.x() << "," << box.y()
                                                     << " " << box.width() << "x" << box.height();
                    // The plot rectangle is shrunk by one pixel per side, so a label that merely
                    // touches the border line doesn't count.
                    EXPECT_FALSE(box.intersects(plot.adjusted(1, 1, -1, -1))) << side;
                }
            }
            // Zero ink on the outermost pixel ring means nothing was cut off at the chart's edge.
            EXPECT_EQ(inkOnBorder(image), 0);
            // Setting CHART_LAYOUT_KEEP to a directory saves each picture, named by range maximum
            // and chart width.
            if (qEnvironmentVariableIsSet("CHART_LAYOUT_KEEP"))
                image.save(QString("%1/ticks-%2-%3.png")
                               .arg(qEnvironmentVariable("CHART_LAYOUT_KEEP"))
                               .arg(r.max)
                               .arg(size.width()));
        }
    }
}

// A title and a left-axis title much longer than a 420-px chart must wrap onto several lines and
// stay inside the scene.
TEST(ChartLayout, LongTitlesWrapInsideTheChart) {
    ChartScene s(QSizeF(420, 320));
    auto* line = new Charts::PlotLine;
    line->setData(QVector<QPointF>{{0, 0}, {1, 1}});
    s.chart->addPlot(line);
    const QString title =
        "Steel UV, 30 shots: Cr II 267.72 nm against Fe II 259.94 nm after background removal";
    s.chart->setTitle(title);
    s.chart->setAxisTitle(Axis::LEFT,
                          "Intensity of Cr II 267.72 nm over the local baseline [a.u.]");
    s.layout();
    const QFontMetricsF metrics(s.chart->titleWidget()->textFont());
    Charts::GraphicsTextWidget* titleWidget = s.chart->titleWidget();
    const QRectF titleBox = sceneRectOf(titleWidget, titleWidget->rect());
    EXPECT_TRUE(s.scene.sceneRect().contains(titleBox));
    // More than one line high, and the text's lines fit its width.
    EXPECT_GT(titleBox.height(), 1.8 * metrics.height());
    // Text laid out at the box width less 8 must fit the box's width, and its height plus 4 must
    // fit the box's height within half a pixel.
    const QSizeF text = titleWidget->textSize(titleBox.width() - 8);
    EXPECT_LE(text.width(), titleBox.width());
    EXPECT_LE(text.height() + 4, titleBox.height() + 0.5);
    // The vertical title wraps along the plot's height.
    Charts::GraphicsTextWidget* left = s.chart->axisWidget(Axis::LEFT)->titleWidget();
    const QRectF leftBox = sceneRectOf(left, left->rect());
    EXPECT_TRUE(s.scene.sceneRect().contains(leftBox));
    // The left title is rotated, so its lines stack along its width; a width above 1.8 line
    // heights means it wrapped.
    EXPECT_GT(leftBox.width(), 1.8 * QFontMetricsF(left->textFont()).height());
    EXPECT_EQ(inkOnBorder(s.render()), 0);
}

TEST(GraphicsTextWidget, LongTextWrapsInsideItsBoxWithEveryWord) {
    Charts::GraphicsTextWidget title;
    const QString text = QString("Steel UV: Cr II 267.72 nm against Fe II 259.94 nm, ").repeated(3);
    title.setText(text);
    title.setWrapWidth(200);
    // The preferred size must already honour the 200-px wrap width.
    const QSizeF hint = title.effectiveSizeHint(Qt::PreferredSize);
    EXPECT_LE(hint.width(), 200);
    title.resize(hint);
    // Vector files do not clip text to its box: what is drawn must fit in it.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(400, 400));
    generator.setResolution(96);  // as the chart's export: the screen's metrics
    QPainter painter(&generator);
    title.paint(&painter, nullptr, nullptr);
    painter.end();
    // Captures the contents of every text element in document order.
    QRegularExpressionMatchIterator lines =
        QRegularExpression(QStringLiteral("<text[^>]*>([^<]*)</text>"))
            .globalMatch(QString::fromUtf8(buffer.data()));
    QStringList shown;
    while (lines.hasNext()) {
        const QString line = lines.next().captured(1).trimmed();
        // Every drawn line must measure at most 200 px in the widget's own font.
        EXPECT_LE(QFontMetricsF(title.textFont()).horizontalAdvance(line), 200)
            << line.toStdString();
        shown << line;
    }
    EXPECT_GE(shown.size(), 3);
    // The lines joined with spaces must equal the whole text once whitespace is simplified, so no
    // word was dropped or elided.
    EXPECT_EQ(shown.join(' ').simplified(), text.simplified());  // nothing elided
}

// The legend is created on the right and filled with 4, 10 or 30 entries. Whether it collapses or
// not, it must stay inside the chart and off the plot area and the left and bottom axes.
TEST(ChartLayout, LegendOfManyEntriesCollapsesAndNeverCoversThePlotOrAxes) {
    for (const int entries : {4, 10, 30}) {
        SCOPED_TRACE(entries);
        ChartScene s(QSizeF(700, 420));
        Charts::Legend* legend = s.chart->createLegend(Axis::RIGHT, "file");
        for (int k = 0; k < entries; ++k) {
            auto* line = new Charts::PlotLine;
            line->setData(QVector<QPointF>{{200, double(k)}, {300, double(k + 1)}});
            s.chart->addPlot(line);
            // Hues step by 12 degrees, so each entry gets its own colour.
            legend->addEntry(Charts::Square, QColor::fromHsv(k * 12, 255, 200), 5,
                             QString("steel_uv_shot_%1.txt").arg(k));
        }
        s.chart->autoscale();
        s.layout();
        ASSERT_EQ(legend->entries().size(), entries);
        if (qEnvironmentVariableIsSet("CHART_LAYOUT_KEEP"))
            s.render().save(QString("%1/legend-%2.png")
                                .arg(qEnvironmentVariable("CHART_LAYOUT_KEEP"))
                                .arg(entries));
        // The expected summary text fits only the 30-entry case, so this assumes 4 and 10 entries
        // stay at or under collapseBeyond.
        if (entries > legend->collapseBeyond()) {
            ASSERT_NE(legend->summary(), nullptr);
            EXPECT_EQ(legend->summary()->text(), "30 entries by file");
            for (auto* entry : legend->entries())
                EXPECT_FALSE(entry->isVisible());
        } else {
            EXPECT_EQ(legend->summary(), nullptr);
            for (auto* entry : legend->entries())
                EXPECT_TRUE(entry->isVisible());
        }
        const QRectF legendBox = sceneRectOf(legend, legend->rect());
        EXPECT_TRUE(s.scene.sceneRect().contains(legendBox));
        EXPECT_FALSE(legendBox.intersects(sceneRectOf(s.viewport(), s.viewport()->rect())));
        for (Axis::Position side : {Axis::LEFT, Axis::BOTTOM}) {
            Charts::AxisGraphicsWidget* axis = s.chart->axisWidget(side);
            EXPECT_FALSE(legendBox.intersects(sceneRectOf(axis, axis->rect()))) << side;
        }
        // Entries drawn inside the legend's box.
        for (auto* entry : legend->entries()) {
            if (entry->isVisible()) {
                EXPECT_TRUE(legendBox.contains(sceneRectOf(entry, entry->rect())));
            }
        }
    }
}
