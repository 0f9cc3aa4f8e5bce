#include "analysis/FigureNode.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "charts/Axis.h"
#include "charts/ChartXY.h"
#include "charts/GraphicsTextWidget.h"
#include "charts/Legend.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotLine.h"
#include "charts/PlotScatter.h"
#include "charts/PlotText.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/FileSafety.h"
#include "data/PolynomialModel2D.h"
#include "data/RowView.h"

const QString FigureNode::bestCandidate = QStringLiteral("Best candidate");
const QString FigureNode::chosenElements = QStringLiteral("Chosen elements");
const QString FigureNode::allCandidates = QStringLiteral("All candidates");

namespace {

const QString fileKey = QStringLiteral("file");
const QStringList formats = {QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("pdf")};

// Matplotlib's "tab10" qualitative palette: ten colours told apart also in print.
QColor qualitative(int k) {
    static const QRgb colors[] = {0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd,
                                  0x8c564b, 0xe377c2, 0x7f7f7f, 0xbcbd22, 0x17becf};
    return QColor(colors[((k % 10) + 10) % 10]);
}

// Matplotlib's "viridis" at five stops, interpolated: a scale that reads in order, also
// in grey, for many spectra or a number column.
QColor sequential(double t) {
    static const QRgb stops[] = {0x440154, 0x3b528b, 0x21918c, 0x5ec962, 0xfde725};
    t = std::min(1.0, std::max(0.0, std::isfinite(t) ? t : 0.0)) * 4;
    const int i = std::min(3, int(t));
    const double w = t - i;
    const QColor a(stops[i]), b(stops[i + 1]);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * w,
                            a.greenF() + (b.greenF() - a.greenF()) * w,
                            a.blueF() + (b.blueF() - a.blueF()) * w);
}

// "Fe II" -> "Fe".
QString elementOf(const QString& label) {
    return label.section(QLatin1Char(' '), 0, 0).trimmed();
}

QSet<QString> chosenSet(const QString& text) {
    QSet<QString> set;
    for (const QString& part :
         text.split(QRegularExpression(QStringLiteral("[;,\\s]+")), Qt::SkipEmptyParts))
        set.insert(part.trimmed());
    return set;
}

QStringList texts(const QVariant& value) {
    if (value.type() == QVariant::List || value.type() == QVariant::StringList)
        return value.toStringList();
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? QStringList() : QStringList{text};
}

}  // namespace

