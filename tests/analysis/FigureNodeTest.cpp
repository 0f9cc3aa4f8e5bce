// The report figure: labels of identified lines placed apart, the label rules, the colour
// rules and the files it writes.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <random>

#include "analysis/FigureNode.h"
#include "charts/Axis.h"
#include "charts/ChartXY.h"
#include "charts/GraphicsTextWidget.h"
#include "charts/GraphicsViewport.h"
#include "charts/Legend.h"
#include "charts/PlotLine.h"
#include "charts/PlotScatter.h"
#include "charts/PlotText.h"
#include "data/DataFile.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace {

constexpr int channels = 2000;

struct Line {
    double channel, height;
    QStringList candidates;
    QVariantMap scores;
};

// A crowded spectrum: 70 lines on 2000 channels (250 to 300 nm), heights over two decades,
// each identified with two candidates of which the element with the higher score is the
// best; three shots of it at 100 %, 80 % and 60 %.
struct Crowded {
    testsupport::NodeHost host;
    std::vector<float> calibration;
    std::vector<Line> lines;
    Matrix spectra, peaks;

    Crowded() {
        for (int c = 0; c < channels; ++c)
            calibration.push_back(250.0f + 0.025f * float(c));
        std::mt19937 random(11);
        std::uniform_real_distribution<double> place(20, channels - 20);
        std::uniform_real_distribution<double> decades(0, 2);
        const QStringList elements{"Fe", "Cr", "Ni", "Mn", "Au", "Ti"};
        for (int i = 0; i < 70; ++i) {
            const QString a = elements[i % 6], b = elements[(i + 2) % 6];
            // Fe wins where it is a candidate; otherwise the second candidate does.
            const double scoreA = a == "Fe" ? 0.9 : 0.2, scoreB = a == "Fe" ? 0.1 : 0.4;
            lines.push_back({place(random), 50.0 * std::pow(10.0, decades(random)),
                             QStringList{a + " I", b + " II"},
                             QVariantMap{{a, scoreA}, {b, scoreB}}});
        }
        spectra = host.dataset("spectra", calibration, 3, [&](int r, int c) {
            double v = 20;
            for (const Line& l : lines)
                v += l.height * std::exp(-0.5 * std::pow((c - l.channel) / 1.2, 2));
            return float(v * (1.0 - 0.2 * r));
        });
        for (int r = 0; r < 3; ++r) {
            spectra->cell(r, "sample") = QString("steel %1").arg(r);
            spectra->cell(r, "shot") = r + 1;
        }
        spectra->flush(true);
        // As Identify peaks gives them: one spectrum per peak, its value at its sample.
        peaks = host.dataset("peaks", calibration, int(lines.size()), [&](int r, int c) {
            return c == int(std::lround(lines[std::size_t(r)].channel))
                       ? float(lines[std::size_t(r)].height)
                       : 0.0f;
        });
        for (std::size_t i = 0; i < lines.size(); ++i) {
            peaks->cell(int(i), "elements") =
                QStringList{lines[i].candidates[0].section(' ', 0, 0)};
            peaks->cell(int(i), "ionizations") = lines[i].candidates;
            peaks->cell(int(i), "occurance") = lines[i].scores;
        }
        peaks->flush(true);
    }
};

FigureNode::Settings figureSettings() {
    FigureNode::Settings s;
    s.width = 1000;
    s.height = 600;
    s.title = "Steel UV with its identified lines";
    s.labels = FigureNode::bestCandidate;
    s.maxLabels = 200;
    return s;
}

bool intersects(const kernels::LabelPlacement& a, const kernels::LabelPlacement& b) {
    return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

}  // namespace

