#include "PeriodicTable.h"

#include <QGraphicsScene>
#include <QFontMetricsF>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace Charts {

namespace {
constexpr double columnStep = 0.05111111111111111;
constexpr double rowStep = 0.09777777777777777;
constexpr double cellWidth = 0.041111111111111105;
constexpr double cellHeight = 0.08777777777777777;
// Below this the small print is not legible: the names are left to the tooltips.
constexpr int smallestPixels = 6;
// The name size the table's size hint makes room for.
constexpr int hintedNamePixels = 7;

bool detailed(const QSizeF& cell) {
    return cell.width() > 30 && cell.height() > 30;
}

int smallPixels(double cellHeight) {
    return std::max(smallestPixels, int(cellHeight * 0.17));
}

// The largest pixel size up to `wanted` at which every text is at most `width` wide.
int fittingPixels(const QFont& base, const QStringList& texts, double width, int wanted) {
    QFont font = base;
    for (int pixels = wanted; pixels > 0; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetricsF metrics(font);
        bool fits = true;
        for (const QString& text : texts)
            if (metrics.horizontalAdvance(text) > width) {
                fits = false;
                break;
            }
        if (fits)
            return pixels;
    }
    return 0;
}
}  // namespace

PeriodicElement::PeriodicElement(const PeriodicCell& cell, QGraphicsItem* parent)
    : QGraphicsObject(parent), data(cell) {}

void PeriodicElement::setChosen(bool value) {
    if (chosen == value)
        return;
    chosen = value;
    update();
}

void PeriodicElement::setSize(const QSizeF& size, int symbolSize, int nameSize) {
    prepareGeometryChange();
    extent = size;
    symbolPixels = symbolSize;
    namePixels = nameSize;
    update();
}

QRectF PeriodicElement::boundingRect() const {
    return QRectF(QPointF(0, 0), extent);
}

QVector<PeriodicElement::Text> PeriodicElement::texts() const {
    const QRectF box = boundingRect();
    QFont font = scene() ? scene()->font() : QFont();
    font.setPixelSize(symbolPixels);
    font.setBold(true);
    QVector<Text> out{{data.symbol, font, box, Qt::AlignCenter}};
    if (!detailed(box.size()))
        return out;
    font.setBold(false);
    font.setPixelSize(smallPixels(box.height()));
    const QRectF inner = box.adjusted(2, 1, -2, -1);
    out.append({QString::number(data.atomicNumber), font, inner, Qt::AlignTop | Qt::AlignLeft});
    if (namePixels > 0) {
        font.setPixelSize(namePixels);
        out.append({data.name, font, inner, Qt::AlignBottom | Qt::AlignHCenter});
    }
    return out;
}

void PeriodicElement::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const QRectF box = boundingRect();
    painter->setBrush(chosen ? QColor(220, 220, 255) : QColor(200, 200, 200));
    painter->setPen(chosen ? QColor(200, 100, 100) : QColor(Qt::black));
    painter->drawRect(box);
    painter->setPen(Qt::black);
    for (const Text& text : texts()) {
        painter->setFont(text.font);
        painter->drawText(text.box, text.flags, text.text);
    }
}

void PeriodicElement::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked(data.atomicNumber);
        event->accept();
        return;
    }
    QGraphicsObject::mousePressEvent(event);
}

PeriodicTable::PeriodicTable(const QVector<PeriodicCell>& elements, QWidget* parent)
    : QGraphicsView(parent) {
    setScene(new QGraphicsScene(this));
    setRenderHint(QPainter::Antialiasing);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const PeriodicCell& cell : elements) {
        if (cellOf(cell.atomicNumber).isNull())
            continue;
        auto* item = new PeriodicElement(cell);
        item->setToolTip(cell.name);
        scene()->addItem(item);
        connect(item, &PeriodicElement::clicked, this, &PeriodicTable::toggle);
        cells.append(item);
    }
    setMinimumSize(400, 260);
    layoutCells();
}

QPoint PeriodicTable::cellOf(int z) {
    if (z < 1 || z > 118)
        return {};
    if (z == 1)
        return {1, 1};
    if (z == 2)
        return {18, 1};
    struct Period {
        int first, last, row;
    };
    // Periods 2 and 3 skip the d block; 4 and 5 are full rows.
    for (const Period& p : {Period{3, 10, 2}, Period{11, 18, 3}}) {
        if (z >= p.first && z <= p.last) {
            const int offset = z - p.first;
            return {offset < 2 ? offset + 1 : offset + 11, p.row};
        }
    }
    if (z <= 36)
        return {z - 18, 4};
    if (z <= 54)
        return {z - 36, 5};
    // Periods 6 and 7: the f block goes below (rows 8 and 9), Lu and Lr stay in group 3.
    const int first = z <= 86 ? 55 : 87;
    const int row = z <= 86 ? 6 : 7;
    const int offset = z - first;
    if (offset < 2)
        return {offset + 1, row};
    if (offset < 16)
        return {offset + 1, row + 2};  // La..Yb, Ac..No: columns 3..16
    if (offset == 16)
        return {3, row};  // Lu, Lr
    return {offset - 13, row};
}

