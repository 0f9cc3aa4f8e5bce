// Plot layers: the line cache, markers, labels, error bars, grid, texts, maps, legend.
#include <gtest/gtest.h>

#include <QPicture>
#include <QSignalSpy>
#include <cmath>

#include "ChartTestSupport.h"
#include "charts/Axis.h"
#include "charts/Legend.h"
#include "charts/PlotGrid.h"
#include "charts/PlotLine.h"
#include "charts/PlotMap.h"
#include "charts/PlotRange.h"
#include "charts/PlotScatter.h"
#include "charts/PlotText.h"
#include "charts/PlotVerticalLine.h"

using Charts::Axis;

namespace {

// Per pixel column of the plot area: the first and last inked row, -1 when none (the
// border rows, where the axis lines run, are left out).
std::vector<std::pair<int, int>> columnInk(const QImage& image) {
    // Rows 0 and height - 1 are skipped; any pixel whose RGB is not white counts as ink, and alpha
    // is masked off. A column inked from row 5 to row 40 gives {5, 40}.
    std::vector<std::pair<int, int>> ink(image.width(), {-1, -1});
    for (int x = 0; x < image.width(); ++x)
        for (int y = 1; y + 1 < image.height(); ++y)
            if ((image.pixel(x, y) & 0xffffff) != 0xffffff) {
                if (ink[x].first < 0)
                    ink[x].first = y;
                ink[x].second = y;
            }
    return ink;
}

// A sine with noise of +-0.3, like a spectrum's baseline under detector noise.
QVector<QPointF> noisySine(int n, double from, double to) {
    QVector<QPointF> points;
    // A linear congruential generator with a fixed seed gives the same points on every run and on
    // every platform.
    std::uint32_t state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state divided by 2^24 lie in [0, 1); after subtracting 0.5 and
        // scaling by 0.6 the noise lies in [-0.3, 0.3).
        const double noise = 0.6 * (double(state >> 8) / double(1u << 24) - 0.5);
        // The points are evenly spaced from "from" to "to", both included; n must be at least 2,
        // or the division is by zero.
        const double x = from + (to - from) * i / (n - 1);
        points.append({x, std::sin(x) + noise});
    }
    return points;
}

}  // namespace

TEST(PlotLine, DataLeftOfTheViewDrawNothingPansExtendZoomsRebuild) {
    ChartScene s;
    auto* line = new Charts::PlotLine;
    line->setData(noisySine(101, 0, 10));
    EXPECT_DOUBLE_EQ(line->xMin(), 0);
    EXPECT_DOUBLE_EQ(line->xMax(), 10);
    s.chart->addPlot(line);
    s.viewport()->grid()->setVisible(false);
    s.chart->axis(Axis::BOTTOM)->setRange(20, 30);
    s.chart->axis(Axis::LEFT)->setRange(-2, 2);
    // The data cover x 0..10 while the view shows 20..30, so nothing is drawn.
    EXPECT_EQ(inkCount(s.plotArea(s.render())), 0);
    // The cache is built once on the first render even when no data are visible.
    const int built = line->cacheRebuildCount();
    EXPECT_EQ(built, 1);

    // Panning (the content follows the pointer to the right) keeps the cache...
    const double w = s.area().width();
    // A pan of a tenth of the width moves the view one unit left, from 20..30 to 19..29.
    s.chart->translate(QPointF(w / 10, 0));
    EXPECT_EQ(inkCount(s.plotArea(s.render())), 0);
    EXPECT_EQ(line->cacheRebuildCount(), built);
    // ...also when it uncovers the data, which are then drawn.
    s.chart->translate(QPointF(w * 1.4, 0));
    EXPECT_NEAR(s.chart->axis(Axis::BOTTOM)->min(), 5, 1e-9);
    EXPECT_GT(inkCount(s.plotArea(s.render())), 100);
    EXPECT_EQ(line->cacheRebuildCount(), built);
    // Zooming changes the pixel scale: the cache is rebuilt.
    s.chart->zoom(0.5, QPointF(w / 2, 0), {Axis::BOTTOM});
    s.render();
    EXPECT_EQ(line->cacheRebuildCount(), built + 1);
    // A scale change inside the tolerance (0.000618 relative) keeps it.
    s.chart->zoom(1.0003, QPointF(w / 2, 0), {Axis::BOTTOM});
    s.render();
    EXPECT_EQ(line->cacheRebuildCount(), built + 1);
}