FigureNode::FigureNode(QObject* parent) : CommonNode(parent) {
    current.labels = bestCandidate;
    params
        .custom(
            fileKey,
            [this] {
                return makeFileParameter(fileKey, QStringLiteral("Figure file"), current.path,
                                         QStringLiteral("PNG image (*.png);;Scalable Vector "
                                                        "Graphics (*.svg);;Portable Document "
                                                        "Format (*.pdf)"),
                                         QStringLiteral("output"));
            },
            [this] { return QVariant(current.path); },
            [this](const QVariant& value) {
                current.pathError = filesafety::outputNameError(value, QStringLiteral(".png"));
                current.path.clear();
                if (!current.pathError.isEmpty())
                    return;
                QString path = value.toString();
                const QString suffix = QFileInfo(path).suffix().toLower();
                if (suffix.isEmpty())
                    path += QStringLiteral(".png");
                else if (!formats.contains(suffix))
                    current.pathError = QStringLiteral(
                                            "\"%1\" is no figure format: the file must "
                                            "end in .png, .svg or .pdf")
                                            .arg(path);
                if (current.pathError.isEmpty())
                    current.path = path;
            })
        .describe(
            "The figure file: .png (pixels), .svg or .pdf (vector, text as text); .png is added "
            "when the name has no extension.");
    params.text("title", "Title", &current.title).describe("Above the plot; wrapped when long.");
    params.integer("width", "Width", &current.width, 100, 20000)
        .describe("Pixels for PNG, points for SVG and PDF (the same layout).");
    params.integer("height", "Height", &current.height, 100, 20000)
        .describe("Pixels for PNG, points for SVG and PDF.");
    params.real("xMin", "X from", &current.xMin, 4, -1e9, 1e9)
        .describe("Wavelength range shown [nm]; \"X from\" not below \"X to\": the data's range.");
    params.real("xMax", "X to", &current.xMax, 4, -1e9, 1e9).describe("See \"X from\" [nm].");
    params.real("yMin", "Y from", &current.yMin, 4, -1e30, 1e30)
        .describe(
            "Intensity range shown; \"Y from\" not below \"Y to\": the data's range over the "
            "shown wavelengths, with room above for the labels.");
    params.real("yMax", "Y to", &current.yMax, 4, -1e30, 1e30).describe("See \"Y from\".");
    params.real("lineWidth", "Line width", &current.lineWidth, 2, 0.1, 10)
        .describe("Of the spectra, in pixels (points in SVG and PDF).");
    params.integer("fontSize", "Font size", &current.fontSize, 4, 72)
        .describe("Of every text, in points at 96 pixels per inch.");
    params.text("xTitle", "X axis title", &current.xTitle, "Wavelength [nm]")
        .describe("With its unit in brackets.");
    params.text("yTitle", "Y axis title", &current.yTitle, "Intensity [counts]")
        .describe("With its unit in brackets.");
    params.text("colorBy", "Colour by", &current.colorBy, "sample")
        .describe(
            "A metadata column of the spectra: numbers take a colour scale with a colour bar, "
            "other values distinct colours with a legend (more than ten collapse into one "
            "entry). Empty: distinct colours for up to ten spectra, the scale by spectrum "
            "beyond.");
    params
        .choice("labels", "Labels", &current.labels, {bestCandidate, chosenElements, allCandidates})
        .describe(
            "One label per peak: the candidate whose element scores highest (the "
            "identification's \"occurance\"), the candidates of the chosen elements, or every "
            "candidate stacked.");
    params.text("elements", "Elements", &current.elements, "Fe;Cr;Ni")
        .describe("The elements of \"Chosen elements\", separated by \";\", \",\" or blanks.");
    params.text("fitX", "Fit X column", &current.fitX, "Fe_II_259.94")
        .describe(
            "With \"Fit Y column\": the figure plots the two metadata columns against each other "
            "(one point per spectrum) with their least-squares line, its equation and R², "
            "instead of the spectra.");
    params.text("fitY", "Fit Y column", &current.fitY, "Cr_II_267.72")
        .describe("See \"Fit X column\".");
    params.integer("maxLabels", "Most labels", &current.maxLabels, 0, 1000)
        .describe(
            "Only the strongest peaks are offered a label; of those, labels without room are "
            "left out, the weakest first.");
}

QVector<libsgraph::NodeBlock> FigureNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input spectra", "Spectra drawn as lines over wavelength.");
    addInput(block, "1inputPeaks(Matrix)", "Input peaks",
             "Optional: the output of Identify peaks (labels from \"ionizations\", the best by "
             "\"occurance\") or of Peak table (labels from \"element\" and \"ion\").");
    return {block};
}

QStringList FigureNode::parameterErrors() const {
    if (!current.pathError.isEmpty())
        return {QStringLiteral("\"file\": ") + current.pathError};
    return {};
}

QStringList FigureNode::parameterWarnings() const {
    if (current.path.isEmpty() && current.pathError.isEmpty())
        return {QStringLiteral("\"file\" is not given: nothing will be written")};
    return {};
}

void FigureNode::computationStarted() {
    data.clear();
    peaks.clear();
    CommonNode::computationStarted();
}

void FigureNode::input(Matrix matrix) {
    data = matrix;
    if (!isConnected("1inputPeaks(Matrix)") || peaks)
        run();
}

void FigureNode::inputPeaks(Matrix matrix) {
    peaks = matrix;
    if (data)
        run();
}

void FigureNode::run() {
    if (!processEvents(true) || !data)
        return;
    try {
        if (!current.pathError.isEmpty())
            throw libsgraph::ErrorException(current.pathError);
        if (current.path.isEmpty()) {
            setComputationProgress(1.0);
            return;
        }
        std::unique_ptr<Figure> figure = build(current, data, peaks);
        const QString problem = write(*figure, current, current.path);
        if (!problem.isEmpty())
            throw libsgraph::ErrorException(problem);
        setComputationProgress(1.0);
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    }
}

