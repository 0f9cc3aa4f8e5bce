// The chart window: menu, export, layer menu and settings list.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QFontInfo>
#include <QImageReader>
#include <QMenuBar>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSvgGenerator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "charts/Axis.h"
#include "charts/ChartSettings.h"
#include "charts/ChartXY.h"
#include "charts/GraphicsTextWidget.h"
#include "charts/GraphicsViewport.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotGrid.h"
#include "charts/PlotLayerMenu.h"
#include "charts/PlotLine.h"
#include "charts/PlotScatter.h"
#include "charts/PlotText.h"

using Charts::Axis;

namespace {

// Collects the texts of the actions in menu order; a separator adds an empty string, as the layer
// menu test expects.
QStringList texts(const QList<QAction*>& actions) {
    QStringList result;
    for (QAction* a : actions)
        result << a->text();
    return result;
}

// A container with a line and a scatter layer, laid out at 800 x 600 without being shown.
struct Window {
    Charts::PaintingSurfaceContainer container;
    // The layer pointers are kept as fields so that tests can still reach the layers after they
    // were handed to the chart.
    Charts::PlotLine* line = new Charts::PlotLine;
    Charts::PlotScatter* scatter = new Charts::PlotScatter;
    Window() {
        // A fixed size keeps the exported image sizes and the pixel positions the tests compare
        // the same on every run.
        container.resize(800, 600);
        line->setName("steel");
        // The titles have no spaces, so pdftotext reads each back as a single word, which the PDF
        // test looks up by its full text.
        container.chart()->setAxisTitle(Axis::BOTTOM, "Fe_II_259.94");
        container.chart()->setAxisTitle(Axis::LEFT, "Cr_II_267.72");
        line->setData(QVector<QPointF>{{200, 1}, {300, 5}, {400, 2}});
        // The SVG test looks for this label, "Fe II", in the exported file.
        scatter->addPoint(300, 5, Charts::Circle, Qt::blue, 5, "Fe II");
        container.chart()->addPlot(line);
        container.chart()->addPlot(scatter);
        // The autoscaled ranges are the reference spans that the menu test compares against after
        // zooming.
        container.chart()->autoscale();
    }
};

}  // namespace

TEST(PaintingSurfaceContainer, MenuBarActionsInOrder) {
    Window w;
    EXPECT_EQ(texts(w.container.menuBar()->actions()),
              (QStringList{"Autoscale", "Autoscale X", "Autoscale Y", "X+", "X-", "Y+", "Y-",
                           "Chart settings", "Save"}));
    Axis* bottom = w.container.chart()->axis(Axis::BOTTOM);
    Axis* left = w.container.chart()->axis(Axis::LEFT);
    // The spans are recorded before any zoom so that each action can be checked as a ratio of
    // them.
    const double xRange = bottom->max() - bottom->min();
    const double yRange = left->max() - left->min();
    // X+ shrinks only the bottom span to 0.8 of its size, so a span of 200 becomes 160 and the
    // left axis keeps its span.
    w.container.menuBar()->actions()[3]->trigger();  // X+
    EXPECT_NEAR(bottom->max() - bottom->min(), 0.8 * xRange, 1e-9);
    EXPECT_NEAR(left->max() - left->min(), yRange, 1e-9);
    // Y- widens only the left span to 1.2 of its size.
    w.container.menuBar()->actions()[6]->trigger();  // Y-
    EXPECT_NEAR(left->max() - left->min(), 1.2 * yRange, 1e-9);
    // Autoscale brings both spans back to their first values after both axes were zoomed.
    w.container.menuBar()->actions()[0]->trigger();  // Autoscale
    EXPECT_NEAR(bottom->max() - bottom->min(), xRange, 1e-9);
    EXPECT_NEAR(left->max() - left->min(), yRange, 1e-9);
}