TEST(PlotLine, RasterAndVectorDrawingsCoverTheSamePixels) {
    // 20000 points over a few hundred columns: the reduction merges ~40 points per column.
    ChartScene s(QSizeF(640, 400));
    auto* line = new Charts::PlotLine;
    line->setColor(Qt::red);
    line->setData(noisySine(20000, 0, 12));
    s.chart->addPlot(line);
    s.viewport()->grid()->setVisible(false);
    s.chart->autoscale();
    s.chart->zoom(0.6, QPointF(200, 100), {Axis::BOTTOM});
    const QImage raster = s.plotArea(s.render());

    // QPicture records painter commands instead of pixels, so rendering into it takes the vector
    // drawing path.
    QPicture picture;  // not a raster device: the polyline path
    {
        QPainter painter(&picture);
        s.scene.render(&painter, QRectF(), s.scene.sceneRect());
    }
    // Replaying the recording onto a white raster gives an image that can be compared pixel by
    // pixel.
    QImage vectorImage(s.scene.sceneRect().size().toSize(), QImage::Format_ARGB32_Premultiplied);
    vectorImage.fill(Qt::white);
    {
        QPainter painter(&vectorImage);
        picture.play(&painter);
    }
    const QImage vector = s.plotArea(vectorImage);
    // The two may differ by a column where the plot area sits at a fractional pixel
    // position (images and lines round it differently), so each raster column is held
    // against the vector columns beside it.
    const auto a = columnInk(raster);
    const auto b = columnInk(vector);
    int inked = 0;
    // Two columns at each edge are skipped, where the plot area's border can be shifted by
    // rounding.
    for (std::size_t x = 2; x + 2 < a.size(); ++x) {
        if (a[x].first < 0)
            continue;
        ++inked;
        int low = b[x].first, high = b[x].second;
        // Each vector column is widened with its inked neighbours to allow for a one-column
        // offset.
        for (std::size_t n : {x - 1, x + 1}) {
            if (b[n].first >= 0) {
                low = low < 0 ? b[n].first : std::min(low, b[n].first);
                high = std::max(high, b[n].second);
            }
        }
        // A raster column with no vector ink in itself or either neighbour means the two drawings
        // disagree.
        ASSERT_GE(low, 0) << "column " << x << " only in the raster drawing";
        EXPECT_GE(a[x].first, low - 1) << "column " << x;
        EXPECT_LE(a[x].second, high + 1) << "column " << x;
    }
    // The total ink must agree to within 10% of the vector count.
    EXPECT_NEAR(inkCount(raster), inkCount(vector), inkCount(vector) / 10);
    EXPECT_EQ(inked, int(a.size()) - 4);  // the line crosses the whole area
}

TEST(PlotLine, PointsOutOfOrderAreDrawnAsTheyCome) {
    ChartScene s(QSizeF(400, 300));
    auto* line = new Charts::PlotLine;
    line->setData(QVector<QPointF>{{0, 0}, {10, 10}, {5, 0}});
    s.chart->addPlot(line);
    s.viewport()->grid()->setVisible(false);
    s.chart->autoscale();
    EXPECT_GT(inkCount(s.plotArea(s.render())), 50);
    // Unsorted data are drawn without building a cache, so the rebuild count stays at zero.
    EXPECT_EQ(line->cacheRebuildCount(), 0);
    // Only the point at x = 5 lies in 4..6, so both ends of the extent are its y of 0.
    EXPECT_EQ(line->yExtent(4, 6), std::make_pair(0.0, 0.0));
}

TEST(PlotScatter, LabelBoxGrowsUpwardsTwentyPixelsPerLine) {
    const QRectF box = Charts::PlotScatter::labelBox(QPointF(100, 200), "Fe I\nFe II\nCr I");
    // Three lines give 3 x 20 = 60 px of height; the box ends 5 px above the point, so top = 200 -
    // 5 - 60 = 135, and it starts 10 px left of the point with a width of 200.
    EXPECT_EQ(box, QRectF(90, 200 - 5 - 60, 200, 60));
    EXPECT_EQ(Charts::PlotScatter::labelBox(QPointF(0, 0), "Fe").height(), 20);
}

