// Ticks, axis arithmetic and pointer interaction of the chart.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <stdexcept>

#include "ChartTestSupport.h"
#include "charts/Axis.h"
#include "charts/NumberGeneratorNice.h"
#include "charts/PlotGrid.h"
#include "charts/PlotLine.h"
#include "charts/PlotScatter.h"

using Charts::Axis;

// In each case count is 11 and the values run from niceMin in steps of step. For 3..42 that is 0,
// 5, ..., 50, going past niceMax 45.
TEST(NumberGeneratorNice, NiceRangeStepAndValues) {
    struct Case {
        double min, max, niceRange, step, niceMin, niceMax;
    };
    const Case cases[] = {
        {0, 97, 100, 10, 0, 100},
        {3, 42, 50, 5, 0, 45},
        {-0.3, 0.3, 1, 0.1, -0.3, 0.3},
        {224.3, 326.9, 200, 20, 220, 340},
    };
    for (const Case& c : cases) {
        Charts::NumberGeneratorNice g;
        g.setMin(c.min);
        g.setMax(c.max);
        g.setCount(11);
        g.generate();
        SCOPED_TRACE(testing::Message() << c.min << " .. " << c.max);
        EXPECT_DOUBLE_EQ(g.niceRange(), c.niceRange);
        EXPECT_DOUBLE_EQ(g.step(), c.step);
        EXPECT_NEAR(g.niceMinimum(), c.niceMin, 1e-12);
        EXPECT_NEAR(g.niceMaximum(), c.niceMax, 1e-12);
        // count stays at the requested 11 even though values go past niceMax.
        ASSERT_EQ(g.count(), 11u);  // exactly count values, also past niceMax
        for (std::uint64_t i = 0; i < 11; ++i)
            EXPECT_NEAR(g.at(i), c.niceMin + double(i) * c.step, 1e-9) << i;
        // An index one past the last value returns niceMaximum.
        EXPECT_DOUBLE_EQ(g.at(11), g.niceMaximum());
    }
}

// From -0.3 in steps of 0.1, index 3 must be exactly 0. Equal, reversed and NaN ranges must
// produce no values.
TEST(NumberGeneratorNice, ZeroIsExactAndDegenerateRangesGiveNoValues) {
    Charts::NumberGeneratorNice g;
    g.setMin(-0.3);
    g.setMax(0.3);
    g.generate();
    EXPECT_EQ(g.at(3), 0.0);  // not a rounding residue like 5.55e-17
    const std::pair<double, double> degenerate[] = {{5, 5}, {5, 1}, {0, std::nan("")}};
    for (auto range : degenerate) {
        g.setMin(range.first);
        g.setMax(range.second);
        g.generate();
        EXPECT_EQ(g.count(), 0u);
        // Even with no values, at(0) still answers with niceMaximum.
        EXPECT_DOUBLE_EQ(g.at(0), g.niceMaximum());
    }
}

// For 3..42 the generator gives 11 ticks, 0 through 50, but only those inside the range are drawn.
TEST(Axis, DrawsOnlyTheTicksInsideItsRange) {
    ChartScene s;
    Axis* axis = s.chart->axis(Axis::BOTTOM);
    axis->setRange(3, 42);
    EXPECT_EQ(axis->tickValues().size(), 11);
    EXPECT_EQ(axis->visibleTickValues(), (QVector<double>{5, 10, 15, 20, 25, 30, 35, 40}));
    axis->setRange(0, 0.3);  // 0.30000000000000004 still counts as the end tick
    // Seven visible ticks means the end tick survived the floating-point residue.
    EXPECT_EQ(axis->visibleTickValues().size(), 7);
}

// Creates all four axes and checks their fixed size hints and that each axis line lies along its
// side of the plot area.
TEST(Axis, LayoutHintsAndLineOnThePlotSide) {
    ChartScene s;
    for (Axis::Position p : {Axis::LEFT, Axis::BOTTOM, Axis::RIGHT, Axis::TOP})
        s.chart->axis(p);
    s.layout();
    Axis* left = s.chart->axis(Axis::LEFT);
    Axis* bottom = s.chart->axis(Axis::BOTTOM);
    EXPECT_EQ(left->effectiveSizeHint(Qt::MinimumSize), QSizeF(60, 100));
    EXPECT_EQ(left->effectiveSizeHint(Qt::MaximumSize).height(), 100000);
    EXPECT_EQ(bottom->effectiveSizeHint(Qt::MinimumSize), QSizeF(100, 30));
    // The lines touch the plot area and run along its whole side.
    const QRectF area = s.viewport()->mapRectToScene(s.viewport()->rect());
    // The left line runs from its first point at the plot's bottom-left corner up to its second
    // point at the top.
    const QLineF leftLine(left->mapToScene(left->line().p1()), left->mapToScene(left->line().p2()));
    EXPECT_NEAR(leftLine.x1(), area.left(), 0.5);
    EXPECT_NEAR(leftLine.y1(), area.bottom(), 0.5);
    EXPECT_NEAR(leftLine.y2(), area.top(), 0.5);
    Axis* top = s.chart->axis(Axis::TOP);
    EXPECT_NEAR(top->mapToScene(top->line().p1()).y(), area.top(), 0.5);
    EXPECT_NEAR(bottom->mapToScene(bottom->line().p2()).x(), area.right(), 0.5);
}

