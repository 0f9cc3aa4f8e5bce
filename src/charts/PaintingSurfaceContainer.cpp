#include "PaintingSurfaceContainer.h"

#include <QApplication>
#include <QBuffer>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHash>
#include <QImageWriter>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <cmath>

#include "ChartSettings.h"
#include "ChartXY.h"
#include "GraphicsViewport.h"
#include "Plot.h"

namespace Charts {

namespace {
// CSS pixels per inch: the resolution at which SVG viewers map mm to pixels.
constexpr int svgDotsPerInch = 96;

// The generator names the families the chart asked for; where that is no installed font
// (the offscreen platform's default "DejaVu LGC Sans"), Qt measured and drew the text with
// the font it matched instead, and a viewer that falls back to its own default (a serif in
// browsers) draws wider text that runs out of the boxes the layout gave it. Name the
// matched family, so that viewers draw what Qt laid out.
QByteArray installedFonts(const QByteArray& svg) {
    static const QRegularExpression attribute(QStringLiteral("font-family=\"([^\"]*)\""));
    QString text = QString::fromUtf8(svg);
    QHash<QString, QString> matched;
    QRegularExpressionMatchIterator it = attribute.globalMatch(text);
    while (it.hasNext()) {
        const QString family = it.next().captured(1);
        if (!matched.contains(family) && !family.contains('&'))  // escaped names stay
            matched.insert(family, QFontInfo(QFont(family)).family());
    }
    for (auto m = matched.cbegin(); m != matched.cend(); ++m)
        if (!m.value().isEmpty() && m.value() != m.key())
            text.replace("font-family=\"" + m.key() + "\"",
                         "font-family=\"" + m.value().toHtmlEscaped() + "\"");
    return text.toUtf8();
}
}  // namespace

ChartView::ChartView(QGraphicsScene* scene, ChartXY* chart, QWidget* parent)
    : QGraphicsView(scene, parent), chart(chart) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(Qt::white);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    viewport()->grabGesture(Qt::PinchGesture);
}

void ChartView::fitChart() {
    const QRectF area(QPointF(0, 0), QSizeF(viewport()->size()));
    scene()->setSceneRect(area);
    chart->setGeometry(area);
    if (chart->layout())
        chart->layout()->activate();
}

void ChartView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    fitChart();
}

PaintingSurfaceContainer::PaintingSurfaceContainer(QWidget* parent) : QWidget(parent) {
    scene = new QGraphicsScene(this);
    chartItem = new ChartXY;
    scene->addItem(chartItem);
    chartView = new ChartView(scene, chartItem, this);
    connect(scene, &QGraphicsScene::sceneRectChanged, chartItem->viewport(),
            &GraphicsViewport::updateSceneRect);
    connect(chartItem->viewport(), &GraphicsViewport::contextMenuRequested, this,
            &PaintingSurfaceContainer::showLayerMenu);

    menu = new QMenuBar(this);
    menu->addAction(QStringLiteral("Autoscale"), chartItem, qOverload<>(&ChartXY::autoscale));
    menu->addAction(QStringLiteral("Autoscale X"), this, [this] {
        chartItem->autoscale({Axis::BOTTOM, Axis::TOP});
    });
    menu->addAction(QStringLiteral("Autoscale Y"), this, [this] {
        chartItem->autoscale({Axis::LEFT, Axis::RIGHT});
    });
    menu->addAction(QStringLiteral("X+"), this, [this] { zoomAboutCenter(0.8, true); });
    menu->addAction(QStringLiteral("X-"), this, [this] { zoomAboutCenter(1.2, true); });
    menu->addAction(QStringLiteral("Y+"), this, [this] { zoomAboutCenter(0.8, false); });
    menu->addAction(QStringLiteral("Y-"), this, [this] { zoomAboutCenter(1.2, false); });
    menu->addAction(QStringLiteral("Chart settings"), this,
                    &PaintingSurfaceContainer::showChartSettings);
    menu->addAction(QStringLiteral("Save"), this, &PaintingSurfaceContainer::exportChart);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menu);
    layout->addWidget(chartView);
}

void PaintingSurfaceContainer::setDependencyInjector(DIContainer* dependencyInjector) {
    injector = dependencyInjector;
}

void PaintingSurfaceContainer::zoomAboutCenter(double factor, bool xAxes) {
    // The centre of the plot area in whole pixels.
    const QSizeF size = chartItem->viewport()->size();
    const QPointF center(std::floor(size.width() / 2), std::floor(size.height() / 2));
    if (xAxes)
        chartItem->zoom(factor, center, {Axis::BOTTOM, Axis::TOP});
    else
        chartItem->zoom(factor, center, {Axis::LEFT, Axis::RIGHT});
}

void PaintingSurfaceContainer::showChartSettings() {
    ChartSettings dialog(chartItem, this, icons);
    dialog.exec();
}