TEST(PlotScatter, ShapesFillsAndLabelOnlyPoints) {
    struct Case {
        int shape;
        bool centreInked, outlineInked;
    };
    // The shapes alternate filled and hollow up to 7: 2, 4 and 6 leave the centre pixel unpainted,
    // and shape 8 draws no marker at all.
    const Case cases[] = {{0, true, true},  {1, true, true},  {2, false, true},
                          {3, true, true},  {4, false, true}, {5, true, true},
                          {6, false, true}, {7, true, true},  {8, false, false}};
    for (const Case& c : cases) {
        ChartScene s(QSizeF(300, 300));
        auto* scatter = new Charts::PlotScatter;
        scatter->addPoint(0, 0, c.shape, Qt::blue, 6);
        s.chart->addPlot(scatter);
        s.viewport()->grid()->setVisible(false);
        s.chart->axis(Axis::BOTTOM)->setRange(-1, 1);
        s.chart->axis(Axis::LEFT)->setRange(-1, 1);
        const QImage area = s.plotArea(s.render());
        const QPoint centre(area.width() / 2, area.height() / 2);
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(area.pixelColor(centre) == QColor(Qt::blue), c.centreInked);
        // A 17 x 17 window around the centre catches the outline of a size-6 marker.
        EXPECT_EQ(inkCount(area.copy(QRect(centre - QPoint(8, 8), QSize(17, 17)))) > 0,
                  c.outlineInked);
    }
    // Shape 8 with a label: ink in the label's box and nowhere else.
    ChartScene s(QSizeF(300, 300));
    auto* scatter = new Charts::PlotScatter;
    scatter->addPoint(0, 0, 8, Qt::blue, 6, "Fe II");
    s.chart->addPlot(scatter);
    s.viewport()->grid()->setVisible(false);
    s.chart->axis(Axis::BOTTOM)->setRange(-1, 1);
    s.chart->axis(Axis::LEFT)->setRange(-1, 1);
    QImage area = s.plotArea(s.render());
    const QPointF at = scatter->toPixel(0, 0);
    const QRect box =
        Charts::PlotScatter::labelBox(at, "Fe II").toAlignedRect().intersected(area.rect());
    const int inBox = inkCount(area.copy(box));
    EXPECT_GT(inBox, 0);
    // With shape 8, every inked pixel lies in the label box, so the label is the only thing drawn.
    EXPECT_EQ(inkCount(area), inBox);
}

TEST(PlotScatter, ErrorBarsEndInCapsAtTheExtents) {
    ChartScene s(QSizeF(400, 400));
    auto* scatter = new Charts::PlotScatter;
    Charts::ScatterPoint p;
    p.x = 0;
    p.y = 0;
    p.shape = 9;  // no marker, so that only the bars show
    p.color = Qt::black;
    // The first value of yError extends above the point, so the bar goes up one unit and not down.
    p.yError = {1, 0};  // above only
    // The second value of xError extends to the right, two units.
    p.xError = {0, 2};  // right only
    scatter->addPoint(p);
    s.chart->addPlot(scatter);
    s.viewport()->grid()->setVisible(false);
    s.chart->axis(Axis::BOTTOM)->setRange(-4, 4);
    s.chart->axis(Axis::LEFT)->setRange(-4, 4);
    const QImage area = s.plotArea(s.render());
    const QPoint centre = scatter->toPixel(0, 0).toPoint();
    const QPoint above = scatter->toPixel(0, 1).toPoint();
    const QPoint right = scatter->toPixel(2, 0).toPoint();
    const QPoint below = scatter->toPixel(0, -1).toPoint();
    const QPoint left = scatter->toPixel(-2, 0).toPoint();
    const auto inked = [&](QPoint q) { return (area.pixel(q) & 0xffffff) != 0xffffff; };
    // Each bar ends in a cap that reaches 3 pixels to each side of the bar's end.
    EXPECT_TRUE(inked(above + QPoint(3, 0)));  // the cap reaches 3 pixels to the side
    EXPECT_TRUE(inked((centre + above) / 2));
    EXPECT_TRUE(inked(right + QPoint(0, -3)));
    // The zero extents below and to the left draw nothing.
    EXPECT_FALSE(inked(below));
    EXPECT_FALSE(inked(left));
}