// Bad axis pairs and a null plot must throw logic_error with the exact message and add nothing.
// Valid plots add one grid, after the first plot and on its axes.
TEST(ChartXY, AddPlotChecksAxesAndAddsOneGrid) {
    ChartScene s;
    struct Case {
        Axis::Position y, x;
        const char* message;
    };
    const Case wrong[] = {{Axis::BOTTOM, Axis::BOTTOM, "Y axis has to be LEFT or RIGHT"},
                          {Axis::TOP, Axis::BOTTOM, "Y axis has to be LEFT or RIGHT"},
                          {Axis::LEFT, Axis::LEFT, "X axis has to be BOTTOM or TOP"},
                          {Axis::RIGHT, Axis::RIGHT, "X axis has to be BOTTOM or TOP"}};
    for (const Case& c : wrong) {
        Charts::PlotLine line;
        try {
            // The y axis must be LEFT or RIGHT and the x axis BOTTOM or TOP; any other pair throws
            // before the plot is added.
            s.chart->addPlot(&line, c.y, c.x);
            ADD_FAILURE() << "accepted " << c.y << ", " << c.x;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        s.chart->addPlot(nullptr, Axis::LEFT, Axis::BOTTOM);
        ADD_FAILURE() << "accepted a null plot";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Can not add NULL plot");
    }
    // Failed calls leave no plots behind and create no axis.
    EXPECT_TRUE(s.chart->plots().isEmpty());
    EXPECT_FALSE(s.chart->hasAxis(Axis::LEFT));

    auto* first = new Charts::PlotLine;
    auto* second = new Charts::PlotScatter;
    s.chart->addPlot(first, Axis::LEFT, Axis::BOTTOM);
    s.chart->addPlot(second, Axis::RIGHT, Axis::TOP);
    EXPECT_TRUE(s.chart->hasAxis(Axis::RIGHT));
    EXPECT_TRUE(s.chart->hasAxis(Axis::TOP));
    // Three entries: the first plot, the grid at index 1, and the second plot. The right/top plot
    // does not get a second grid.
    ASSERT_EQ(s.chart->plots().size(), 3);
    auto* grid = qobject_cast<Charts::PlotGrid*>(s.chart->plots()[1]);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->xAxis(), s.chart->axis(Axis::BOTTOM));
    EXPECT_EQ(grid->yAxis(), s.chart->axis(Axis::LEFT));
    EXPECT_EQ(second->yAxis(), s.chart->axis(Axis::RIGHT));

    s.chart->clearPlots();
    EXPECT_TRUE(s.chart->plots().isEmpty());
    s.chart->addPlot(new Charts::PlotLine);
    // After clearPlots, the next plot on the default axes brings a fresh grid with it.
    EXPECT_EQ(s.chart->plots().size(), 2);  // a new grid with the first plot again
}

// The chart operations on a 0..100 by 0..10 view, points in plot-area pixels.
class ChartOperations : public ::testing::Test {
protected:
    // Creates and lays out all four axes before setting ranges, then stores the plot area's pixel
    // size in w and h for the tests.
    void SetUp() override {
        for (Axis::Position p : {Axis::LEFT, Axis::BOTTOM, Axis::RIGHT, Axis::TOP})
            s.chart->axis(p);
        s.layout();
        s.chart->axis(Axis::BOTTOM)->setRange(0, 100);
        s.chart->axis(Axis::TOP)->setRange(0, 100);
        s.chart->axis(Axis::LEFT)->setRange(0, 10);
        s.chart->axis(Axis::RIGHT)->setRange(0, 10);
        w = s.area().width();
        h = s.area().height();
    }
    void expectRange(Axis::Position p, double min, double max) {
        EXPECT_NEAR(s.chart->axis(p)->min(), min, 1e-9) << "axis " << p;
        EXPECT_NEAR(s.chart->axis(p)->max(), max, 1e-9) << "axis " << p;
    }
    ChartScene s;
    double w = 0, h = 0;
};