QVector<Charts::PeakLabel> FigureNode::peakLabels(const Matrix& peaks, const Settings& s,
                                                  double mergeDistance) {
    QVector<Charts::PeakLabel> labels;
    const MetadataTable* table = peaks->table();
    const QStringList columns = table->columns();
    const QSet<QString> chosen = chosenSet(s.elements);
    if (s.labels == chosenElements && chosen.isEmpty())
        throw libsgraph::ErrorException(
            QStringLiteral("\"elements\" names no element for the labels \"%1\"")
                .arg(chosenElements));
    // One text from a peak's candidates (best first where scores are known).
    const auto textOf = [&](QStringList candidates, const QVariantMap& scores) {
        if (!scores.isEmpty())
            std::stable_sort(candidates.begin(), candidates.end(),
                             [&](const QString& a, const QString& b) {
                                 return scores.value(elementOf(a)).toDouble() >
                                        scores.value(elementOf(b)).toDouble();
                             });
        if (s.labels == bestCandidate)
            return candidates.isEmpty() ? QString() : candidates.first();
        if (s.labels == chosenElements) {
            QStringList kept;
            for (const QString& c : candidates)
                if (chosen.contains(elementOf(c)))
                    kept << c;
            return kept.join(QLatin1Char('\n'));
        }
        return candidates.join(QLatin1Char('\n'));
    };
    const int ionizations = columns.indexOf(QStringLiteral("ionizations"));
    const int centre = columns.indexOf(QStringLiteral("centre"));
    const int height = columns.indexOf(QStringLiteral("height"));
    const int element = columns.indexOf(QStringLiteral("element"));
    if (ionizations >= 0) {
        // Identify peaks: one spectrum per peak, its value at the peak's sample.
        const int occurrence = columns.indexOf(QStringLiteral("occurance"));
        const quint64 width = peaks->wavelengths();
        const float* calibration = width ? peaks->calibration() : nullptr;
        for (quint64 r = 0; calibration && r < peaks->samples(); ++r) {
            const QString text =
                textOf(texts(table->value(int(r), ionizations)),
                       occurrence >= 0 ? table->value(int(r), occurrence).toMap() : QVariantMap());
            if (text.isEmpty())
                continue;
            const RowView row(peaks, r);
            for (quint64 j = 0; j < width; ++j)
                if (row.values[j] != 0.0f && std::isfinite(row.values[j]))
                    labels.append({double(calibration[j]), double(row.values[j]), text,
                                   double(row.values[j])});
        }
    } else if (centre >= 0 && height >= 0 && element >= 0) {
        // Peak table: one row per line with its nearest database line.
        const int ion = columns.indexOf(QStringLiteral("ion"));
        const int baseline = columns.indexOf(QStringLiteral("baseline"));
        for (int r = 0; r < table->rowCount(); ++r) {
            const QString name = table->value(r, element).toString().trimmed();
            if (name.isEmpty())
                continue;
            const QString label =
                ion >= 0 ? (name + QLatin1Char(' ') + table->value(r, ion).toString()).trimmed()
                         : name;
            const QString text = textOf({label}, {});
            const double h = table->value(r, height).toDouble();
            const double top = h + (baseline >= 0 ? table->value(r, baseline).toDouble() : 0.0);
            if (!text.isEmpty())
                labels.append({table->value(r, centre).toDouble(), top, text, h});
        }
    } else {
        throw libsgraph::ErrorException(
            QStringLiteral("The peaks input %1 has neither the column \"ionizations\" (Identify "
                           "peaks) nor \"centre\", \"height\" and \"element\" (Peak table); it "
                           "has: %2")
                .arg(peaks->metaFileName(), columns.join(QStringLiteral(", "))));
    }
    // One label per peak: a line found in many spectra (or named differently in them) gives
    // the label of its strongest finding.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const Charts::PeakLabel& a, const Charts::PeakLabel& b) {
                         return a.strength > b.strength;
                     });
    QVector<Charts::PeakLabel> merged;
    for (const Charts::PeakLabel& label : qAsConst(labels)) {
        const bool seen = std::any_of(
            merged.begin(), merged.end(),
            [&](const Charts::PeakLabel& m) { return std::abs(m.x - label.x) <= mergeDistance; });
        if (!seen)
            merged.append(label);
        if (merged.size() >= s.maxLabels)
            break;
    }
    return merged;
}

