#pragma once

#include <QPointer>
#include <QWidget>
#include <QString>

#include "common/CommonNode.h"
#include "data/MathModel2D.h"
#include "nodes/MetadataColorModel.h"
#include "nodes/MetadataShapeModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace Charts {
class ChartXY;
class PaintingSurfaceContainer;
class PlotLine;
class PlotScatter;
class PlotText;
}  // namespace Charts

// "Scatter plot": one metadata column against another, one point per spectrum, with
// optional symmetric error bars from two more columns, colours and shapes by palette name
// or by metadata, and an optional calibration model drawn as a curve with its band
// (value -+ error) and its description with R². A model whose columns are the chosen ones
// the other way round is drawn mirrored. Works on the GUI thread; values that are not
// numbers are plotted as 0.
class ScatterPlotNode : public CommonNode {
    Q_OBJECT
    // Runs without a model when nothing feeds one.
    Q_CLASSINFO("optionalInputs", "inputModel")
public:
    explicit ScatterPlotNode(QObject* parent = nullptr);
    ~ScatterPlotNode() override;

    QVector<libsgraph::NodeBlock> configuration() override;

    QWidget* window() const { return form; }
    Charts::PaintingSurfaceContainer* container() const { return surface; }
    Charts::ChartXY* chart() const;
    Charts::PlotScatter* points() const { return scatter; }
    Charts::PlotLine* modelLine() const { return modelCurve; }
    Charts::PlotLine* lowerLine() const { return lowerCurve; }
    Charts::PlotLine* upperLine() const { return upperCurve; }
    Charts::PlotText* text() const { return modelText; }
    const MetadataColorModel& colorModel() const { return colors; }

public slots:
    void input(Matrix data);
    void inputModel(MathModel2D model);
    void computationStarted() override;
    void runProcedure();

private slots:
    void onXAxisChanged(QString xAxis);
    void onYAxisChanged(QString yAxis);
    void onXErrorChanged(QString xErr);
    void onYErrorChanged(QString yErr);
    void onColorChanged(QString color);
    void onShapeChanged(QString shape);
    void onDeterminationCountChanged(int detCount);
    void onSymbolSizeChanged(int size);
    void redraw();

private:
    void setTitle(const QString& title);
    void drawModel();
    void fillLegend();
    void syncForm();

    QPointer<QWidget> form;
    Charts::PaintingSurfaceContainer* surface = nullptr;
    QLineEdit* titleEdit = nullptr;
    QComboBox* xAxisCombo = nullptr;
    QComboBox* xErrorCombo = nullptr;
    QComboBox* yAxisCombo = nullptr;
    QComboBox* yErrorCombo = nullptr;
    QComboBox* shapeCombo = nullptr;
    QComboBox* colorCombo = nullptr;
    QSpinBox* sizeSpin = nullptr;
    QLabel* detCountLabel = nullptr;
    QSpinBox* detCountSpin = nullptr;

    Charts::PlotScatter* scatter = nullptr;
    Charts::PlotLine* modelCurve = nullptr;
    Charts::PlotLine* lowerCurve = nullptr;
    Charts::PlotLine* upperCurve = nullptr;
    Charts::PlotText* modelText = nullptr;

    QString titleText = QStringLiteral("Scatter plot");
    QString xAxis, yAxis, color, shape, xError, yError;
    int symbolSize = 5;
    int detCount = 1;
    Matrix data;
    MathModel2D model;
    MetadataColorModel colors;
    MetadataShapeModel shapes;
};
