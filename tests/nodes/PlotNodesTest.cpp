// The line-plot and scatter-plot nodes: palette, legend, peak labels, colour and shape
// models, the model curve with its band and text, and the window they show.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include "charts/ChartXY.h"
#include "charts/GraphicsViewport.h"
#include "charts/Legend.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotGrid.h"
#include "charts/PlotLine.h"
#include "charts/PlotScatter.h"
#include "charts/PlotText.h"
#include "data/MathModel2D.h"
#include "nodes/ChartPalette.h"
#include "nodes/LineChartNode.h"
#include "nodes/MetadataColorModel.h"
#include "nodes/ScatterPlotNode.h"
#include "support/TestSupport.h"

namespace {

// y = offset + slope * x with a constant uncertainty, over [from, to].
class LinearModel : public AbstractMathModel2D {
public:
    // xName and yName say which chart columns the model belongs to. The scatter node draws the
    // model as is when they match its x and y columns, mirrored when they are swapped, and not at
    // all otherwise.
    LinearModel(QString x, QString y, double offset, double slope) : offset(offset), slope(slope) {
        xName = x;
        yName = y;
    }
    // The second value is the uncertainty, half the determination count. With detCount 3 the band
    // lies 1.5 below and above the curve, as the band checks expect.
    std::pair<float, float> evaluate(double x) const override {
        return {float(offset + slope * x), float(0.5 * determinations)};
    }
    // A fixed range from 1 to 11, a span of 10. The node samples over 1.2 times the span, 12,
    // starting 0.09 of that before minX, at 1 - 1.08 = -0.08.
    double minX() const override { return 1; }
    double maxX() const override { return 11; }
    // Records the count the node passes on, so a test can check that it arrived.
    void setDeterminationCount(int count) override { determinations = count; }
    // Has more digits than the chart shows, so the expected text proves it is cut to 0.987654.
    double rSquared() const override { return 0.987654321; }
    QString equation() const override { return "y = a + b x"; }

    // Public so the test can read determinations through its own pointer after handing the model
    // to the node.
    double offset, slope;
    int determinations = 0;
};

// Collects only the line plots, in the chart's order, skipping scatter plots such as peak labels,
// so index i is the line of spectrum i.
QList<Charts::PlotLine*> lines(Charts::ChartXY* chart) {
    QList<Charts::PlotLine*> result;
    for (Charts::Plot* plot : chart->plots())
        if (auto* line = qobject_cast<Charts::PlotLine*>(plot))
            result << line;
    return result;
}

// A dataset of `rows` spectra over 5 wavelengths with metadata columns.
struct Data {
    // Holds the dataset files; a Data must outlive the matrices made from it, since the directory
    // is removed with it.
    QTemporaryDir dir;
    // Writes `rows` spectra with intensity value(row, column) over wavelengths 200 to 204, then
    // fills each metadata column row by row from its function. `name` keeps two datasets of one
    // test in separate files.
    Matrix make(int rows, const std::function<float(int, int)>& value,
                const QMap<QString, std::function<QVariant(int)>>& columns = {},
                const QString& name = "data") {
        Matrix m = testsupport::makeDataset(dir.filePath(name + ".qvi"), {200, 201, 202, 203, 204},
                                            rows, value);
        for (auto it = columns.begin(); it != columns.end(); ++it)
            for (int r = 0; r < rows; ++r)
                m->cell(r, it.key()) = it.value()(r);
        return m;
    }
};

}  // namespace

