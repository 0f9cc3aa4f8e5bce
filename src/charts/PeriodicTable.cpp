#include "PeriodicTable.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace Charts {

namespace {
constexpr double columnStep = 0.05111111111111111;
constexpr double rowStep = 0.09777777777777777;
constexpr double cellWidth = 0.041111111111111105;
constexpr double cellHeight = 0.08777777777777777;
}  // namespace

PeriodicElement::PeriodicElement(const PeriodicCell& cell, QGraphicsItem* parent)
    : QGraphicsObject(parent), data(cell) {}

void PeriodicElement::setChosen(bool value) {
    if (chosen == value)
        return;
    chosen = value;
    update();
}

void PeriodicElement::setSize(const QSizeF& size) {
    prepareGeometryChange();
    extent = size;
}

QRectF PeriodicElement::boundingRect() const {
    return QRectF(QPointF(0, 0), extent);
}

void PeriodicElement::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const QRectF box = boundingRect();
    painter->setBrush(chosen ? QColor(220, 220, 255) : QColor(200, 200, 200));
    painter->setPen(chosen ? QColor(200, 100, 100) : QColor(Qt::black));
    painter->drawRect(box);
    painter->setPen(Qt::black);
    QFont font = painter->font();
    const bool detailed = box.width() > 30 && box.height() > 30;
    font.setPixelSize(std::max(6, int(box.height() * (detailed ? 0.34 : 0.5))));
    font.setBold(true);
    painter->setFont(font);
    painter->drawText(box, Qt::AlignCenter, data.symbol);
    if (!detailed)
        return;
    font.setBold(false);
    font.setPixelSize(std::max(6, int(box.height() * 0.17)));
    painter->setFont(font);
    const QRectF inner = box.adjusted(2, 1, -2, -1);
    painter->drawText(inner, Qt::AlignTop | Qt::AlignLeft, QString::number(data.atomicNumber));
    painter->drawText(
        inner, Qt::AlignBottom | Qt::AlignHCenter,
        painter->fontMetrics().elidedText(data.name, Qt::ElideRight, int(inner.width())));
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
    for (PeriodicElement* item : qAsConst(cells)) {
        const QRectF r = relativeRect(item->cell().atomicNumber);
        item->setPos(r.x() * w, r.y() * h);
        item->setSize(QSizeF(r.width() * w, r.height() * h));
    }
    scene()->setSceneRect(scene()->itemsBoundingRect());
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