std::unique_ptr<FigureNode::Figure> FigureNode::build(const Settings& s, const Matrix& data,
                                                      const Matrix& peaks) {
    auto figure = std::make_unique<Figure>();
    auto* chart = new Charts::ChartXY;
    figure->chart = chart;
    figure->scene.addItem(chart);
    const QRectF page(0, 0, s.width, s.height);
    figure->scene.setSceneRect(page);
    QFont font = chart->font();
    font.setPointSizeF(s.fontSize);
    chart->setFont(font);
    QFont bold = font;
    bold.setBold(true);
    bold.setPointSizeF(s.fontSize * 1.2);
    chart->titleWidget()->setTextFont(bold);
    for (Charts::Axis::Position side : {Charts::Axis::LEFT, Charts::Axis::BOTTOM}) {
        chart->axis(side)->setFont(font);
        chart->axisWidget(side)->titleWidget()->setTextFont(font);
    }
    const bool scatter = !s.fitX.isEmpty() && !s.fitY.isEmpty();
    chart->setTitle(s.title);
    // The spectra's default titles say nothing of two metadata columns: name the columns.
    const Settings defaults;
    chart->setAxisTitle(Charts::Axis::BOTTOM,
                        scatter && s.xTitle == defaults.xTitle ? s.fitX : s.xTitle);
    chart->setAxisTitle(Charts::Axis::LEFT,
                        scatter && s.yTitle == defaults.yTitle ? s.fitY : s.yTitle);

    const quint64 width = data->wavelengths();
    const quint64 spectra = width ? data->samples() : 0;
    const float* calibration = width ? data->calibration() : nullptr;
    QVector<double> wavelengths(static_cast<int>(width));
    for (quint64 j = 0; j < width; ++j)
        wavelengths[int(j)] = calibration ? double(calibration[j]) : double(j);

    // Colours: by a column's numbers (a scale), its values (distinct colours) or the order.
    const MetadataTable* table = data->table();
    const int column = s.colorBy.isEmpty() ? -1 : table->columns().indexOf(s.colorBy);
    if (!s.colorBy.isEmpty() && column < 0)
        throw libsgraph::ErrorException(
            QStringLiteral("\"colorBy\": %1 has no metadata column \"%2\"; it has: %3")
                .arg(data->metaFileName(), s.colorBy, table->columns().join(QStringLiteral(", "))));
    QVector<QColor> colors(static_cast<int>(spectra));
    Charts::Legend* legend = nullptr;
    if (column >= 0) {
        bool numeric = true;
        double low = INFINITY, high = -INFINITY;
        QVector<double> values(static_cast<int>(spectra));
        for (int r = 0; r < int(spectra); ++r) {
            const QVariant cell = table->value(r, column);
            bool ok = false;
            values[r] = cell.toDouble(&ok);
            numeric =
                numeric && ok && std::isfinite(values[r]) && cell.userType() != QMetaType::QString;
            low = std::min(low, values[r]);
            high = std::max(high, values[r]);
        }
        legend = chart->createLegend(Charts::Axis::RIGHT, s.colorBy);
        legend->setFont(font);
        if (numeric && high > low) {
            for (int r = 0; r < int(spectra); ++r)
                colors[r] = sequential((values[r] - low) / (high - low));
            legend->addColorbar(s.colorBy, low, high, &sequential);
        } else {
            QStringList categories;
            for (int r = 0; r < int(spectra); ++r) {
                const QString text = MetadataTable::displayText(table->value(r, column));
                int k = categories.indexOf(text);
                if (k < 0) {
                    k = categories.size();
                    categories << text;
                    legend->addEntry(Charts::FilledSquare, qualitative(k), 5, text);
                }
                colors[r] = qualitative(k);
            }
        }
    } else {
        for (int r = 0; r < int(spectra); ++r)
            colors[r] = spectra <= 10
                            ? qualitative(r)
                            : sequential(double(r) / double(std::max<quint64>(1, spectra - 1)));
        if (spectra > 10) {
            legend = chart->createLegend(Charts::Axis::RIGHT, QString());
            legend->setFont(font);
            legend->addColorbar(QStringLiteral("spectrum"), 1, double(spectra), &sequential);
        }
    }

    if (scatter) {
        drawFit(*figure, s, data, colors);
    } else {
        drawSpectra(*figure, s, data, peaks, wavelengths, colors, font);
    }

    chart->setGeometry(page);
    chart->layout()->activate();
    chart->autoscale();
    Charts::Axis* x = chart->axis(Charts::Axis::BOTTOM);
    Charts::Axis* y = chart->axis(Charts::Axis::LEFT);
    if (s.xMin < s.xMax) {
        x->setRange(s.xMin, s.xMax);
        chart->autoscale({Charts::Axis::LEFT});
    }
    if (s.yMin < s.yMax) {
        y->setRange(s.yMin, s.yMax);
    } else if (figure->labels && !figure->labels->labels().isEmpty()) {
        // Room above the highest peak for its label and a raised one.
        const double range = y->max() - y->min();
        y->setRange(y->min(), y->max() + 0.2 * range);
    }
    chart->fitLayout();
    chart->layout()->activate();
    if (figure->labels)
        figure->labels->layout();
    return figure;
}