// Zooming by 0.5 about a point keeps that point's value fixed. Bottom: 25 - 0.5*25 = 12.5 and 25 +
// 0.5*75 = 62.5. Left, where y grows upward: 7.5 - 0.5*7.5 = 3.75 and 7.5 + 0.5*2.5 = 8.75.
TEST_F(ChartOperations, ZoomKeepsTheValueUnderThePoint) {
    s.chart->zoom(0.5, QPointF(w / 4, h / 4), {Axis::BOTTOM, Axis::LEFT});
    expectRange(Axis::BOTTOM, 12.5, 62.5);  // 25 stays under the point
    expectRange(Axis::LEFT, 3.75, 8.75);    // 7.5 stays under the point
    expectRange(Axis::TOP, 0, 100);
    // With no axis list, every axis zooms. Bottom returns to 0..100, while top, still at 0..100
    // with 25 under the point, becomes 25 - 50 = -25 to 25 + 150 = 175.
    s.chart->zoom(2, QPointF(w / 4, h / 4));
    expectRange(Axis::BOTTOM, 0, 100);
    expectRange(Axis::TOP, -25, 175);
}

TEST_F(ChartOperations, TranslateMovesTheContentWithThePointer) {
    // Moving w/10 px right shifts a 100-wide range by -10. Moving h/10 down shifts a 10-high range
    // by +1.
    s.chart->translate(QPointF(w / 10, h / 10), {Axis::BOTTOM, Axis::LEFT});
    expectRange(Axis::BOTTOM, -10, 90);  // dragged right: smaller values come into view
    expectRange(Axis::LEFT, 1, 11);      // dragged down: larger values come into view
    expectRange(Axis::TOP, 0, 100);
}

TEST_F(ChartOperations, FitInViewTakesTheRectangleEdges) {
    // With no axis list all axes fit. Pixel rows h/4 to 3h/4 map to left values 7.5 down to 2.5.
    s.chart->fitInView(QRectF(w / 4, h / 4, w / 2, h / 2));
    expectRange(Axis::BOTTOM, 25, 75);
    expectRange(Axis::TOP, 25, 75);
    expectRange(Axis::LEFT, 2.5, 7.5);
    // A rectangle without extent (a middle click) keeps the ranges.
    s.chart->fitInView(QRectF(w / 2, h / 2, 0, 0));
    expectRange(Axis::BOTTOM, 25, 75);
    expectRange(Axis::LEFT, 2.5, 7.5);
}

// The visible line spans x 10..20 and y -1..3, and a 10% margin gives 9..21 and -1.4..3.4. The
// hidden plot is ignored. The flat plot's single value 5 gets a range of 4.5..5.5.
TEST_F(ChartOperations, AutoscaleUsesVisibleLayersWithAMargin) {
    auto* line = new Charts::PlotLine;
    line->setData(QVector<QPointF>{{10, 0}, {15, 3}, {20, -1}});
    auto* hidden = new Charts::PlotLine;
    hidden->setData(QVector<QPointF>{{-1000, 500}, {1000, 600}});
    hidden->setVisible(false);
    auto* flat = new Charts::PlotLine;
    flat->setData(QVector<QPointF>{{0, 5}, {1, 5}});
    s.chart->addPlot(line);
    s.chart->addPlot(hidden);
    s.chart->addPlot(flat, Axis::RIGHT, Axis::TOP);
    s.chart->autoscale();
    expectRange(Axis::BOTTOM, 9, 21);
    expectRange(Axis::LEFT, -1.4, 3.4);
    // One value: a range around it instead of an empty one.
    expectRange(Axis::RIGHT, 4.5, 5.5);
    // Y extents are taken over the visible X range only.
    s.chart->axis(Axis::BOTTOM)->setRange(9, 16);
    // With bottom at 9..16 only the points at x 10 and 15 count, so y spans 0..3 and the margin
    // gives -0.3..3.3.
    s.chart->autoscale({Axis::LEFT});
    expectRange(Axis::LEFT, -0.3, 3.3);
    // An axis without layers keeps its range.
    s.chart->clearPlotsData();
    s.chart->autoscale({Axis::LEFT});
    expectRange(Axis::LEFT, -0.3, 3.3);
}