TEST(PlotGrid, MajorLinesAtTicksAndMinorLinesBetweenDistantTicks) {
    ChartScene s(QSizeF(800, 700));
    s.chart->addPlot(new Charts::PlotLine);
    // On a 0..100 axis the ticks fall 10 apart; with more than 50 px between ticks, minor lines
    // are added between them.
    s.chart->axis(Axis::LEFT)->setRange(0, 100);  // ticks 10 apart, more than 50 pixels
    s.chart->axis(Axis::BOTTOM)->setRange(0, 1);
    const QImage area = s.plotArea(s.render());
    int major = 0, minor = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const QColor c = area.pixelColor(x, y);
            major += c == Charts::PlotGrid::majorColor();
            minor += c == Charts::PlotGrid::minorColor();
        }
    EXPECT_GT(major, 1000);
    EXPECT_GT(minor, 500);
    // The row of the value 50 carries a major line.
    const int row = int(std::floor(s.viewport()->plots().last()->toPixel(0.5, 50).y()));
    int onRow = 0;
    for (int x = 0; x < area.width(); ++x)
        onRow += area.pixelColor(x, row) == Charts::PlotGrid::majorColor();
    // A dashed line covers only part of the row, so more than a quarter of the width is required.
    EXPECT_GT(onRow, area.width() / 4);  // dashed
}

TEST(PlotText, RelativePositionsFromTheBottomLeft) {
    ChartScene s;
    auto* text = new Charts::PlotText;
    s.chart->addPlot(text);
    text->addText("y = a + b x\nR2 = 0.99", QPointF(0.04, 0.9));
    const QSizeF area = s.area();
    const QRectF rect = text->pixelRect(text->texts().first());
    EXPECT_NEAR(rect.left(), 0.04 * area.width(), 1e-9);
    // Positions are relative to the bottom left, so y = 0.9 puts the top at (1 - 0.9) = 0.1 of the
    // height from the top.
    EXPECT_NEAR(rect.top(), 0.1 * area.height(), 1e-9);
    Charts::PlotTextRecord boxed;
    boxed.rect = QRectF(0.5, 0.25, 0.5, 0.25);
    const QRectF r = text->pixelRect(boxed);
    // A rect with y 0.25 and height 0.25 reaches up to 0.5, which is 0.5 of the height from the
    // top.
    EXPECT_NEAR(r.top(), 0.5 * area.height(), 1e-9);
    EXPECT_NEAR(r.height(), 0.25 * area.height(), 1e-9);
    EXPECT_GT(inkCount(s.plotArea(s.render())), 0);
}