TEST(PaintingSurfaceContainer, ExportsBySuffix) {
    Window w;
    QTemporaryDir dir;
    const QString png = dir.filePath("chart.png");
    // An empty string means success; on failure exportToFile returns a message for the user.
    EXPECT_EQ(w.container.exportToFile(png), "");
    QImageReader reader(png);
    // The PNG is written at the viewport's pixel size.
    EXPECT_EQ(reader.size(), w.container.view()->viewport()->size());

    // The upper-case suffix must still choose the SVG writer.
    const QString svg = dir.filePath("chart.SVG");  // the suffix in any case
    EXPECT_EQ(w.container.exportToFile(svg), "");
    QFile svgFile(svg);
    ASSERT_TRUE(svgFile.open(QIODevice::ReadOnly));
    const QByteArray text = svgFile.readAll();
    EXPECT_TRUE(text.contains("<svg"));
    EXPECT_TRUE(text.contains("polyline"));
    EXPECT_TRUE(text.contains("Fe II"));
    // Viewers show the file at the view's size: its size in mm at 96 px per inch.
    const QSize size = w.container.view()->viewport()->size();
    const QRegularExpressionMatch declared =
        QRegularExpression(R"(<svg width="([0-9.]+)mm" height="([0-9.]+)mm")")
            .match(QString::fromUtf8(text));
    ASSERT_TRUE(declared.hasMatch()) << text.left(300).toStdString();
    // Converts millimetres back to pixels: an 800 px wide view is declared as 800 / 96 * 25.4 =
    // 211.67 mm, and 211.67 / 25.4 * 96 gives 800 again.
    EXPECT_NEAR(declared.captured(1).toDouble() / 25.4 * 96, size.width(), 0.5);
    EXPECT_NEAR(declared.captured(2).toDouble() / 25.4 * 96, size.height(), 0.5);
    // The viewBox is in plain pixels, so the drawing's own coordinates match the view.
    EXPECT_TRUE(text.contains(
        QString("viewBox=\"0 0 %1 %2\"").arg(size.width()).arg(size.height()).toUtf8()));
    // Texts name installed fonts (the ones Qt measured them with), so that viewers draw
    // them at the width the layout gave them.
    QRegularExpressionMatchIterator families =
        QRegularExpression(QStringLiteral("font-family=\"([^\"]*)\""))
            .globalMatch(QString::fromUtf8(text));
    ASSERT_TRUE(families.hasNext());
    while (families.hasNext()) {
        const QString family = families.next().captured(1);
        // A family name that is not installed resolves to some other family, so the comparison
        // fails for any substituted font.
        EXPECT_EQ(QFontInfo(QFont(family)).family(), family);
    }
    // The axis titles lie inside what was exported.
    const QRectF exported(QPointF(0, 0), QSizeF(size));
    for (Axis::Position side : {Axis::LEFT, Axis::BOTTOM}) {
        const QRectF box = w.container.chart()->axisWidget(side)->mapRectToScene(
            w.container.chart()->axisWidget(side)->rect());
        EXPECT_TRUE(exported.contains(box)) << side;
    }

    const QString pdf = dir.filePath("chart.pdf");
    EXPECT_EQ(w.container.exportToFile(pdf), "");
    QFile pdfFile(pdf);
    ASSERT_TRUE(pdfFile.open(QIODevice::ReadOnly));
    // A valid PDF starts with these five bytes.
    EXPECT_TRUE(pdfFile.read(5) == "%PDF-");

    // Without a suffix there is no bitmap format to write.
    const QString bare = dir.filePath("chart");
    // With no suffix the bitmap writer cannot pick a format, so a message is returned and no file
    // is left behind.
    EXPECT_EQ(w.container.exportToFile(bare), "Error while saving bitmap image into " + bare +
                                                  ". Didn't you forget file extension?");
    EXPECT_FALSE(QFile::exists(bare));
    // A folder that does not exist is reported for vector files too.
    EXPECT_NE(w.container.exportToFile(dir.filePath("missing/chart.svg")), "");
}