TEST(ChartPalette, FifteenColoursThatWrap) {
    ASSERT_EQ(ChartPalette::names().size(), 15);
    EXPECT_EQ(ChartPalette::names()[5], "yelloworange");
    EXPECT_EQ(ChartPalette::named("green"), QColor(5, 217, 5));
    // Indices past the 15 names still give colours: 15 gives black and 16 red, the same two the
    // line chart shows for its sixteenth and seventeenth spectra.
    EXPECT_EQ(ChartPalette::color(15), QColor(0, 0, 0));
    EXPECT_EQ(ChartPalette::color(16), QColor(255, 0, 0));
    // Shape names are a separate list, so asking for a colour by a shape name gives an invalid
    // QColor.
    EXPECT_FALSE(ChartPalette::named("Cross").isValid());
    EXPECT_EQ(ChartPalette::shapeNames(),
              (QStringList{"Cross", "Plus", "Square", "FilledSquare", "Diamond", "FilledDiamond",
                           "Circle", "FilledCircle"}));
    // The scale runs from blue at 0 through green at 0.5 to red at 1.
    EXPECT_EQ(ChartPalette::scale(0), QColor(0, 0, 255));
    EXPECT_EQ(ChartPalette::scale(0.5), QColor(5, 217, 5));
    EXPECT_EQ(ChartPalette::scale(1), QColor(255, 0, 0));
    // Half-way from blue (0, 0, 255) to green (5, 217, 5) is (2.5, 108.5, 130), which comes out as
    // (2, 108, 130) with the fractions dropped.
    EXPECT_EQ(ChartPalette::scale(0.25), QColor(2, 108, 130));  // blue half-way to green
}

TEST(LineChartNode, OneLinePerSpectrumInPaletteOrder) {
    Data d;
    LineChartNode node;
    node.computationStarted();  // a run: the host starts every node first
    // show carries the node's window and is expected once per drawn input.
    QSignalSpy shown(&node, &libsgraph::Node::show);
    // 17 spectra, two more than the palette has names. Spectrum r at column c holds 10 r + c, so
    // spectrum 3 at 202 nm is 32.
    node.input(d.make(17, [](int r, int c) { return float(r * 10 + c); }));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0][0].value<QWidget*>(), node.window());
    const auto plotted = lines(node.chart());
    ASSERT_EQ(plotted.size(), 17);
    EXPECT_EQ(plotted[15]->color(), QColor(0, 0, 0));  // the palette wraps after 15
    EXPECT_EQ(plotted[16]->color(), QColor(255, 0, 0));
    EXPECT_EQ(plotted[3]->pointCount(), 5);
    EXPECT_EQ(plotted[3]->point(2), QPointF(202, 32));
    EXPECT_EQ(node.chart()->legend(), nullptr);  // " - none - " by default
    EXPECT_EQ(node.chart()->axisWidget(Charts::Axis::BOTTOM)->titleText(), "Wavelength [nm]");
    EXPECT_EQ(node.chart()->axisWidget(Charts::Axis::LEFT)->titleText(), "Intensity [a.u.]");
    // Autoscaled over all spectra.
    EXPECT_LT(node.chart()->axis(Charts::Axis::LEFT)->min(), 0);
    // The data run from 0 (spectrum 0, 200 nm) to 164 (spectrum 16, 204 nm), so the strict bounds
    // show a margin at both ends.
    EXPECT_GT(node.chart()->axis(Charts::Axis::LEFT)->max(), 164);
}

TEST(LineChartNode, LegendByAMetadataColumn) {
    Data d;
    LineChartNode node;
    node.computationStarted();
    // Set before the data arrive, so the first draw already has the legend.
    node.valueChanged("legend", "sample");
    // Three spectra whose "sample" column reads S0, S1, S2; the legend has one entry per spectrum,
    // coloured like its line.
    node.input(d.make(3, [](int, int) { return 1.0f; },
                      {{"sample", [](int r) { return QVariant(QString("S%1").arg(r)); }}}));
    auto* combo = node.window()->findChild<QComboBox*>("comboBox_legend");
    ASSERT_NE(combo, nullptr);
    // The none choice is the last item of the list.
    EXPECT_EQ(combo->itemText(combo->count() - 1), " - none - ");
    EXPECT_EQ(combo->currentText(), "sample");
    Charts::Legend* legend = node.chart()->legend();
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->title(), "sample");
    ASSERT_EQ(legend->entries().size(), 3);
    EXPECT_EQ(legend->entries()[2]->text(), "S2");
    EXPECT_EQ(legend->entries()[2]->color(), ChartPalette::color(2));
    EXPECT_EQ(legend->entries()[2]->markerShape(), int(Charts::Square));
    // Changing the combo box acts at once: the node stores the choice and redraws.
    combo->setCurrentText(" - none - ");  // the user's choice redraws without a legend
    EXPECT_EQ(node.chart()->legend(), nullptr);
    EXPECT_EQ(node.legend(), " - none - ");
}