QRectF PeriodicTable::relativeRect(int z) {
    const QPoint at = cellOf(z);
    if (at.isNull())
        return {};
    double x = (at.x() - 1) * columnStep + 0.05;
    if (at.x() >= 3)
        x += 0.02;
    double y = (at.y() - 1) * rowStep + 0.05 + cellHeight;
    if (at.y() >= 8)
        y += 0.03;
    return QRectF(x, y, cellWidth, cellHeight);
}

void PeriodicTable::layoutCells() {
    const double w = viewport()->width();
    const double h = viewport()->height();
    const QSizeF cell(cellWidth * w, cellHeight * h);
    // One size for all names and one for all symbols, each as large as the cell asks for
    // but never wider than the cell: a long name is neither cut nor drawn over its
    // neighbours. Where even the smallest legible size does not fit, no names are drawn.
    QStringList names, symbols;
    for (const PeriodicElement* item : qAsConst(cells)) {
        names.append(item->cell().name);
        symbols.append(item->cell().symbol);
    }
    QFont bold = scene()->font();
    bold.setBold(true);
    const bool showsDetail = detailed(cell);
    const int symbolPixels = std::max(
        1,
        fittingPixels(bold, symbols, cell.width() - 2,
                      std::max(smallestPixels, int(cell.height() * (showsDetail ? 0.34 : 0.5)))));
    int namePixels = 0;
    if (showsDetail) {
        namePixels =
            fittingPixels(scene()->font(), names, cell.width() - 4, smallPixels(cell.height()));
        if (namePixels < smallestPixels)
            namePixels = 0;
    }
    for (PeriodicElement* item : qAsConst(cells)) {
        const QRectF r = relativeRect(item->cell().atomicNumber);
        item->setPos(r.x() * w, r.y() * h);
        item->setSize(QSizeF(r.width() * w, r.height() * h), symbolPixels, namePixels);
    }
    scene()->setSceneRect(scene()->itemsBoundingRect());
}

QSize PeriodicTable::sizeHint() const {
    QFont font = scene()->font();
    font.setPixelSize(hintedNamePixels);
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const PeriodicElement* item : cells)
        widest = std::max(widest, metrics.horizontalAdvance(item->cell().name));
    // The name's size follows the cell's height (0.17 of it), its room the cell's width.
    const int width = int(std::ceil((widest + 5) / cellWidth));
    const int height = int(std::ceil((hintedNamePixels + 1) / 0.17 / cellHeight));
    const QMargins frame = contentsMargins();
    return QSize(width + frame.left() + frame.right(), height + frame.top() + frame.bottom());
}

void PeriodicTable::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    layoutCells();
}

void PeriodicTable::setMultiSelection(bool value) {
    multi = value;
    if (!multi && selection.size() > 1) {
        selection.resize(1);
        markSelection();
        emit selectedChanged();
    }
}

PeriodicElement* PeriodicTable::element(int z) const {
    for (PeriodicElement* item : cells)
        if (item->cell().atomicNumber == z)
            return item;
    return nullptr;
}

void PeriodicTable::setSelectedElements(const QVector<int>& numbers) {
    QVector<int> chosen;
    for (int z : numbers)
        if (element(z) && !chosen.contains(z))
            chosen.append(z);
    if (!multi && chosen.size() > 1)
        chosen.resize(1);
    if (chosen == selection)
        return;
    selection = chosen;
    markSelection();
    emit selectedChanged();
}

void PeriodicTable::selectAll() {
    if (!multi)
        return;
    QVector<int> all = selection;
    for (PeriodicElement* item : qAsConst(cells))
        if (!all.contains(item->cell().atomicNumber))
            all.append(item->cell().atomicNumber);
    setSelectedElements(all);
}

void PeriodicTable::clearSelection() {
    setSelectedElements({});
}

void PeriodicTable::toggle(int z) {
    if (!element(z))
        return;
    if (!multi) {
        setSelectedElements({z});
        return;
    }
    QVector<int> chosen = selection;
    if (chosen.contains(z))
        chosen.removeAll(z);
    else
        chosen.append(z);
    setSelectedElements(chosen);
}

void PeriodicTable::markSelection() {
    for (PeriodicElement* item : qAsConst(cells))
        item->setChosen(selection.contains(item->cell().atomicNumber));
}

}  // namespace Charts