TEST(PaintingSurfaceContainer, FileFilterOffersPngSvgAndPdfFirstAndNoCursorsOrIcons) {
    // The filter is a static string in the ";;"-separated form that Qt file dialogs take.
    const QString filter = Charts::PaintingSurfaceContainer::fileFilter();
    EXPECT_TRUE(
        filter.startsWith("PNG image (*.png);;Scalable Vector Graphics (*.svg);;"
                          "Portable Document Format (*.pdf)"))
        << filter.toStdString();
    const QStringList entries = filter.split(";;");
    // The PNG entry must appear exactly once, even though it is also listed at the front.
    EXPECT_EQ(entries.filter("png").size(), 1);
    for (const QString& entry : entries) {
        // Every entry has to map back to a format that exportToFile accepts; cursor and icon
        // formats must not be offered.
        const QString format = Charts::PaintingSurfaceContainer::formatOfFilter(entry);
        EXPECT_FALSE(format.isEmpty()) << entry.toStdString();
        EXPECT_TRUE(Charts::PaintingSurfaceContainer::isExportFormat(format))
            << entry.toStdString();
        EXPECT_NE(format, "cur");
        EXPECT_NE(format, "ico");
    }
    EXPECT_EQ(Charts::PaintingSurfaceContainer::formatOfFilter("Scalable Vector Graphics (*.svg)"),
              "svg");
}

TEST(PaintingSurfaceContainer, NameWithoutExtensionTakesTheChosenFormat) {
    Window w;
    QTemporaryDir dir;
    // Each case gives the name that was typed, the format chosen in the dialog, the file expected
    // on disk and that file's first bytes.
    struct Case {
        const char* name;
        const char* format;
        const char* written;
        QByteArray magic;
    };
    // A suffix that is not a format, such as "v2", gets the chosen suffix appended; a suffix that
    // is a format wins over the chosen one, so "kept.pdf" is written as a PDF.
    const Case cases[] = {
        {"chart", "svg", "chart.svg", "<?xml"},
        {"chart", "pdf", "chart.pdf", "%PDF-"},
        {"chart", "png", "chart.png", "\x89PNG"},
        {"steel.v2", "svg", "steel.v2.svg", "<?xml"},  // not a format: the chosen one added
        {"kept.pdf", "svg", "kept.pdf", "%PDF-"},      // a format: the name wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.format);
        EXPECT_EQ(w.container.exportToFile(dir.filePath(c.name), c.format), "");
        QFile file(dir.filePath(c.written));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Reads only as many bytes as the magic has, so the comparison covers just the file
        // header.
        EXPECT_EQ(file.read(c.magic.size()), c.magic);
    }
}

// The words pdftotext finds in a PDF, with their boxes in points; empty without poppler.
static QMap<QString, QRectF> pdfWords(const QString& pdf) {
    QMap<QString, QRectF> words;
    QProcess tool;
    // With "-bbox" and "-" as the output, pdftotext writes an HTML listing of each word with its
    // box to standard output.
    tool.start("pdftotext", {"-bbox", pdf, "-"});
    // A start failure, a run longer than 30 seconds or a non-zero exit all give an empty map, so
    // callers cannot tell these cases apart.
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return words;
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    QRegularExpressionMatchIterator it =
        QRegularExpression(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" )re"
                           R"re(yMax="([-0-9.]+)">([^<]*)</word>)re")
            .globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // QMap::insert replaces any earlier entry, so a word that occurs twice keeps only the box
        // of its last occurrence.
        words.insert(m.captured(5),
                     QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())));
    }
    return words;
}