TEST(LineChartNode, PeaksWithIonizationsBecomeLabels) {
    Data d;
    LineChartNode node;
    node.computationStarted();
    // The peaks arrive first: nothing to draw until the spectra come.
    QSignalSpy shown(&node, &libsgraph::Node::show);
    Matrix spectra = d.make(2, [](int, int c) { return float(c); });
    // Peak positions are cells of 50: row 0 at 201 nm and row 2 at 203 nm. Row 1 has no peak and
    // no ionizations, so two labels are expected.
    Matrix peaks = d.make(
        3, [](int r, int c) { return (r == 0 && c == 1) || (r == 2 && c == 3) ? 50.0f : 0.0f; },
        {{"elements", [](int) { return QVariant("Fe"); }},
         {"ionizations",
          [](int r) {
              return r == 1 ? QVariant() : QVariant(QStringList{"Fe I", "Fe II"});
          }}},
        "peaks");
    // The node keeps the peaks and draws nothing until spectra arrive; show is then emitted once.
    node.inputPeaks(peaks);
    EXPECT_EQ(shown.size(), 0);
    node.input(spectra);
    ASSERT_EQ(shown.size(), 1);
    Charts::PlotScatter* labels = nullptr;
    // Keeps the last scatter plot found; the labels are the only one expected.
    for (Charts::Plot* plot : node.chart()->plots())
        if (auto* s = qobject_cast<Charts::PlotScatter*>(plot))
            labels = s;
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->points().size(), 2);
    const Charts::ScatterPoint& p = labels->points()[1];
    EXPECT_EQ(p.x, 203);
    EXPECT_EQ(p.y, 50);
    EXPECT_EQ(p.shape, int(Charts::Circle));
    EXPECT_EQ(p.color, QColor(100, 100, 200));
    EXPECT_EQ(p.size, 5);
    // The label joins the row's ionizations with line breaks.
    EXPECT_EQ(p.label, "Fe I\nFe II");

    // Peaks without an "elements" column give no labels.
    LineChartNode plain;
    plain.computationStarted();
    plain.input(spectra);
    // Here the spectra come first and the peaks later, with no elements column, and still no
    // scatter plot is added.
    plain.inputPeaks(d.make(
        1, [](int, int) { return 5.0f; }, {}, "bare"));
    for (Charts::Plot* plot : plain.chart()->plots())
        EXPECT_EQ(qobject_cast<Charts::PlotScatter*>(plot), nullptr);
}