TEST(FigureNode, CrowdedLabelsApartOffTheCurveWithLeadersAndTheStrongestKept) {
    Crowded d;
    const FigureNode::Settings s = figureSettings();
    std::unique_ptr<FigureNode::Figure> figure = FigureNode::build(s, d.spectra, d.peaks);
    ASSERT_NE(figure->labels, nullptr);
    const QVector<Charts::PeakLabel>& labels = figure->labels->labels();
    // One per line, lines closer than two channels counted once.
    ASSERT_LE(labels.size(), 70);
    ASSERT_GE(labels.size(), 60);
    const std::vector<kernels::LabelPlacement>& placed = figure->labels->layout();
    ASSERT_EQ(placed.size(), std::size_t(labels.size()));
    const int count = figure->labels->placedCount();
    EXPECT_LT(count, labels.size());  // crowded: some had no room
    EXPECT_GE(count, 25);

    // The curve in plot-area pixels: the highest pixel row of the first (strongest) shot.
    Charts::PlotLine* first = nullptr;
    for (Charts::Plot* plot : figure->chart->plots())
        if (!first)
            first = qobject_cast<Charts::PlotLine*>(plot);
    ASSERT_NE(first, nullptr);
    std::vector<QPointF> curve;
    for (int i = 0; i < first->pointCount(); ++i)
        curve.push_back(first->toPixel(first->point(i)));

    std::vector<int> byStrength(std::size_t(labels.size()));
    for (int i = 0; i < labels.size(); ++i)
        byStrength[std::size_t(i)] = i;
    std::sort(byStrength.begin(), byStrength.end(),
              [&](int a, int b) { return labels[a].strength > labels[b].strength; });
    for (int rank = 0; rank < 10; ++rank)
        EXPECT_TRUE(placed[std::size_t(byStrength[std::size_t(rank)])].placed) << "rank " << rank;

    for (std::size_t i = 0; i < placed.size(); ++i) {
        const kernels::LabelPlacement& p = placed[i];
        if (!p.placed)
            continue;
        SCOPED_TRACE(labels[int(i)].text.toStdString() + " at " + std::to_string(labels[int(i)].x));
        // The best candidate: Fe where it is one, else the second.
        const Line& line = *std::find_if(d.lines.begin(), d.lines.end(), [&](const Line& l) {
            return std::abs(d.calibration[std::size_t(std::lround(l.channel))] - labels[int(i)].x) <
                   1e-4;
        });
        EXPECT_EQ(labels[int(i)].text,
                  line.candidates[0].startsWith("Fe") ? line.candidates[0] : line.candidates[1]);
        // Its leader ends at its own peak.
        EXPECT_NEAR(p.toX, figure->labels->toPixel(labels[int(i)].x, 0).x(), 1e-6);
        EXPECT_DOUBLE_EQ(p.fromY, p.bottom());
        // Not on the curve: no point of it inside or above the box's columns' bottom.
        for (const QPointF& c : curve)
            if (c.x() >= p.left && c.x() <= p.right()) {
                EXPECT_GE(c.y(), p.bottom()) << "curve at " << c.x();
            }
        for (std::size_t j = 0; j < placed.size(); ++j)
            if (j != i && placed[j].placed) {
                EXPECT_FALSE(intersects(p, placed[j])) << labels[int(j)].text.toStdString();
            }
    }
}

TEST(FigureNode, LabelRulesBestChosenOrAllStacked) {
    Crowded d;
    FigureNode::Settings s = figureSettings();
    // The line list sorted by score within each label; the same line once.
    s.labels = FigureNode::allCandidates;
    QVector<Charts::PeakLabel> all = FigureNode::peakLabels(d.peaks, s, 0.0);
    ASSERT_EQ(all.size(), 70);
    for (const Charts::PeakLabel& l : all) {
        const QStringList parts = l.text.split('\n');
        ASSERT_EQ(parts.size(), 2);
        EXPECT_TRUE(parts[0].startsWith("Fe") || !parts[1].startsWith("Fe"))
            << l.text.toStdString();
    }
    s.labels = FigureNode::chosenElements;
    s.elements = "Cr; Ni";
    const QVector<Charts::PeakLabel> chosen = FigureNode::peakLabels(d.peaks, s, 0.05);
    EXPECT_GT(chosen.size(), 0);
    EXPECT_LT(chosen.size(), 70);
    for (const Charts::PeakLabel& l : chosen)
        for (const QString& part : l.text.split('\n'))
            EXPECT_TRUE(part.startsWith("Cr ") || part.startsWith("Ni ")) << part.toStdString();
    s.elements = "";
    EXPECT_THROW(FigureNode::peakLabels(d.peaks, s, 0.05), std::exception);
    // At most the strongest maxLabels.
    s.labels = FigureNode::bestCandidate;
    s.maxLabels = 5;
    const QVector<Charts::PeakLabel> five = FigureNode::peakLabels(d.peaks, s, 0.0);
    ASSERT_EQ(five.size(), 5);
    double weakestKept = five.last().strength;
    int stronger = 0;
    for (const Line& l : d.lines)
        stronger += l.height > weakestKept ? 1 : 0;
    EXPECT_EQ(stronger, 4);
    // A dataset that is neither an identification nor a peak table is named.
    try {
        FigureNode::peakLabels(d.spectra, s, 0.05);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("ionizations"), std::string::npos) << e.what();
    }
}

