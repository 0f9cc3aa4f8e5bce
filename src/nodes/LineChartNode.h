#pragma once

#include <QPointer>
#include <QWidget>
#include <QString>

#include "common/CommonNode.h"

class QComboBox;
class QLineEdit;

namespace Charts {
class ChartXY;
class PaintingSurfaceContainer;
}  // namespace Charts

// "Line plot": every spectrum of the input as a line over wavelength (palette colour k
// for spectrum k), with an optional legend by a metadata column, and labelled peaks from
// a second dataset (the output of Show emission lines or Identify peaks: every non-zero
// value of a spectrum with an "ionizations" text is marked and labelled with it). Works on
// the GUI thread and shows its window with show(QWidget*).
class LineChartNode : public CommonNode {
    Q_OBJECT
    // Runs without peaks when nothing feeds them.
    Q_CLASSINFO("optionalInputs", "inputPeaks")
public:
    explicit LineChartNode(QObject* parent = nullptr);
    ~LineChartNode() override;

    QVector<libsgraph::NodeBlock> configuration() override;
    void connected(libsgraph::Edge* edge) override;
    void disconnected(libsgraph::Edge* edge) override;

    QWidget* window() const { return form; }
    Charts::PaintingSurfaceContainer* container() const { return surface; }
    Charts::ChartXY* chart() const;
    QString title() const { return titleText; }
    QString legend() const { return legendColumn; }

public slots:
    void input(Matrix data);
    void inputPeaks(Matrix peaks);
    void guessedInputHeader(MatrixHeader header);
    void computationStarted() override;
    void runProcedure();

private slots:
    void onXlabelChanged(QString text);
    void onYlabelChanged(QString text);
    void onLegendChanged(QString text);
    // Draws the input; false when the run was stopped while drawing.
    bool draw();

private:
    // Draws until no newer input or legend arrived while the loop let events through.
    bool drawLatest();
    bool drawing = false;
    bool redrawWanted = false;
    void setTitle(const QString& title);

    QPointer<QWidget> form;
    Charts::PaintingSurfaceContainer* surface = nullptr;
    QLineEdit* titleEdit = nullptr;
    QComboBox* legendCombo = nullptr;
    QLineEdit* xLabelEdit = nullptr;
    QLineEdit* yLabelEdit = nullptr;

    QString titleText = QStringLiteral("Line plot");
    QString legendColumn = QStringLiteral(" - none - ");
    QString xLabel = QStringLiteral("Wavelength [nm]");
    QString yLabel = QStringLiteral("Intensity [a.u.]");
    Matrix data;
    MatrixHeader guessedHeader;
    Matrix peaks;
};