void FigureNode::drawFit(Figure& figure, const Settings& s, const Matrix& data,
                         const QVector<QColor>& colors) {
    const MetadataTable* table = data->table();
    const QStringList columns = table->columns();
    std::vector<double> xs, ys;
    for (const QString& name : {s.fitX, s.fitY})
        if (!columns.contains(name))
            throw libsgraph::ErrorException(
                QStringLiteral("%1 has no metadata column \"%2\"; it has: %3")
                    .arg(data->metaFileName(), name, columns.join(QStringLiteral(", "))));
    const int cx = columns.indexOf(s.fitX), cy = columns.indexOf(s.fitY);
    // Owned here until the chart takes them: a column without numbers or a line that can
    // not be fitted is thrown before.
    auto points = std::make_unique<Charts::PlotScatter>();
    points->setName(QStringLiteral("Points"));
    for (int r = 0; r < table->rowCount(); ++r) {
        bool okX = false, okY = false;
        const double x = table->value(r, cx).toDouble(&okX);
        const double y = table->value(r, cy).toDouble(&okY);
        if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
            throw libsgraph::ErrorException(
                QStringLiteral("Spectrum %1 of %2 has no number in \"%3\" or \"%4\"")
                    .arg(r + 1)
                    .arg(data->metaFileName(), s.fitX, s.fitY));
        xs.push_back(x);
        ys.push_back(y);
        points->addPoint(x, y, Charts::FilledCircle, r < colors.size() ? colors[r] : Qt::black, 4,
                         QString());
    }
    QSharedPointer<PolynomialModel2D> model;
    try {
        model = PolynomialModel2D::fit(s.fitX, s.fitY, xs, ys, 1);
    } catch (const CommonException& e) {
        throw libsgraph::ErrorException(QStringLiteral("No least-squares line through \"%1\" and "
                                                       "\"%2\": %3")
                                            .arg(s.fitX, s.fitY, e.text()));
    }
    auto line = std::make_unique<Charts::PlotLine>();
    line->setName(QStringLiteral("Least-squares line"));
    line->setPen(QPen(QColor(0xd62728), s.lineWidth));
    const double a = model->minX(), b = model->maxX();
    line->setData(QVector<QPointF>{{a, double(model->evaluate(a).first)},
                                   {b, double(model->evaluate(b).first)}});
    auto text = std::make_unique<Charts::PlotText>();
    text->setName(QStringLiteral("Equation"));
    const bool rising = model->evaluate(b).first >= model->evaluate(a).first;
    text->addText(model->equation() + QStringLiteral("\nR² = ") +
                      QString::number(model->rSquared(), 'f', 4) +
                      QStringLiteral(" (n = %1)").arg(model->pointCount()),
                  rising ? QPointF(0.04, 0.93) : QPointF(0.6, 0.93));
    figure.chart->addPlot(points.release());
    figure.chart->addPlot(line.release());
    figure.chart->addPlot(text.release());
}

