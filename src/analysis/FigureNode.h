#pragma once

#include <QGraphicsScene>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

#include "charts/PlotPeakLabels.h"
#include "common/CommonNode.h"

namespace Charts {
class ChartXY;
}

// "Figure": a report figure of spectra written headless as PNG, SVG or PDF. Every spectrum of
// the input is a line (coloured by a metadata column: a colour scale with a colour bar for
// numbers, distinct colours with a legend for other values, which collapses beyond ten);
// peaks from the identification ("ionizations" of Identify peaks) or the peak table
// ("element" and "ion" of Peak table) are labelled one label per peak (the best candidate,
// the chosen elements' candidates, or every candidate stacked) and placed without
// collisions (kernels::layoutLabels). The size is in pixels for PNG and in points for SVG
// and PDF, both drawn from the same layout. With two metadata columns given ("fitX",
// "fitY") it draws them against each other instead, with a least-squares line, its
// equation and R². Works on the GUI thread, like the plot nodes.
class FigureNode : public CommonNode {
    Q_OBJECT
    // Draws the spectra alone when nothing feeds the peaks.
    Q_CLASSINFO("optionalInputs", "inputPeaks")
public:
    explicit FigureNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;

    struct Settings {
        QString path;
        QString pathError;
        QString title;
        int width = 1200;
        int height = 700;
        double xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // min >= max: from the data
        double lineWidth = 1.0;
        QString xTitle = QStringLiteral("Wavelength [nm]");
        QString yTitle = QStringLiteral("Intensity [counts]");
        QString colorBy;
        QString labels;
        QString elements;
        int maxLabels = 60;
        int fontSize = 10;
        // Both given: fitY against fitX over the spectra with a least-squares line instead.
        QString fitX;
        QString fitY;
    };
    Settings& settings() { return current; }

    static const QString bestCandidate;
    static const QString chosenElements;
    static const QString allCandidates;

    // The peaks of `peaks` (identification or peak table) as labels by the rule of `s`,
    // merged where one line of several spectra gives the same text, the strongest
    // `maxLabels` of them. Throws a libsgraph::ErrorException naming what is missing.
    static QVector<Charts::PeakLabel> peakLabels(const Matrix& peaks, const Settings& s,
                                                 double mergeDistance);

    // A figure laid out at the settings' size: a chart alone in a scene.
    struct Figure {
        QGraphicsScene scene;
        Charts::ChartXY* chart = nullptr;
        Charts::PlotPeakLabels* labels = nullptr;
    };
    static std::unique_ptr<Figure> build(const Settings& s, const Matrix& data,
                                         const Matrix& peaks);
    // Writes the figure in the format of the path's extension; returns the error text.
    static QString write(Figure& figure, const Settings& s, const QString& path);

    Q_INVOKABLE QStringList parameterErrors() const;
    Q_INVOKABLE QStringList parameterWarnings() const;

public slots:
    void input(Matrix matrix);
    void inputPeaks(Matrix matrix);
    void computationStarted() override;

private:
    void run();
    static void drawSpectra(Figure& figure, const Settings& s, const Matrix& data,
                            const Matrix& peaks, const QVector<double>& wavelengths,
                            const QVector<QColor>& colors, const QFont& font);
    static void drawFit(Figure& figure, const Settings& s, const Matrix& data,
                        const QVector<QColor>& colors);

    Settings current;
    Matrix data;
    Matrix peaks;
};