// Control zooms only x, Shift zooms only y, and both together act like Shift. No modifier zooms
// both.
TEST_F(ChartOperations, WheelOnThePlotAreaZoomsTheAxesOfItsModifier) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool x, y;
    };
    const Case cases[] = {{Qt::ControlModifier, true, false},
                          {Qt::ShiftModifier, false, true},
                          {Qt::ShiftModifier | Qt::ControlModifier, false, true},
                          {Qt::NoModifier, true, true}};
    for (const Case& c : cases) {
        // SetUp is called again so that each case starts from the 0..100 by 0..10 view.
        SetUp();
        s.wheel(s.viewport(), QPointF(w / 4, h / 4), 120, c.modifiers);  // wheel up: 0.9
        SCOPED_TRACE(int(c.modifiers));
        if (c.x) {
            // Factor 0.9 about 25 gives 25 - 22.5 = 2.5 and 25 + 67.5 = 92.5. The top axis zooms
            // along with the bottom.
            expectRange(Axis::BOTTOM, 2.5, 92.5);
            expectRange(Axis::TOP, 2.5, 92.5);
        } else {
            expectRange(Axis::BOTTOM, 0, 100);
        }
        if (c.y)
            expectRange(Axis::LEFT, 0.75, 9.75);
        else
            expectRange(Axis::LEFT, 0, 10);
    }
    SetUp();
    // The point (0, h) is the bottom-left corner, value 0, so the factor 1.1 stretches 0..10 to
    // 0..11.
    s.wheel(s.viewport(), QPointF(0, h), -120);  // wheel down: 1.1 about the origin
    expectRange(Axis::LEFT, 0, 11);
}

TEST_F(ChartOperations, DragsPanAndMiddleDragsZoomToTheRectangle) {
    // A horizontal left drag of w/10 pans only x, giving -10..90. The vertical offset is zero, so
    // y keeps its range.
    s.drag(s.viewport(), QPointF(w / 2, h / 2), QPointF(w / 2 + w / 10, h / 2), Qt::LeftButton);
    expectRange(Axis::BOTTOM, -10, 90);
    expectRange(Axis::LEFT, 0, 10);
    // A drag that starts exactly at the origin does not pan: the anchor counts as unset.
    s.drag(s.viewport(), QPointF(0, 0), QPointF(w / 2, h / 2), Qt::LeftButton);
    expectRange(Axis::BOTTOM, -10, 90);
    expectRange(Axis::LEFT, 0, 10);
    // A middle drag fits the dragged pixel rectangle: from -10..90 the x range becomes 15..65 and
    // y becomes 2.5..7.5. The rubber band is cleared on release.
    s.drag(s.viewport(), QPointF(w / 4, h / 4), QPointF(3 * w / 4, 3 * h / 4), Qt::MiddleButton);
    expectRange(Axis::BOTTOM, 15, 65);
    expectRange(Axis::LEFT, 2.5, 7.5);
    EXPECT_TRUE(s.viewport()->zoomRectangle().isNull());
    // Other buttons do nothing.
    s.drag(s.viewport(), QPointF(w / 4, h / 4), QPointF(3 * w / 4, 3 * h / 4), Qt::RightButton);
    expectRange(Axis::BOTTOM, 15, 65);
}

// A wheel over the bottom axis emits zoomRequested with factor 1.1, the point's x rounded and y
// set to 0, and a list holding only BOTTOM. Zooming out about x near 25 drops the minimum below 0.
TEST_F(ChartOperations, AxisDragsAndWheelsActOnThatAxisOnly) {
    Axis* bottom = s.chart->axis(Axis::BOTTOM);
    QSignalSpy zooms(bottom, &Axis::zoomRequested);
    s.wheel(bottom, QPointF(w / 4 + 0.3, 17), -120);
    ASSERT_EQ(zooms.size(), 1);
    EXPECT_DOUBLE_EQ(zooms[0][0].toDouble(), 1.1);
    EXPECT_EQ(zooms[0][1].toPointF(), QPointF(std::round(w / 4 + 0.3), 0));
    EXPECT_EQ(zooms[0][2].value<QVector<Axis::Position>>(), QVector<Axis::Position>{Axis::BOTTOM});
    expectRange(Axis::TOP, 0, 100);
    expectRange(Axis::LEFT, 0, 10);
    EXPECT_LT(bottom->min(), 0);

    Axis* left = s.chart->axis(Axis::LEFT);
    // Dragging the left axis up by h/10 shifts only the left range by -1; the right axis keeps
    // 0..10.
    s.drag(left, QPointF(10, h / 2), QPointF(10, h / 2 - h / 10), Qt::LeftButton);
    expectRange(Axis::LEFT, -1, 9);
    expectRange(Axis::RIGHT, 0, 10);
}

TEST_F(ChartOperations, CursorInformationNamesBothValues) {
    // The text is built from the bottom and left values under the point: 25 and 7.5 at w/4, h/4.
    EXPECT_EQ(s.chart->cursorInfo(QPointF(w / 4, h / 4)), "X:25 Y:7.5");
    s.chart->changeShowCursorInfo(false);
    EXPECT_FALSE(s.chart->showCursorInfo());
}