void PaintingSurfaceContainer::showLayerMenu(const QPoint& screenPos) {
    QMenu layers(this);
    const QList<Plot*> stack = chartItem->plots();
    QList<PlotLayerMenu*> menus;
    for (int i = stack.size() - 1; i >= 0; --i) {
        auto* sub = new PlotLayerMenu(stack[i], chartItem->viewport(), &layers, icons);
        sub->setTitle(stack[i]->name().isEmpty() ? stack[i]->kind() : stack[i]->name());
        layers.addMenu(sub);
    }
    if (!layers.isEmpty())
        layers.exec(screenPos);
}

QString PaintingSurfaceContainer::fileFilter() {
    // The formats of a report first, PNG the default (the dialog selects the first); then
    // the other bitmap formats Qt writes, leaving out cursors and icons, which are no
    // format for a chart.
    QStringList filters{QStringLiteral("PNG image (*.png)"),
                        QStringLiteral("Scalable Vector Graphics (*.svg)"),
                        QStringLiteral("Portable Document Format (*.pdf)")};
    const QStringList skipped{"png", "svg", "pdf", "cur", "ico", "icns"};
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        const QString name = QString::fromLatin1(format).toLower();
        if (!skipped.contains(name))
            filters << "(*." + name + ")";
    }
    filters.removeDuplicates();
    return filters.join(QStringLiteral(";;"));
}

QByteArray PaintingSurfaceContainer::withInstalledFonts(const QByteArray& svg) {
    return installedFonts(svg);
}

QString PaintingSurfaceContainer::formatOfFilter(const QString& filter) {
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.([A-Za-z0-9]+)\\)"));
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

bool PaintingSurfaceContainer::isExportFormat(const QString& suffix) {
    const QString lower = suffix.toLower();
    return lower == QLatin1String("svg") || lower == QLatin1String("pdf") ||
           (!lower.isEmpty() && QImageWriter::supportedImageFormats().contains(lower.toLatin1()));
}

QString PaintingSurfaceContainer::exportToFile(QString fileName, const QString& format) {
    if (!format.isEmpty() && !isExportFormat(QFileInfo(fileName).suffix()))
        fileName += "." + format;
    ensurePolished();
    if (QLayout* l = layout())
        l->activate();
    if (!chartView->isVisible()) {
        // A window that was never shown has not laid out the view's viewport yet.
        QResizeEvent resize(chartView->size(), QSize());
        QCoreApplication::sendEvent(chartView, &resize);
    }
    chartView->fitChart();
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("svg")) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        const QSize size = chartView->viewport()->size();
        generator.setSize(size);
        generator.setViewBox(QRect(QPoint(0, 0), size));
        // The file states its size in mm; at the generator's default of 72 dpi a browser
        // or Inkscape (96 px per inch) shows it a third larger than the chart view was.
        generator.setResolution(svgDotsPerInch);
        generator.setTitle(chartItem->title());
        QPainter painter;
        const QString failure = "Error while saving vector image into " + fileName + ".";
        if (!painter.begin(&generator))
            return failure;
        scene->render(&painter, QRectF(), scene->sceneRect(), Qt::KeepAspectRatio);
        painter.end();
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(installedFonts(buffer.data())) < 0 ||
            !file.commit())
            return failure;
        return QString();
    }
    if (suffix == QLatin1String("pdf")) {
        QPrinter printer(QPrinter::HighResolution);
        // Fonts are sized in points: drawn at the printer's 1200 dpi and then scaled with the
        // chart onto the page, the text came out 1200 / 96 times too large. At the view's
        // own resolution the text keeps its size relative to the chart, as on screen, and
        // stays vector text all the same.
        printer.setResolution(chartView->logicalDpiY());
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(QPageLayout::Landscape);
        printer.setFullPage(true);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fileName);
        QCoreApplication::processEvents();
        QPainter painter;
        if (!painter.begin(&printer))
            return "Error while saving document into " + fileName + ".";
        // The chart scaled onto the page: rendered at the printer's resolution unscaled
        // it would fill a twelfth of the page.
        const QRectF page = printer.pageLayout().fullRectPixels(printer.resolution());
        scene->render(&painter, page, scene->sceneRect(), Qt::KeepAspectRatio);
        painter.end();
        return QString();
    }
    if (!chartView->grab().save(fileName))
        return "Error while saving bitmap image into " + fileName +
               ". Didn't you forget file extension?";
    return QString();
}

void PaintingSurfaceContainer::exportChart() {
    const QString filter = fileFilter();
    qDebug() << filter;
    QString chosen;
    const QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Select image file"),
                                                          QString(), filter, &chosen);
    if (fileName.isEmpty())
        return;
    QProgressDialog progress(QStringLiteral("Exporting..."), QString(), 0, 0, this);
    progress.setCancelButton(nullptr);
    progress.setWindowModality(Qt::WindowModal);
    progress.show();
    QCoreApplication::processEvents();
    // A name without a known extension takes the format of the chosen file type.
    const QString error = exportToFile(fileName, formatOfFilter(chosen));
    progress.close();
    if (!error.isEmpty())
        QMessageBox::critical(this, QStringLiteral("Error"), error, QMessageBox::Ok);
}

}  // namespace Charts