TEST(PaintingSurfaceContainer, PdfTextIsVectorTextAtTheSizeOnScreen) {
    // The test is skipped rather than failed when the tool is not on the PATH.
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils, scripts/install-deps) is not installed";
    Window w;
    QTemporaryDir dir;
    const QString pdf = dir.filePath("chart.pdf");
    ASSERT_EQ(w.container.exportToFile(pdf), "");
    const QMap<QString, QRectF> words = pdfWords(pdf);
    // Text, not outlines: the axis titles and a label read back as words.
    ASSERT_TRUE(words.contains("Fe_II_259.94"))
        << QStringList(words.keys()).join(' ').toStdString();
    ASSERT_TRUE(words.contains("Cr_II_267.72"));
    // The chart fills the A4 landscape page keeping its aspect ratio: a text takes the
    // same share of the chart's height as on screen.
    const QSizeF scene = w.container.view()->viewport()->size();
    // A4 landscape measures 841.89 x 595.28 points, and the smaller ratio fits the chart onto the
    // page. For an 800 x 600 view that is min(1.052, 0.992) = 0.992, so the height limits the fit.
    const double scale = std::min(841.89 / scene.width(), 595.28 / scene.height());
    Charts::GraphicsTextWidget* title =
        w.container.chart()->axisWidget(Axis::BOTTOM)->titleWidget();
    const QFontMetricsF metrics(title->textFont());
    const QRectF word = words.value("Fe_II_259.94");
    // The measured width has to match the on-screen advance times the page scale to within 10%,
    // which outlines or a rescaled font would fail.
    EXPECT_NEAR(word.width() / (metrics.horizontalAdvance("Fe_II_259.94") * scale), 1.0, 0.1);
    EXPECT_NEAR(word.height() / (metrics.height() * scale), 1.0, 0.1);
    // And where it is on screen (within a few points).
    const QRectF onScreen = title->mapRectToScene(title->rect());
    // The page positions, in points, are compared with the scene positions scaled by the same
    // factor.
    EXPECT_NEAR(word.center().x(), onScreen.center().x() * scale, 6);
    EXPECT_NEAR(word.center().y(), onScreen.center().y() * scale, 6);
}

TEST(PlotLayerMenu, ActionsMoveHideAndRecolorTheLayer) {
    Window w;
    Charts::GraphicsViewport* viewport = w.container.chart()->viewport();
    // Stack from the bottom: line, grid, scatter.
    ASSERT_EQ(viewport->plots(), (QList<Charts::Plot*>{w.line, viewport->grid(), w.scatter}));
    Charts::PlotLayerMenu menu(w.line, viewport);
    EXPECT_EQ(menu.title(), "Plot layer menu");
    EXPECT_EQ(texts(menu.actions()),
              (QStringList{"Top", "Up", "Down", "Bottom", "", "Hide", "Recolor"}));
    EXPECT_TRUE(menu.actions()[4]->isSeparator());
    // Up moves the line from index 0 to 1, Top to the end, Down from 2 back to 1, and Bottom to 0;
    // Bottom on the lowest layer leaves the order as it is.
    menu.action("Up")->trigger();
    EXPECT_EQ(viewport->plots().indexOf(w.line), 1);
    menu.action("Top")->trigger();
    EXPECT_EQ(viewport->plots().last(), w.line);
    menu.action("Down")->trigger();
    EXPECT_EQ(viewport->plots().indexOf(w.line), 1);
    menu.action("Bottom")->trigger();
    EXPECT_EQ(viewport->plots().first(), w.line);
    menu.action("Bottom")->trigger();  // already there
    EXPECT_EQ(viewport->plots().first(), w.line);

    menu.action("Hide")->trigger();
    EXPECT_FALSE(w.line->isVisible());
    // The Hide/Show text is chosen when a menu is built, so a new menu on the hidden layer offers
    // "Show".
    EXPECT_EQ(Charts::PlotLayerMenu(w.line, viewport).actions()[5]->text(), "Show");

    QSignalSpy colors(w.line, &Charts::Plot::colorChanged);
    // The static chooser replaces the colour dialog, so Recolor runs without user input; it stays
    // set for later calls.
    Charts::PlotLayerMenu::setColorChooser([](const QColor&, QWidget*) { return QColor(Qt::red); });
    menu.action("Recolor")->trigger();
    EXPECT_EQ(w.line->color(), QColor(Qt::red));
    EXPECT_EQ(w.line->pen().color(), QColor(Qt::red));
    menu.action("Recolor")->trigger();  // the same colour: no change reported
    // Recoloring with the colour the layer already has emits no colorChanged signal, so the count
    // stays at one.
    EXPECT_EQ(colors.size(), 1);
    // An invalid QColor stands for a cancelled dialog, and the layer's colour is left unchanged.
    Charts::PlotLayerMenu::setColorChooser([](const QColor&, QWidget*) { return QColor(); });
    menu.action("Recolor")->trigger();  // cancelled
    EXPECT_EQ(w.line->color(), QColor(Qt::red));
}

