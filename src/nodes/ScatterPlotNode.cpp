#include "nodes/ScatterPlotNode.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QWidget>
#include <algorithm>

#include "charts/Axis.h"
#include "charts/ChartXY.h"
#include "charts/Legend.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotLine.h"
#include "charts/PlotScatter.h"
#include "charts/PlotText.h"
#include "data/DataFile.h"
#include "libsgraph/Node.h"
#include "nodes/ChartPalette.h"
#include "widgets/ColumnCombo.h"

ScatterPlotNode::ScatterPlotNode(QObject* parent) : CommonNode(parent) {
    params.text("title", "Title", &titleText).onChange([this] { setTitle(titleText); });
    const auto hiddenText = [this](const char* key, QString* field, const char* meaning) {
        params
            .custom(
                key, [key, field] { return makeHidden(key, *field); },
                [field] { return QVariant(*field); },
                [field](const QVariant& value) { *field = value.toString(); })
            .describe(meaning);
    };
    const auto hiddenInteger = [this](const char* key, int* field, const char* meaning) {
        params
            .custom(
                key, [key, field] { return makeHidden(key, qint64(*field)); },
                [field] { return QVariant(qint64(*field)); },
                [field](const QVariant& value) { *field = value.toInt(); })
            .describe(meaning);
    };
    hiddenText("xaxis", &xAxis, "Metadata column on the horizontal axis.");
    hiddenText("yaxis", &yAxis, "Metadata column on the vertical axis.");
    hiddenText("xerror", &xError,
               "Metadata column with the symmetric horizontal error; \" - none - \" for none.");
    hiddenText("yerror", &yError,
               "Metadata column with the symmetric vertical error; \" - none - \" for none.");
    hiddenText("color", &color,
               "A palette colour (black, red, green, ...) or a metadata column: distinct values "
               "take the palette in turn, numbers a blue-green-red scale.");
    hiddenText("shape", &shape,
               "A marker (Cross, Plus, Square, FilledSquare, Diamond, FilledDiamond, Circle, "
               "FilledCircle) or a metadata column: distinct values take the markers in turn.");
    hiddenInteger("detCount", &detCount,
                  "Determinations per sample given to the model for its uncertainty band.");
    hiddenInteger("symbolSize", &symbolSize, "Marker size in pixels from the centre.");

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
    auto* sideGrid = new QGridLayout(side);
    sideGrid->setObjectName("gridLayout_2");
    auto* rows = new QFormLayout;
    rows->setObjectName("formLayout");
    sideGrid->addLayout(rows, 0, 0);
    sideGrid->setRowStretch(1, 1);
    const auto combo = [&](const char* name) {
        auto* box = new QComboBox(side);
        box->setObjectName(name);
        return box;
    };
    titleEdit = new QLineEdit(titleText, side);
    titleEdit->setObjectName("lineEdit_title");
    xAxisCombo = combo("comboBox_xAxis");
    xErrorCombo = combo("comboBox_xError");
    yAxisCombo = combo("comboBox_yAxis");
    yErrorCombo = combo("comboBox_yError");
    shapeCombo = combo("comboBox_shape");
    colorCombo = combo("comboBox_color");
    xErrorCombo->addItem(ChartPalette::none());
    yErrorCombo->addItem(ChartPalette::none());
    sizeSpin = new QSpinBox(side);
    sizeSpin->setObjectName("spinBox_size");
    sizeSpin->setRange(1, 50);
    sizeSpin->setValue(symbolSize);
    detCountLabel = new QLabel("Det. count", side);
    detCountLabel->setObjectName("label_detCount");
    detCountSpin = new QSpinBox(side);
    detCountSpin->setObjectName("spinBox_detCount");
    detCountSpin->setRange(1, 1000);
    detCountSpin->setValue(detCount);
    rows->addRow("Title", titleEdit);
    rows->addRow("X axis", xAxisCombo);
    rows->addRow("X error", xErrorCombo);
    rows->addRow("Y axis", yAxisCombo);
    rows->addRow("Y error", yErrorCombo);
    rows->addRow("Shape", shapeCombo);
    rows->addRow("Color", colorCombo);
    rows->addRow("Size", sizeSpin);
    rows->addRow(detCountLabel, detCountSpin);
    splitter->addWidget(surface);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 1);
    grid->addWidget(splitter, 0, 0);
    form->resize(1000, 700);

    // The chart's layers, made once: points, the model curve and its band, the text.
    Charts::ChartXY* c = surface->chart();
    scatter = new Charts::PlotScatter;
    scatter->setName("Points");
    modelCurve = new Charts::PlotLine;
    modelCurve->setName("Model");
    modelCurve->setColor(ChartPalette::named("blue"));
    lowerCurve = new Charts::PlotLine;
    lowerCurve->setName("Lower bound");
    lowerCurve->setColor(ChartPalette::named("red"));
    upperCurve = new Charts::PlotLine;
    upperCurve->setName("Upper bound");
    upperCurve->setColor(ChartPalette::named("red"));
    modelText = new Charts::PlotText;
    modelText->setName("Model description");
    for (Charts::Plot* plot : std::initializer_list<Charts::Plot*>{scatter, modelCurve, lowerCurve,
                                                                   upperCurve, modelText})
        c->addPlot(plot, Charts::Axis::LEFT, Charts::Axis::BOTTOM);

    connect(this, &libsgraph::Node::dependencyInjectorChanged, surface,
            &Charts::PaintingSurfaceContainer::setDependencyInjector);
    connect(titleEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        setTitle(text);
        emit configurationChanged();
    });
    connect(xAxisCombo, &QComboBox::currentTextChanged, this, &ScatterPlotNode::onXAxisChanged);
    connect(yAxisCombo, &QComboBox::currentTextChanged, this, &ScatterPlotNode::onYAxisChanged);
    connect(xErrorCombo, &QComboBox::currentTextChanged, this, &ScatterPlotNode::onXErrorChanged);
    connect(yErrorCombo, &QComboBox::currentTextChanged, this, &ScatterPlotNode::onYErrorChanged);
    connect(colorCombo, &QComboBox::currentTextChanged, this, &ScatterPlotNode::onColorChanged);
    connect(shapeCombo, &QComboBox::currentTextChanged, this, &ScatterPlotNode::onShapeChanged);
    connect(sizeSpin, qOverload<int>(&QSpinBox::valueChanged), this,
            &ScatterPlotNode::onSymbolSizeChanged);
    connect(detCountSpin, qOverload<int>(&QSpinBox::valueChanged), this,
            &ScatterPlotNode::onDeterminationCountChanged);
}