TEST(LineChartNode, TitleFollowsTheParameterAndTheForm) {
    Data d;
    LineChartNode node;
    // valuesChanged carries the name, the old value and the new value, so index 1 is the default
    // title, "Line plot".
    QSignalSpy reports(&node, &libsgraph::Node::valuesChanged);
    node.valueChanged("title", "Steel UV");
    EXPECT_EQ(node.window()->windowTitle(), "Steel UV");
    EXPECT_EQ(node.chart()->title(), "Steel UV");
    EXPECT_EQ(node.window()->findChild<QLineEdit*>("lineEdit_title")->text(), "Steel UV");
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0][1].toString(), "Line plot");
    // The form's blocks: the group title "Input data", parameters, "Input peaks".
    const auto blocks = node.configuration();
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0].inputs, QVector<QString>{"1input(Matrix)"});
    EXPECT_EQ(blocks[0].parameters[0].value("title").toString(), "Input data");
    EXPECT_EQ(blocks[2].inputs, QVector<QString>{"1inputPeaks(Matrix)"});
    QStringList keys;
    for (const QVariantMap& p : blocks[1].parameters)
        keys << p.value("name").toString();
    // The parameters in form order.
    EXPECT_EQ(keys, (QStringList{"title", "legend", "xLabel", "yLabel"}));
    // Editing the title in the window asks for a new panel.
    QSignalSpy panels(&node, &libsgraph::Node::configurationChanged);
    // QLineEdit::setText does not emit textEdited, so the test emits it as a user's edit would.
    auto* edit = node.window()->findChild<QLineEdit*>("lineEdit_title");
    edit->setText("Basalt");
    emit edit->textEdited("Basalt");
    EXPECT_EQ(node.title(), "Basalt");
    // A title typed in the window changes the node's title and asks the host for a new panel once.
    EXPECT_EQ(panels.size(), 1);
}

// A scatter plot of columns "x" and "y" of `rows` spectra, y = 2 x + 1.
struct Scatter {
    Data d;
    ScatterPlotNode node;
    Matrix data;
    explicit Scatter(int rows) {
        data = d.make(rows, [](int, int) { return 0.0f; },
                      {{"x", [](int r) { return QVariant(double(r + 1)); }},
                       {"y", [](int r) { return QVariant(2.0 * (r + 1) + 1); }},
                       {"sx", [](int) { return QVariant(0.25); }},
                       {"kind", [](int r) { return QVariant(r % 2 ? "basalt" : "steel"); }},
                       {"bad", [](int) { return QVariant("n/a"); }}});
        // The axes are chosen before computationStarted, so each test only needs to call input.
        node.valueChanged("xaxis", "x");
        node.valueChanged("yaxis", "y");
        node.computationStarted();
    }
};

TEST(ScatterPlotNode, OnePointPerSpectrumWithErrorsColoursAndShapes) {
    Scatter s(4);
    s.node.valueChanged("xerror", "sx");
    s.node.valueChanged("color", "kind");
    s.node.valueChanged("shape", "Diamond");
    s.node.valueChanged("symbolSize", 7);
    QSignalSpy shown(&s.node, &libsgraph::Node::show);
    s.node.input(s.data);
    ASSERT_EQ(shown.size(), 1);
    // The points of the data's scatter plot, in row order.
    const auto& points = s.node.points()->points();
    ASSERT_EQ(points.size(), 4);
    EXPECT_EQ(points[2].x, 3);
    EXPECT_EQ(points[2].y, 7);
    // An error column gives a symmetric pair, 0.25 on each side; with no y error column the pair
    // is (0, 0).
    EXPECT_EQ(points[2].xError, qMakePair(0.25, 0.25));
    EXPECT_EQ(points[2].yError, qMakePair(0.0, 0.0));
    EXPECT_EQ(points[2].shape, int(Charts::Diamond));
    EXPECT_EQ(points[2].size, 7);
    EXPECT_EQ(points[0].color, ChartPalette::color(0));  // "steel", first seen
    EXPECT_EQ(points[1].color, ChartPalette::color(1));  // "basalt"
    EXPECT_EQ(points[2].color, ChartPalette::color(0));
    Charts::Legend* legend = s.node.chart()->legend();
    ASSERT_NE(legend, nullptr);
    ASSERT_EQ(legend->entries().size(), 2);
    EXPECT_EQ(legend->entries()[1]->text(), "basalt");
    // The form offers the columns, then the palette and the shapes.
    auto* colors = s.node.window()->findChild<QComboBox*>("comboBox_color");
    EXPECT_EQ(colors->currentText(), "kind");
    // In the colour list, palette names follow the columns; yellowgreen is the last entry.
    EXPECT_EQ(colors->itemText(colors->count() - 1), "yellowgreen");
    auto* errors = s.node.window()->findChild<QComboBox*>("comboBox_yError");
    EXPECT_EQ(errors->currentText(), " - none - ");
    // A column whose values are not numbers is plotted at 0.
    s.node.window()->findChild<QComboBox*>("comboBox_yAxis")->setCurrentText("bad");
    EXPECT_EQ(s.node.points()->points()[3].y, 0);
}