TEST(ChartSettings, ListsTheLayersTopFirstWithKindAndColourIcon) {
    Window w;
    auto* text = new Charts::PlotText;
    w.container.chart()->addPlot(text);
    Charts::ChartSettings settings(w.container.chart());
    EXPECT_EQ(settings.windowTitle(), "Chart settings");
    Charts::ChartPlotModel* model = settings.model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Layer name");
    // The model has four rows: the text layer, the scatter, the grid and the line.
    ASSERT_EQ(model->rowCount(), 4);
    QStringList kinds;
    for (int row = 0; row < 4; ++row)
        kinds << model->data(model->index(row), Charts::ChartPlotModel::KindRole).toString();
    // The rows run top layer first, the reverse of the viewport's bottom-first stack.
    EXPECT_EQ(kinds, (QStringList{"Label", "Scatter", "Grid", "Line"}));
    const QModelIndex lineRow = model->index(3);
    // The display text is the layer name followed by its kind in parentheses.
    EXPECT_EQ(model->data(lineRow, Qt::DisplayRole).toString(), "steel (Line)");
    EXPECT_FALSE(model->data(lineRow, Qt::DecorationRole).value<QIcon>().isNull());

    // Unchecking a row hides its layer, and editing the row renames the layer; both setData calls
    // report success.
    EXPECT_TRUE(model->setData(lineRow, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(w.line->isVisible());
    EXPECT_TRUE(model->setData(lineRow, "basalt", Qt::EditRole));
    EXPECT_EQ(w.line->name(), "basalt");

    // Moving a layer reorders the list.
    Charts::PlotLayerMenu::moveToTop(w.container.chart()->viewport(), w.line);
    EXPECT_EQ(model->plotAt(0), w.line);
    // Clearing the chart empties the model as well.
    w.container.chart()->clearPlots();
    EXPECT_EQ(model->rowCount(), 0);
}

// A shown chart settles: once painted it asks for no more layouts or paints until
// something changes (a layout that re-placed the chart on every pass kept the studio's
// run from ever becoming quiet under a real display).
TEST(PaintingSurfaceContainer, ShownChartSettles) {
    struct Counter : QObject {
        int events = 0;
        // Counts paints, layout and update requests, and queued meta-calls for every object in the
        // application; returning false lets each event go on as usual.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint || event->type() == QEvent::LayoutRequest ||
                event->type() == QEvent::UpdateRequest || event->type() == QEvent::MetaCall)
                ++events;
            return false;
        }
    } counter;
    Window w;
    w.container.chart()->setTitle("Steel UV: Cr II 267.72 nm against Fe II 259.94 nm");
    w.container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.container));
    // The first paints and layouts after showing are allowed to finish before counting starts.
    QTest::qWait(300);
    qApp->installEventFilter(&counter);
    QTest::qWait(500);
    qApp->removeEventFilter(&counter);
    // In a settled window at most two stray events may arrive during the half second.
    EXPECT_LE(counter.events, 2);
}
