#include "Legend.h"

#include <QFontMetricsF>
#include <QGraphicsLinearLayout>
#include <QPainter>

#include "GraphicsTextWidget.h"
#include "PlotMap.h"
#include "PlotScatter.h"

namespace Charts {

ScatterPointGraphicsWidget::ScatterPointGraphicsWidget(int shape, const QColor& color, int size,
                                                       const QString& text, QGraphicsItem* parent)
    : QGraphicsWidget(parent), shapeValue(shape), markerColor(color), sizeValue(size), label(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSizeF ScatterPointGraphicsWidget::sizeHint(Qt::SizeHint which, const QSizeF& constraint) const {
    if (which == Qt::MaximumSize)
        return QGraphicsWidget::sizeHint(which, constraint);
    const QFontMetricsF metrics(font());
    const double marker = 2 * sizeValue + 4;
    return QSizeF(marker + 6 + metrics.horizontalAdvance(label) + 4,
                  std::max(marker, metrics.height() + 2));
}

void ScatterPointGraphicsWidget::setText(const QString& text) {
    label = text;
    updateGeometry();
    update();
}

void ScatterPointGraphicsWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*,
                                       QWidget*) {
    painter->save();
    painter->setFont(font());  // the font the size hint measured
    QPen pen(markerColor, 1);
    pen.setCosmetic(true);
    painter->setPen(pen);
    const double marker = 2 * sizeValue + 4;
    const QPointF center(marker / 2, rect().height() / 2);
    drawMarker(painter, center, shapeValue, markerColor, sizeValue);
    painter->setPen(Qt::black);
    painter->drawText(QRectF(marker + 6, 0, rect().width() - marker - 6, rect().height()),
                      Qt::AlignLeft | Qt::AlignVCenter, label);
    painter->restore();
}

ColorbarGraphicsWidget::ColorbarGraphicsWidget(const QString& title, double minimum, double maximum,
                                               QGraphicsItem* parent, ColorScale scale)
    : QGraphicsWidget(parent),
      name(title),
      low(minimum),
      high(maximum),
      colors(scale ? std::move(scale) : ColorScale(&PlotMap::scaleColor)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSizeF ColorbarGraphicsWidget::sizeHint(Qt::SizeHint which, const QSizeF& constraint) const {
    if (which == Qt::MaximumSize)
        return QGraphicsWidget::sizeHint(which, constraint);
    const QFontMetricsF metrics(font());
    const double text = std::max({metrics.horizontalAdvance(QString::number(high, 'g', 6)),
                                  metrics.horizontalAdvance(QString::number(low, 'g', 6)),
                                  metrics.horizontalAdvance(name) - 24});
    return QSizeF(24 + text + 4, 160 + metrics.height());
}

void ColorbarGraphicsWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->save();
    painter->setFont(font());  // the font the size hint measured
    const QFontMetricsF metrics(font());
    const double top = metrics.height();
    painter->setPen(Qt::black);
    painter->drawText(QRectF(0, 0, rect().width(), top), Qt::AlignLeft | Qt::AlignVCenter, name);
    const QRectF bar(2, top + 4, 16, 150);
    QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0})
        gradient.setColorAt(t, colors(t));
    painter->fillRect(bar, gradient);
    painter->drawRect(bar);
    painter->drawText(QPointF(bar.right() + 4, bar.top() + metrics.ascent() / 2),
                      QString::number(high, 'g', 6));
    painter->drawText(QPointF(bar.right() + 4, bar.bottom()), QString::number(low, 'g', 6));
    painter->restore();
}

Legend::Legend(const QString& title, QGraphicsItem* parent) : QGraphicsWidget(parent) {
    column = new QGraphicsLinearLayout(Qt::Vertical);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);
    titleWidget = new GraphicsTextWidget(this);
    QFont bold = titleWidget->textFont();
    bold.setBold(true);
    titleWidget->setTextFont(bold);
    titleWidget->setText(title);
    column->addItem(titleWidget);
    column->addStretch(1);
    setLayout(column);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

QString Legend::title() const {
    return titleWidget->text();
}

void Legend::setTitle(const QString& title) {
    titleWidget->setText(title);
    if (summaryEntry)
        arrange();
}

void Legend::setCollapseBeyond(int entries) {
    limit = entries;
    arrange();
}

void Legend::addEntry(int shape, const QColor& color, int size, const QString& text) {
    auto* entry = new ScatterPointGraphicsWidget(shape, color, size, text, this);
    markers.append(entry);
    if (summaryEntry) {
        entry->hide();
        summaryEntry->setText(summaryText());
    } else if (markers.size() > limit) {
        arrange();
    } else {
        column->insertItem(column->count() - 1 - bars.size(), entry);  // before bars, stretch
    }
    updateGeometry();
    update();
    emit entriesChanged();
}

QString Legend::summaryText() const {
    const QString by = title().isEmpty() ? QString() : QStringLiteral(" by ") + title();
    return QString::number(markers.size()) + QStringLiteral(" entries") + by;
}

void Legend::arrange() {
    // Entries in the column, or the summary in their place.
    for (auto* entry : qAsConst(markers))
        column->removeItem(entry);
    if (summaryEntry) {
        column->removeItem(summaryEntry);
        delete summaryEntry;
        summaryEntry = nullptr;
    }
    const bool collapsed = markers.size() > limit;
    int at = 1;  // after the title
    if (collapsed) {
        summaryEntry = new ScatterPointGraphicsWidget(8, Qt::black, 5, summaryText(), this);
        column->insertItem(at, summaryEntry);
    }
    for (auto* entry : qAsConst(markers)) {
        entry->setVisible(!collapsed);
        if (!collapsed)
            column->insertItem(at++, entry);
    }
    updateGeometry();
    update();
}

void Legend::addColorbar(const QString& title, double minimum, double maximum, ColorScale scale) {
    auto* bar = new ColorbarGraphicsWidget(title, minimum, maximum, this, std::move(scale));
    bars.append(bar);
    column->insertItem(column->count() - 1, bar);
    updateGeometry();
    update();
}

void Legend::clear() {
    for (auto* entry : markers) {
        column->removeItem(entry);
        delete entry;
    }
    for (auto* bar : bars) {
        column->removeItem(bar);
        delete bar;
    }
    markers.clear();
    bars.clear();
    if (summaryEntry) {
        column->removeItem(summaryEntry);
        delete summaryEntry;
        summaryEntry = nullptr;
    }
    updateGeometry();
    emit entriesChanged();
}

}  // namespace Charts