void FigureNode::drawSpectra(Figure& figure, const Settings& s, const Matrix& data,
                             const Matrix& peaks, const QVector<double>& wavelengths,
                             const QVector<QColor>& colors, const QFont& font) {
    Charts::ChartXY* chart = figure.chart;
    const quint64 width = quint64(wavelengths.size());
    const quint64 spectra = width ? data->samples() : 0;
    QVector<double> envelope(static_cast<int>(width), -std::numeric_limits<double>::infinity());
    for (quint64 r = 0; r < spectra; ++r) {
        QVector<float> values(static_cast<int>(width));
        {
            const RowView row(data, r);
            std::copy(row.values, row.values + width, values.begin());
        }
        for (int j = 0; j < int(width); ++j)
            if (std::isfinite(values[j]))
                envelope[j] = std::max(envelope[j], double(values[j]));
        auto* line = new Charts::PlotLine;
        line->setPen(QPen(colors[int(r)], s.lineWidth));
        line->setColor(colors[int(r)]);
        line->setData(wavelengths, values);
        chart->addPlot(line);
    }

    if (peaks) {
        const double spacing =
            width > 1 ? std::abs(wavelengths.last() - wavelengths.first()) / double(width - 1) : 0;
        // Owned here until the chart takes it: a peaks input of the wrong kind is thrown first.
        auto labels = std::make_unique<Charts::PlotPeakLabels>();
        labels->setName(QStringLiteral("Peak labels"));
        labels->setFont(font);
        labels->setEnvelope(wavelengths, envelope);
        for (const Charts::PeakLabel& label : peakLabels(peaks, s, 2 * spacing))
            labels->addLabel(label);
        figure.labels = labels.get();
        chart->addPlot(labels.release());
    }
}

QString FigureNode::write(Figure& figure, const Settings& s, const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QRectF page(0, 0, s.width, s.height);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QString failure = QStringLiteral("Can not draw the figure into %1.").arg(path);
    if (suffix == QLatin1String("png")) {
        QImage image(s.width, s.height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        figure.scene.render(&painter, page, page);
        painter.end();
        if (!image.save(&buffer, "PNG"))
            return failure;
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        generator.setSize(QSize(s.width, s.height));
        generator.setViewBox(page);
        // Text measured at 96 pixels per inch is drawn at the same size.
        generator.setResolution(96);
        generator.setTitle(s.title);
        QPainter painter;
        if (!painter.begin(&generator))
            return failure;
        figure.scene.render(&painter, page, page);
        painter.end();
        // The size in points, as the parameters say (one unit of the view box a point).
        QString text =
            QString::fromUtf8(Charts::PaintingSurfaceContainer::withInstalledFonts(bytes));
        text.replace(
            QRegularExpression(QStringLiteral("<svg width=\"[0-9.]+mm\" height=\"[0-9.]+mm\"")),
            QStringLiteral("<svg width=\"%1pt\" height=\"%2pt\"").arg(s.width).arg(s.height));
        bytes = text.toUtf8();
    } else if (suffix == QLatin1String("pdf")) {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("sgraph"));
        writer.setTitle(s.title);
        writer.setResolution(96);
        writer.setPageSize(QPageSize(QSizeF(s.width, s.height), QPageSize::Point, QString(),
                                     QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&writer))
            return failure;
        // The page is the figure's size in points; at 96 dpi the text keeps its size relative
        // to the figure, as in the PNG.
        figure.scene.render(&painter, QRectF(0, 0, s.width * 96.0 / 72.0, s.height * 96.0 / 72.0),
                            page);
        painter.end();
    } else {
        return QStringLiteral("\"%1\" is no figure format: the file must end in .png, .svg or .pdf")
            .arg(path);
    }
    filesafety::AtomicFile file(path);
    if (!file.open())
        return QStringLiteral("Can not open %1 for writing the figure: %2")
            .arg(path, file.errorString());
    file.write(bytes.constData(), bytes.size());
    file.commit();
    return QString();
}