TEST(ScatterPlotNode, NumericColourColumnsFollowTheScale) {
    Scatter s(3);
    // y holds 3, 5 and 7, a numeric column, so colours come from the scale: 3 maps to 0 (blue), 5
    // to 0.5 (green) and 7 to 1 (red).
    s.node.valueChanged("color", "y");
    s.node.input(s.data);
    EXPECT_EQ(s.node.colorModel().kind(), MetadataColorModel::Kind::Scale);
    const auto& points = s.node.points()->points();
    EXPECT_EQ(points[0].color, QColor(0, 0, 255));
    EXPECT_EQ(points[1].color, QColor(5, 217, 5));
    EXPECT_EQ(points[2].color, QColor(255, 0, 0));
    ASSERT_NE(s.node.chart()->legend(), nullptr);
    ASSERT_EQ(s.node.chart()->legend()->colorbars().size(), 1);
    // The legend shows one colour bar, whose top is the largest y, 7.
    EXPECT_EQ(s.node.chart()->legend()->colorbars()[0]->maximum(), 7);
    // A palette name colours all points alike and needs no legend.
    s.node.window()->findChild<QComboBox*>("comboBox_color")->setCurrentText("orange");
    // orange is a palette name, not a column.
    EXPECT_EQ(s.node.points()->points()[1].color, QColor(255, 165, 0));
    EXPECT_EQ(s.node.chart()->legend(), nullptr);
}

TEST(ScatterPlotNode, ModelCurveSampledOverItsRangeWithBandAndText) {
    struct Case {
        int spectra, samples;
    };
    // With 3 spectra the curve has 100 samples; with 250 spectra it has 250.
    for (Case c : {Case{3, 100}, Case{250, 250}}) {
        Scatter s(c.spectra);
        auto* model = new LinearModel("x", "y", 1, 2);
        // detCount is set before the model arrives and is passed on to it, so evaluate gives an
        // uncertainty of 1.5.
        s.node.valueChanged("detCount", 3);
        s.node.inputModel(MathModel2D(model));
        s.node.input(s.data);
        SCOPED_TRACE(c.spectra);
        // For N = 100 the step is 12 / 100 = 0.12, so point 1 is at x = -0.08 + 0.12 = 0.04 and y
        // = 1 + 2 * 0.04 = 1.08.
        ASSERT_EQ(s.node.modelLine()->pointCount(), c.samples);
        EXPECT_EQ(model->determinations, 3);
        // From a - 0.09 * 1.2 (b - a) in steps of 1.2 (b - a) / N, with a = 1, b = 11.
        const double start = 1 - 12 * 0.09;
        EXPECT_NEAR(s.node.modelLine()->point(0).x(), start, 1e-9);
        EXPECT_NEAR(s.node.modelLine()->point(1).x(), start + 12.0 / c.samples, 1e-9);
        EXPECT_NEAR(s.node.modelLine()->point(1).y(), 1 + 2 * (start + 12.0 / c.samples), 1e-5);
        EXPECT_NEAR(s.node.lowerLine()->point(1).y(), s.node.modelLine()->point(1).y() - 1.5, 1e-5);
        EXPECT_NEAR(s.node.upperLine()->point(1).y(), s.node.modelLine()->point(1).y() + 1.5, 1e-5);
        EXPECT_EQ(s.node.modelLine()->color(), QColor(0, 0, 255));
        EXPECT_EQ(s.node.lowerLine()->color(), QColor(255, 0, 0));
        // A single text box holds the model's equation and R2.
        ASSERT_EQ(s.node.text()->texts().size(), 1);
        EXPECT_EQ(s.node.text()->texts()[0].text, "y = a + b x\nR2 = 0.987654");
        EXPECT_EQ(s.node.text()->texts()[0].rect.topLeft(), QPointF(0.04, 0.9));  // rising
        // The detCount spin box is shown once a model has arrived.
        EXPECT_TRUE(s.node.window()
                        ->findChild<QSpinBox*>("spinBox_detCount")
                        ->isVisibleTo(s.node.window()));
    }
}

