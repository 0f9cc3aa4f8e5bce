#include "nodes/LineChartNode.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSplitter>
#include <QWidget>
#include <stdexcept>

#include "charts/Axis.h"
#include "charts/ChartXY.h"
#include "charts/Legend.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotLine.h"
#include "charts/PlotScatter.h"
#include "data/DataFile.h"
#include "libsgraph/Node.h"
#include "nodes/ChartPalette.h"
#include "widgets/ColumnCombo.h"

namespace {

// The values of one metadata cell, or an empty text when the column is missing.
QString cellText(const Matrix& data, int row, const QString& column) {
    const int index = data->table()->columns().indexOf(column);
    if (index < 0)
        return QString();
    const QVariant value = data->table()->value(row, index);
    if (value.type() == QVariant::List || value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char('\n'));
    return MetadataTable::displayText(value);
}

}  // namespace

LineChartNode::LineChartNode(QObject* parent) : CommonNode(parent) {
    params.text("title", "Title", &titleText).onChange([this] { setTitle(titleText); });
    const auto hidden = [this](const char* key, QString* field, const char* meaning) {
        return params
            .custom(
                key, [key, field] { return makeHidden(key, *field); },
                [field] { return QVariant(*field); },
                [field](const QVariant& value) { *field = value.toString(); })
            .describe(meaning);
    };
    hidden("legend", &legendColumn,
           "Metadata column whose values name the spectra in a legend; \" - none - \" for "
           "no legend.");
    const auto showLabels = [this] {
        const QSignalBlocker blockX(xLabelEdit);
        const QSignalBlocker blockY(yLabelEdit);
        xLabelEdit->setText(xLabel);
        yLabelEdit->setText(yLabel);
    };
    hidden("xLabel", &xLabel, "Title of the wavelength axis.").onChange(showLabels);
    hidden("yLabel", &yLabel, "Title of the intensity axis.").onChange(showLabels);

    form = new QWidget;
    form->setObjectName("Form");
    form->setWindowTitle(titleText);
    auto* grid = new QGridLayout(form);
    grid->setObjectName("gridLayout");
    auto* splitter = new QSplitter(Qt::Horizontal, form);
    splitter->setObjectName("splitter");
    surface = new Charts::PaintingSurfaceContainer(splitter);
    surface->setObjectName("paintingSurfaceContainer");
    auto* side = new QWidget(splitter);
    side->setObjectName("widget");
    auto* rows = new QFormLayout(side);
    rows->setObjectName("formLayout");
    titleEdit = new QLineEdit(titleText, side);
    titleEdit->setObjectName("lineEdit_title");
    legendCombo = new QComboBox(side);
    legendCombo->setObjectName("comboBox_legend");
    legendCombo->addItem(ChartPalette::none());
    xLabelEdit = new QLineEdit(xLabel, side);
    xLabelEdit->setObjectName("lineEdit_xLabel");
    yLabelEdit = new QLineEdit(yLabel, side);
    yLabelEdit->setObjectName("lineEdit_yLabel");
    rows->addRow("Title", titleEdit);
    rows->addRow("Legend", legendCombo);
    rows->addRow("X label", xLabelEdit);
    rows->addRow("Y label", yLabelEdit);
    splitter->addWidget(surface);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 1);
    grid->addWidget(splitter, 0, 0);
    form->resize(1000, 700);

    connect(this, &libsgraph::Node::dependencyInjectorChanged, surface,
            &Charts::PaintingSurfaceContainer::setDependencyInjector);
    connect(titleEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        setTitle(text);
        emit configurationChanged();
    });
    connect(legendCombo, &QComboBox::currentTextChanged, this, &LineChartNode::onLegendChanged);
    connect(xLabelEdit, &QLineEdit::textEdited, this, &LineChartNode::onXlabelChanged);
    connect(yLabelEdit, &QLineEdit::textEdited, this, &LineChartNode::onYlabelChanged);
}

LineChartNode::~LineChartNode() {
    delete form;
}

Charts::ChartXY* LineChartNode::chart() const {
    return surface->chart();
}

QVector<libsgraph::NodeBlock> LineChartNode::configuration() {
    // Group titles head the first and the last block ("title" only, no "name").
    libsgraph::NodeBlock inputBlock;
    inputBlock.parameters.append(QVariantMap{{"title", QStringLiteral("Input data")}});
    addInput(inputBlock, "1input(Matrix)", "Input data",
             "Dataset containing spectra to be plotted.");
    libsgraph::NodeBlock peaksBlock;
    peaksBlock.parameters.append(QVariantMap{{"title", QStringLiteral("Input peaks")}});
    addInput(peaksBlock, "1inputPeaks(Matrix)", "Input peaks",
             "Either output of Show emission lines or Identify peaks. Creates labels according "
             "to each non-zero value in each spectrum of dataset. The name of label will be "
             "taken from the Elements metadata.");
    return {inputBlock, parameterBlock(), peaksBlock};
}

void LineChartNode::connected(libsgraph::Edge* edge) {
    CommonNode::connected(edge);
    emit configurationChanged();
}

void LineChartNode::disconnected(libsgraph::Edge* edge) {
    CommonNode::disconnected(edge);
    emit configurationChanged();
}

void LineChartNode::guessedInputHeader(MatrixHeader header) {
    if (header.data() == guessedHeader.data())
        return;
    guessedHeader = header;
    emit configurationChanged();
}

void LineChartNode::computationStarted() {
    data.clear();
    peaks.clear();
    CommonNode::computationStarted();
}

void LineChartNode::input(Matrix matrix) {
    data = matrix;
    emit configurationChanged();
    if (!isConnected("1inputPeaks(Matrix)") || peaks)
        runProcedure();
}