TEST(PlotMap, BlueGreenRedScale) {
    struct Case {
        double t;
        QColor color;
    };
    const Case cases[] = {{0, QColor(0, 0, 255)},   {0.25, QColor(0, 127, 127)},
                          {0.5, QColor(0, 255, 0)}, {0.75, QColor(127, 127, 0)},
                          {1, QColor(255, 0, 0)},   {-1, QColor(0, 0, 255)}};
    for (const Case& c : cases)
        EXPECT_EQ(Charts::PlotMap::scaleColor(c.t), c.color) << c.t;

    Charts::PlotMap map;
    // Values 0, 1, 2 and NaN on a 2 x 2 grid: the lowest value maps to blue, the highest to red,
    // and NaN is left fully transparent.
    map.setData({0, 1, 2, std::nan("")}, 2, 2, QRectF(10, 0, 5, 1));
    EXPECT_EQ(map.image().pixelColor(0, 1), QColor(0, 0, 255));  // row 0 at the bottom
    EXPECT_EQ(map.image().pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(map.image().pixelColor(1, 0).alpha(), 0);
    EXPECT_DOUBLE_EQ(map.xMin(), 10);
    // The x range comes from the rect passed in: 10 to 10 + 5 = 15.
    EXPECT_DOUBLE_EQ(map.xMax(), 15);
    QSignalSpy redraws(&map, &Charts::Plot::redrawRequest);
    map.setSmooth(true);
    // Turning smoothing on asks for exactly one redraw.
    EXPECT_EQ(redraws.size(), 1);
}

TEST(PlotRange, BordersAreDraggedWhenEditable) {
    ChartScene s;
    auto* range = new Charts::PlotRange;
    range->addRange({20, 40, "Fe"});
    s.chart->addPlot(range);
    s.layout();
    s.chart->axis(Axis::BOTTOM)->setRange(0, 100);
    s.chart->axis(Axis::LEFT)->setRange(0, 1);
    QSignalSpy changed(range, &Charts::PlotRange::rangesChanged);
    const double x20 = range->toPixel(20, 0).x();
    const double x30 = range->toPixel(30, 0).x();
    s.drag(s.viewport(), QPointF(x20, 50), QPointF(x30, 50), Qt::LeftButton);
    // While the range is not editable, a drag on its border pans the chart and leaves the range as
    // it is.
    EXPECT_EQ(changed.size(), 0);  // not editable: the drag pans
    EXPECT_NE(s.chart->axis(Axis::BOTTOM)->min(), 0);
    s.chart->axis(Axis::BOTTOM)->setRange(0, 100);
    range->setEditable(true);
    // The drag starts 2 px inside the border so that it lands on it; the border moves to 30,
    // within half a unit.
    s.drag(s.viewport(), QPointF(x20 + 2, 50), QPointF(x30, 50), Qt::LeftButton);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_NEAR(range->ranges().first().from, 30, 0.5);
    EXPECT_DOUBLE_EQ(s.chart->axis(Axis::BOTTOM)->min(), 0);  // the layer took the drag
}

TEST(PlotVerticalLine, DrawsAcrossTheAreaAndNeverWidensY) {
    ChartScene s;
    auto* lines = new Charts::PlotVerticalLine;
    lines->addLine(404.58, "Fe I");
    lines->addLine(425.43);
    s.chart->addPlot(lines);
    s.viewport()->grid()->setVisible(false);
    s.chart->axis(Axis::LEFT)->setRange(0, 1);
    s.chart->autoscale();
    // The data span 404.58..425.43 is 20.85 wide, and 10% of it, 2.085, is added as margin below
    // the lowest line.
    EXPECT_NEAR(s.chart->axis(Axis::BOTTOM)->min(), 404.58 - 2.085, 1e-9);
    // Vertical lines have no y extent, so autoscale keeps the left range set just before.
    EXPECT_DOUBLE_EQ(s.chart->axis(Axis::LEFT)->max(), 1);
    const QImage area = s.plotArea(s.render());
    const int column = int(std::floor(lines->toPixel(425.43, 0).x()));
    int inked = 0;
    for (int y = 0; y < area.height(); ++y)
        inked += (area.pixel(column, y) & 0xffffff) != 0xffffff;
    // The line runs the full height of the area, allowing for up to two rows lost at the edges.
    EXPECT_GT(inked, area.height() - 3);
}

TEST(Legend, EntriesBesideThePlotAreaClearedWithTheData) {
    ChartScene s;
    s.chart->addPlot(new Charts::PlotLine);
    Charts::Legend* legend = s.chart->createLegend(Axis::RIGHT, "sample");
    legend->addEntry(2, Qt::red, 5, "steel");
    legend->addEntry(2, Qt::green, 5, "basalt");
    legend->addColorbar("Fe", 0.5, 12);
    s.layout();
    EXPECT_EQ(legend->title(), "sample");
    ASSERT_EQ(legend->entries().size(), 2);
    EXPECT_EQ(legend->entries()[1]->text(), "basalt");
    const QRectF area = s.viewport()->mapRectToScene(s.viewport()->rect());
    // The legend sits to the right of the plot area, on the RIGHT side it was created for.
    EXPECT_GE(legend->mapRectToScene(legend->rect()).left(), area.right());
    EXPECT_GT(legend->entries()[0]->size().width(), 0);
    // Clearing the data removes the legend's entries and colour bars, while clearing the plots
    // removes the legend itself.
    s.chart->clearPlotsData();
    EXPECT_TRUE(legend->entries().isEmpty());
    EXPECT_TRUE(legend->colorbars().isEmpty());
    s.chart->clearPlots();
    EXPECT_EQ(s.chart->legend(), nullptr);
}