TEST(ScatterPlotNode, ModelOfTheSwappedColumnsIsMirroredOthersAreNotDrawn) {
    Scatter s(3);
    // The model maps y to x, which is the chart's axes swapped, and falls with slope -1.
    s.node.inputModel(MathModel2D(new LinearModel("y", "x", 0, -1)));  // falling
    s.node.input(s.data);
    ASSERT_EQ(s.node.modelLine()->pointCount(), 100);
    const QPointF p = s.node.modelLine()->point(10);
    EXPECT_NEAR(p.x(), -p.y(), 1e-5);  // (value, t): x = -t on the chart's x axis
    // The chart's y is the sample position itself: the start, -0.08, plus 10 steps of 0.12 gives
    // 1.12.
    EXPECT_NEAR(p.y(), 1 - 12 * 0.09 + 10 * 0.12, 1e-9);
    // A falling curve moves the text box to 0.6.
    EXPECT_EQ(s.node.text()->texts()[0].rect.topLeft(), QPointF(0.6, 0.9));

    Scatter other(3);
    // A model on x and kind matches neither the chart's pair nor its swap, so there is no curve
    // and no text.
    other.node.inputModel(MathModel2D(new LinearModel("x", "kind", 0, 1)));
    other.node.input(other.data);
    EXPECT_EQ(other.node.modelLine()->pointCount(), 0);
    EXPECT_TRUE(other.node.text()->texts().isEmpty());
}

TEST(ScatterPlotNode, WaitsForTheModelWhenItsPortIsWiredAndHidesDetCountOnStart) {
    Scatter s(3);
    // The Scatter constructor already started the run; starting again with no model received hides
    // the detCount row.
    s.node.computationStarted();
    EXPECT_FALSE(
        s.node.window()->findChild<QLabel*>("label_detCount")->isVisibleTo(s.node.window()));
    QSignalSpy shown(&s.node, &libsgraph::Node::show);
    s.node.input(s.data);  // no model port wired: runs at once
    EXPECT_EQ(shown.size(), 1);
    // No model means an empty curve.
    EXPECT_EQ(s.node.modelLine()->pointCount(), 0);
}

TEST(PlotNodes, WindowsExportThroughTheChart) {
    Data d;
    LineChartNode node;
    node.computationStarted();
    node.input(d.make(2, [](int r, int c) { return float(r + c); }));
    // Laid out as a shown window (off screen, as sgraph shows it for its export): a window
    // never shown has not laid out its splitter, and its chart view is a stub.
    node.window()->setAttribute(Qt::WA_DontShowOnScreen, true);
    node.window()->show();
    QCoreApplication::processEvents();
    QTemporaryDir out;
    const QString svg = out.filePath("plot.svg");
    // The test expects an empty string back from the export.
    EXPECT_EQ(node.container()->exportToFile(svg), "");
    // A viewport larger than 400 by 300 shows a real layout, not a stub.
    EXPECT_GT(node.container()->view()->viewport()->width(), 400);
    EXPECT_GT(node.container()->view()->viewport()->height(), 300);
    const QByteArray text = testsupport::readFile(svg);
    // The SVG holds the axis title and the spectra's polylines.
    EXPECT_TRUE(text.contains("Wavelength [nm]"));
    EXPECT_TRUE(text.contains("polyline"));
}