void LineChartNode::inputPeaks(Matrix matrix) {
    peaks = matrix;
    emit configurationChanged();
    if (data)
        runProcedure();
}

void LineChartNode::setTitle(const QString& title) {
    titleText = title;
    form->setWindowTitle(title);
    chart()->setTitle(title);
    if (titleEdit->text() != title) {
        const QSignalBlocker block(titleEdit);
        titleEdit->setText(title);
    }
}

void LineChartNode::runProcedure() {
    if (drawing) {
        // An input that arrived while the loop below let events through: drawn next.
        redrawWanted = true;
        return;
    }
    if (!processEvents(true) || !data)
        return;
    form->setWindowTitle(titleText);
    {
        const QSignalBlocker blockTitle(titleEdit);
        const QSignalBlocker blockX(xLabelEdit);
        const QSignalBlocker blockY(yLabelEdit);
        const QSignalBlocker blockLegend(legendCombo);
        titleEdit->setText(titleText);
        xLabelEdit->setText(xLabel);
        yLabelEdit->setText(yLabel);
        fillColumnCombo(legendCombo, data, {ChartPalette::none()});
        legendCombo->setCurrentText(legendColumn);
    }
    try {
        if (!drawLatest())
            return;  // stopped
    } catch (const std::exception& e) {
        // A dataset whose rows can not be read (truncated, removed) ends the run.
        emit error(QString::fromUtf8(e.what()));
        return;
    }
    emit show(form);
}

void LineChartNode::onXlabelChanged(QString text) {
    xLabel = text;
    chart()->setAxisTitle(Charts::Axis::BOTTOM, xLabel);
}

void LineChartNode::onYlabelChanged(QString text) {
    yLabel = text;
    chart()->setAxisTitle(Charts::Axis::LEFT, yLabel);
}

void LineChartNode::onLegendChanged(QString text) {
    legendColumn = text;
    if (drawing) {
        redrawWanted = true;
        return;
    }
    try {
        drawLatest();
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    }
}

bool LineChartNode::drawLatest() {
    drawing = true;
    bool drawn = false;
    try {
        do {
            redrawWanted = false;
            drawn = draw();
        } while (drawn && redrawWanted);
    } catch (...) {
        drawing = false;
        throw;
    }
    drawing = false;
    return drawn;
}

bool LineChartNode::draw() {
    Charts::ChartXY* c = chart();
    c->clearPlotsData();
    c->clearPlots();
    if (!data)
        return true;
    // Thousands of long spectra take seconds on the window's thread: during a run the loop
    // lets events through now and then, so that Stop is seen, and ends when it is.
    const bool inRun = running.load();
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    const Matrix shown = data;
    const bool withLegend =
        !legendColumn.isEmpty() && data->table()->columns().contains(legendColumn);
    Charts::Legend* legend =
        withLegend ? c->createLegend(Charts::Axis::RIGHT, legendColumn) : nullptr;
    c->setTitle(titleText);
    c->setAxisTitle(Charts::Axis::LEFT, yLabel);
    c->setAxisTitle(Charts::Axis::BOTTOM, xLabel);

    const quint64 width = shown->wavelengths();
    const float* calibration = shown->calibration();
    QVector<double> wavelengths(static_cast<int>(width));
    for (quint64 j = 0; j < width; ++j)
        wavelengths[int(j)] = calibration ? double(calibration[j]) : double(j);
    const quint64 spectra = width > 0 ? shown->samples() : 0;
    for (quint64 r = 0; r < spectra; ++r) {
        if (inRun && sinceEvents.elapsed() > 50) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
            if (!processEvents(true))
                return false;
            if (redrawWanted)
                return true;  // a newer input or legend: drawLatest starts again
            setComputationProgress(double(r) / double(spectra));
        }
        QVector<float> values(static_cast<int>(width));
        float* row = shown->mapRow(0, r, width);
        std::copy(row, row + width, values.begin());
        shown->unmap(row);
        auto* line = new Charts::PlotLine;
        line->setColor(ChartPalette::color(int(r)));
        line->setData(wavelengths, values);  // the wavelengths are shared by all lines
        const QString text = withLegend ? cellText(shown, int(r), legendColumn) : QString();
        line->setName(withLegend ? text : QString::number(r));
        c->addPlot(line, Charts::Axis::LEFT, Charts::Axis::BOTTOM);
        if (legend)
            legend->addEntry(Charts::Square, ChartPalette::color(int(r)), 5, text);
    }

    if (peaks && peaks->table()->columns().contains(QStringLiteral("elements"))) {
        auto* labels = new Charts::PlotScatter;
        labels->setName(QStringLiteral("Peaks"));
        const quint64 peakWidth = peaks->wavelengths();
        const float* peakCalibration = peaks->calibration();
        const bool hasIonizations =
            peaks->table()->columns().contains(QStringLiteral("ionizations"));
        for (quint64 r = 0; hasIonizations && peakWidth > 0 && r < peaks->samples(); ++r) {
            const QString label = cellText(peaks, int(r), QStringLiteral("ionizations"));
            if (peaks->table()
                    ->value(int(r), peaks->table()->columns().indexOf("ionizations"))
                    .isNull())
                continue;
            float* row = peaks->mapRow(0, r, peakWidth);
            for (quint64 j = 0; j < peakWidth; ++j) {
                if (row[j] != 0.0f)
                    labels->addPoint(peakCalibration ? peakCalibration[j] : double(j), row[j],
                                     Charts::Circle, QColor(100, 100, 200, 255), 5, label);
            }
            peaks->unmap(row);
        }
        c->addPlot(labels, Charts::Axis::LEFT, Charts::Axis::BOTTOM);
    }
    c->autoscale();
    return true;
}