ScatterPlotNode::~ScatterPlotNode() {
    delete form;
}

Charts::ChartXY* ScatterPlotNode::chart() const {
    return surface->chart();
}

QVector<libsgraph::NodeBlock> ScatterPlotNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset whose metadata will be used for 2D plots.");
    addInput(block, "1inputModel(MathModel2D)", "Input model",
             "Calibration curve model for visualization of calculated values and estimated "
             "parameters.");
    return {block};
}

void ScatterPlotNode::computationStarted() {
    CommonNode::computationStarted();
    detCountLabel->hide();
    detCountSpin->hide();
    data.clear();
}

void ScatterPlotNode::input(Matrix matrix) {
    data = matrix;
    emit configurationChanged();
    if (!isConnected("1inputModel(MathModel2D)") || model)
        runProcedure();
}

void ScatterPlotNode::inputModel(MathModel2D m) {
    model = m;
    detCountLabel->show();
    detCountSpin->show();
    emit configurationChanged();
    if (data)
        runProcedure();
}

void ScatterPlotNode::setTitle(const QString& title) {
    titleText = title;
    form->setWindowTitle(title);
    chart()->setTitle(title);
    if (titleEdit->text() != title) {
        const QSignalBlocker block(titleEdit);
        titleEdit->setText(title);
    }
}

void ScatterPlotNode::syncForm() {
    const QSignalBlocker b1(xAxisCombo), b2(yAxisCombo), b3(xErrorCombo), b4(yErrorCombo),
        b5(colorCombo), b6(shapeCombo), b7(detCountSpin), b8(sizeSpin), b9(titleEdit);
    titleEdit->setText(titleText);
    xAxisCombo->setCurrentText(xAxis);
    yAxisCombo->setCurrentText(yAxis);
    xErrorCombo->setCurrentText(xError.isEmpty() ? ChartPalette::none() : xError);
    yErrorCombo->setCurrentText(yError.isEmpty() ? ChartPalette::none() : yError);
    colorCombo->setCurrentText(color);
    shapeCombo->setCurrentText(shape);
    detCountSpin->setValue(detCount);
    sizeSpin->setValue(symbolSize);
}

void ScatterPlotNode::runProcedure() {
    if (!processEvents(true) || !data)
        return;
    fillColumnCombo(xAxisCombo, data);
    fillColumnCombo(yAxisCombo, data);
    fillColumnCombo(xErrorCombo, data, {ChartPalette::none()});
    fillColumnCombo(yErrorCombo, data, {ChartPalette::none()});
    fillColumnCombo(colorCombo, data, ChartPalette::names());
    fillColumnCombo(shapeCombo, data, ChartPalette::shapeNames());
    syncForm();
    redraw();
    emit show(form);
}