TEST(FigureNode, PeakTableRowsAreLabelledWithElementAndIon) {
    Crowded d;
    Matrix table = d.host.dataset("table", {}, 0, [](int, int) { return 0.0f; });
    table->growSparse(3);
    const double centres[] = {259.94, 267.72, 283.56};
    const char* names[] = {"Fe", "Cr", ""};
    for (int r = 0; r < 3; ++r) {
        table->cell(r, "centre") = centres[r];
        table->cell(r, "height") = 100.0 * (r + 1);
        table->cell(r, "baseline") = 10.0;
        table->cell(r, "element") = QString(names[r]);
        table->cell(r, "ion") = QString("II");
    }
    FigureNode::Settings s = figureSettings();
    const QVector<Charts::PeakLabel> labels = FigureNode::peakLabels(table, s, 0.05);
    ASSERT_EQ(labels.size(), 2);  // the row without an element has nothing to say
    EXPECT_EQ(labels[0].text, "Cr II");
    EXPECT_DOUBLE_EQ(labels[0].y, 210.0);
    EXPECT_EQ(labels[1].text, "Fe II");
}

TEST(FigureNode, ColoursByNumbersScaleByTextsLegend) {
    Crowded d;
    FigureNode::Settings s = figureSettings();
    s.colorBy = "shot";
    std::unique_ptr<FigureNode::Figure> numbers = FigureNode::build(s, d.spectra, Matrix());
    ASSERT_NE(numbers->chart->legend(), nullptr);
    ASSERT_EQ(numbers->chart->legend()->colorbars().size(), 1);
    EXPECT_EQ(numbers->chart->legend()->colorbars()[0]->maximum(), 3);
    s.colorBy = "sample";
    std::unique_ptr<FigureNode::Figure> texts = FigureNode::build(s, d.spectra, Matrix());
    ASSERT_EQ(texts->chart->legend()->entries().size(), 3);
    EXPECT_EQ(texts->chart->legend()->entries()[1]->text(), "steel 1");
    s.colorBy = "missing";
    EXPECT_THROW(FigureNode::build(s, d.spectra, Matrix()), std::exception);
}

TEST(FigureNode, WritesPngSvgAndPdfOfTheGivenSize) {
    Crowded d;
    FigureNode node;
    d.host.attach(node);
    node.valueChanged("width", 900);
    node.valueChanged("height", 500);
    node.valueChanged("title", "Steel UV");
    node.valueChanged("labels", FigureNode::allCandidates);
    for (const QString name : {"figure.png", "figure.svg", "figure.pdf", "bare"}) {
        SCOPED_TRACE(name.toStdString());
        node.valueChanged("file", d.host.path(name));
        ASSERT_TRUE(node.parameterErrors().isEmpty());
        const testsupport::NodeRun run = testsupport::runNode(node, [&] {
            node.inputPeaks(d.peaks);
            node.input(d.spectra);
        });
        ASSERT_TRUE(run.errors.isEmpty()) << run.errors.join("\n").toStdString();
        const QString written = d.host.path(name == "bare" ? "bare.png" : name);
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (written.endsWith(".png")) {
            EXPECT_EQ(QImageReader(written).size(), QSize(900, 500));
            if (qEnvironmentVariableIsSet("FIGURE_KEEP"))
                QFile::copy(written, qEnvironmentVariable("FIGURE_KEEP") + "/crowded.png");
        } else if (written.endsWith(".svg")) {
            EXPECT_TRUE(bytes.contains("<svg width=\"900pt\" height=\"500pt\""))
                << bytes.left(400).toStdString();
            EXPECT_TRUE(bytes.contains("viewBox=\"0 0 900 500\""));
            EXPECT_TRUE(bytes.contains(">Fe I</text>") || bytes.contains(">Fe I\n"));
        } else {
            EXPECT_TRUE(bytes.startsWith("%PDF-"));
            if (!QStandardPaths::findExecutable("pdfinfo").isEmpty()) {
                QProcess info;
                info.start("pdfinfo", {written});
                ASSERT_TRUE(info.waitForFinished(30000));
                const QByteArray about = info.readAllStandardOutput();
                EXPECT_TRUE(QString::fromUtf8(about).contains(
                    QRegularExpression("Page size: +900 x 500 pts")))
                    << about.toStdString();
            }
            if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
                QProcess text;
                text.start("pdftotext", {written, "-"});
                ASSERT_TRUE(text.waitForFinished(30000));
                const QByteArray words = text.readAllStandardOutput();
                EXPECT_TRUE(words.contains("Steel UV")) << words.left(300).toStdString();
                EXPECT_TRUE(words.contains("Wavelength [nm]"));
            }
        }
    }
    // A name of another format is an error of the parameter, before anything runs.
    node.valueChanged("file", d.host.path("figure.jpg"));
    ASSERT_EQ(node.parameterErrors().size(), 1);
    EXPECT_TRUE(node.parameterErrors()[0].contains(".png, .svg or .pdf"));
}

namespace {

// The centre of the dark (text) pixels of `image` inside `box`; (-1, -1) without any.
QPointF inkCentre(const QImage& image, const QRectF& box) {
    double sx = 0, sy = 0, n = 0;
    const QRect area = box.toAlignedRect().intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const double darkness = 255.0 - (c.red() + c.green() + c.blue()) / 3.0;
            if (darkness > 100) {
                sx += x * darkness;
                sy += y * darkness;
                n += darkness;
            }
        }
    return n > 0 ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

}  // namespace

TEST(FigureNode, SvgRenderedByRsvgMatchesThePngExport) {
    if (QStandardPaths::findExecutable("rsvg-convert").isEmpty())
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed";
    Crowded d;
    FigureNode::Settings s = figureSettings();
    s.width = 900;
    s.height = 500;
    std::unique_ptr<FigureNode::Figure> figure = FigureNode::build(s, d.spectra, d.peaks);
    const QString png = d.host.path("figure.png"), svg = d.host.path("figure.svg"),
                  rendered = d.host.path("rendered.png");
    ASSERT_EQ(FigureNode::write(*figure, s, png), "");
    ASSERT_EQ(FigureNode::write(*figure, s, svg), "");
    QProcess tool;
    tool.start("rsvg-convert",
               {"--width=900", "--height=500", "--background-color=white", "-o", rendered, svg});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QImage exported(png), shown(rendered);
    ASSERT_EQ(shown.size(), exported.size());
    // Every text where the PNG has it: the labels, the title, the axis titles.
    QVector<QRectF> boxes;
    const QPointF plot = figure->chart->viewport()->mapToScene(QPointF(0, 0));
    for (const kernels::LabelPlacement& p : figure->labels->layout())
        if (p.placed)
            boxes.append(QRectF(p.left + 1, p.top + 1, p.width - 2, p.height - 2).translated(plot));
    for (QGraphicsWidget* text :
         {static_cast<QGraphicsWidget*>(figure->chart->titleWidget()),
          static_cast<QGraphicsWidget*>(
              figure->chart->axisWidget(Charts::Axis::BOTTOM)->titleWidget())})
        boxes.append(text->mapRectToScene(text->rect()));
    ASSERT_GT(boxes.size(), 20);
    int compared = 0;
    for (const QRectF& box : boxes) {
        const QPointF a = inkCentre(exported, box), b = inkCentre(shown, box);
        if (a.x() < 0)
            continue;
        ++compared;
        EXPECT_NEAR(a.x(), b.x(), 3.0) << box.x() << "," << box.y();
        EXPECT_NEAR(a.y(), b.y(), 3.0) << box.x() << "," << box.y();
    }
    EXPECT_GT(compared, 20);
    if (qEnvironmentVariableIsSet("FIGURE_KEEP"))
        QFile::copy(rendered, qEnvironmentVariable("FIGURE_KEEP") + "/rsvg-crowded.png");
}

TEST(FigureNode, LeastSquaresLineThroughTwoColumnsWithEquationAndR2) {
    Crowded d;
    // y = 2 x + 1 exactly for the three shots.
    for (int r = 0; r < 3; ++r) {
        d.spectra->cell(r, "Fe_II") = 10.0 * (r + 1);
        d.spectra->cell(r, "Cr_II") = 20.0 * (r + 1) + 1;
    }
    FigureNode::Settings s = figureSettings();
    s.fitX = "Fe_II";
    s.fitY = "Cr_II";
    std::unique_ptr<FigureNode::Figure> figure = FigureNode::build(s, d.spectra, Matrix());
    Charts::PlotText* text = nullptr;
    Charts::PlotLine* line = nullptr;
    int scatters = 0;
    for (Charts::Plot* plot : figure->chart->plots()) {
        if (auto* t = qobject_cast<Charts::PlotText*>(plot))
            text = t;
        if (auto* l = qobject_cast<Charts::PlotLine*>(plot))
            line = l;
        scatters += qobject_cast<Charts::PlotScatter*>(plot) ? 1 : 0;
    }
    ASSERT_NE(text, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(scatters, 1);
    ASSERT_EQ(text->texts().size(), 1);
    EXPECT_EQ(text->texts()[0].text, "y = 2 x + 1\nR² = 1.0000 (n = 3)");
    EXPECT_NEAR(line->point(0).y(), 21, 1e-4);
    EXPECT_NEAR(line->point(1).y(), 61, 1e-4);
    // The axis titles name the columns unless given.
    EXPECT_EQ(figure->chart->axisWidget(Charts::Axis::BOTTOM)->titleText(), "Fe_II");
    // A cell that is no number is named.
    d.spectra->cell(1, "Cr_II") = QString("n/a");
    try {
        FigureNode::build(s, d.spectra, Matrix());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Spectrum 2"), std::string::npos) << e.what();
    }
}