void ScatterPlotNode::onXAxisChanged(QString text) {
    xAxis = text;
    redraw();
}
void ScatterPlotNode::onYAxisChanged(QString text) {
    yAxis = text;
    redraw();
}
void ScatterPlotNode::onXErrorChanged(QString text) {
    xError = text;
    redraw();
}
void ScatterPlotNode::onYErrorChanged(QString text) {
    yError = text;
    redraw();
}
void ScatterPlotNode::onColorChanged(QString text) {
    color = text;
    redraw();
}
void ScatterPlotNode::onShapeChanged(QString text) {
    shape = text;
    redraw();
}
void ScatterPlotNode::onDeterminationCountChanged(int count) {
    detCount = count;
    redraw();
}
void ScatterPlotNode::onSymbolSizeChanged(int size) {
    symbolSize = size;
    redraw();
}

void ScatterPlotNode::redraw() {
    Charts::ChartXY* c = chart();
    c->clearPlotsData();
    c->setTitle(titleText);
    c->setAxisTitle(Charts::Axis::LEFT, yAxis);
    c->setAxisTitle(Charts::Axis::BOTTOM, xAxis);
    if (!data)
        return;
    colors.configure(color, data);
    shapes.configure(shape, data);
    const MetadataTable* table = data->table();
    const QStringList columns = table->columns();
    const auto number = [&](int row, const QString& column) {
        const int index = columns.indexOf(column);
        return index < 0 ? 0.0 : table->value(row, index).toDouble();  // not a number: 0
    };
    const bool withXError = !xError.isEmpty() && xError != ChartPalette::none();
    const bool withYError = !yError.isEmpty() && yError != ChartPalette::none();
    const int rows = int(data->samples());
    for (int i = 0; i < rows; ++i) {
        Charts::ScatterPoint p;
        p.x = number(i, xAxis);
        p.y = number(i, yAxis);
        if (withXError) {
            const double e = number(i, xError);
            p.xError = {e, e};
        }
        if (withYError) {
            const double e = number(i, yError);
            p.yError = {e, e};
        }
        p.color = colors.color(i);
        p.shape = shapes.shape(i);
        p.size = symbolSize;
        scatter->addPoint(p);
    }
    if (model)
        drawModel();
    c->autoscale();
    fillLegend();
}

void ScatterPlotNode::drawModel() {
    // The curve only where the model relates the chosen columns, either way round.
    const bool straight = model->xName == xAxis && model->yName == yAxis;
    const bool mirrored = model->xName == yAxis && model->yName == xAxis;
    if (!straight && !mirrored)
        return;
    const int n = std::max(int(data->samples()), 100);
    model->setDeterminationCount(detCount);
    const double a = model->minX();
    const double b = model->maxX();
    const double span = (b - a) * 1.2;
    const double start = a - span * 0.09;
    QVector<QPointF> curve, lower, upper;
    curve.reserve(n);
    lower.reserve(n);
    upper.reserve(n);
    for (int k = 0; k < n; ++k) {
        const double t = start + k * span / n;
        const auto [value, error] = model->evaluate(t);
        const auto put = [&](QVector<QPointF>& line, double v) {
            line.append(mirrored ? QPointF(v, t) : QPointF(t, v));
        };
        put(curve, value);
        put(lower, double(value) - error);
        put(upper, double(value) + error);
    }
    modelCurve->setData(curve);
    lowerCurve->setData(lower);
    upperCurve->setData(upper);
    const QString description =
        model->equation() + "\nR2 = " + QString::number(model->rSquared(), 'g', 6);
    const bool rising = model->evaluate(b).first > model->evaluate(a).first;
    modelText->addText(description, rising ? QPointF(0.04, 0.9) : QPointF(0.6, 0.9));
}

void ScatterPlotNode::fillLegend() {
    Charts::ChartXY* c = chart();
    const bool colorByColumn = colors.kind() != MetadataColorModel::Kind::Constant;
    if (!colorByColumn && !shapes.byColumn()) {
        c->removeLegend();
        return;
    }
    QStringList titles;
    if (shapes.byColumn())
        titles << shapes.column();
    if (colorByColumn && colors.column() != shapes.column())
        titles << colors.column();
    Charts::Legend* legend = c->legend();
    if (!legend)
        legend = c->createLegend(Charts::Axis::RIGHT, QString());
    legend->clear();
    legend->setTitle(titles.join(", "));
    const QColor plain =
        colors.kind() == MetadataColorModel::Kind::Constant ? colors.color(0) : QColor(Qt::black);
    for (int k = 0; k < shapes.categories().size(); ++k)
        legend->addEntry(shapes.shapeOf(k), plain, 5, shapes.categories()[k]);
    if (colors.kind() == MetadataColorModel::Kind::Categories) {
        const int marker = shapes.byColumn() ? int(Charts::FilledSquare) : shapes.shape(0);
        for (int k = 0; k < colors.categories().size(); ++k)
            legend->addEntry(marker, ChartPalette::color(k), 5, colors.categories()[k]);
    } else if (colors.kind() == MetadataColorModel::Kind::Scale) {
        legend->addColorbar(colors.column(), colors.minimum(), colors.maximum(),
                            &ChartPalette::scale);
    }
}
