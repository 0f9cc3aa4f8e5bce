#pragma once

#include <QColor>
#include <QGraphicsWidget>
#include <QList>
#include <QString>
#include <functional>

class QGraphicsLinearLayout;

namespace Charts {

class GraphicsTextWidget;

// A marker (shape, colour, size as in a scatter point) followed by its text.
class ScatterPointGraphicsWidget : public QGraphicsWidget {
    Q_OBJECT
public:
    ScatterPointGraphicsWidget(int shape, const QColor& color, int size, const QString& text,
                               QGraphicsItem* parent = nullptr);
    int markerShape() const { return shapeValue; }
    QColor color() const { return markerColor; }
    int markerSize() const { return sizeValue; }
    QString text() const { return label; }
    void setText(const QString& text);
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint) const override;

private:
    int shapeValue;
    QColor markerColor;
    int sizeValue;
    QString label;
};

// The colour at relative place t in [0, 1] of a continuous scale.
using ColorScale = std::function<QColor(double t)>;

// A vertical colour bar of a continuous scale (blue-green-red unless given) with its
// lowest and highest value.
class ColorbarGraphicsWidget : public QGraphicsWidget {
    Q_OBJECT
public:
    ColorbarGraphicsWidget(const QString& title, double minimum, double maximum,
                           QGraphicsItem* parent = nullptr, ColorScale scale = ColorScale());
    double minimum() const { return low; }
    double maximum() const { return high; }
    QString title() const { return name; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint) const override;

private:
    QString name;
    double low, high;
    ColorScale colors;
};

// A title over a column of marker entries (and colour bars), in a cell of its own beside
// the plot area. More entries than collapseBeyond() would crowd the chart and could not be
// told apart: they are then shown as one entry that says how many there are and by what
// (the legend's title), such as "30 entries by file".
class Legend : public QGraphicsWidget {
    Q_OBJECT
public:
    static constexpr int defaultCollapseBeyond = 10;

    explicit Legend(const QString& title = QString(), QGraphicsItem* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    void addEntry(int shape, const QColor& color, int size, const QString& text);
    void addColorbar(const QString& title, double minimum, double maximum,
                     ColorScale scale = ColorScale());
    QList<ScatterPointGraphicsWidget*> entries() const { return markers; }
    QList<ColorbarGraphicsWidget*> colorbars() const { return bars; }
    void clear();
    int collapseBeyond() const { return limit; }
    void setCollapseBeyond(int entries);
    // The one entry shown instead of the others when they are collapsed, else null.
    ScatterPointGraphicsWidget* summary() const { return summaryEntry; }

signals:
    void entriesChanged();

private:
    GraphicsTextWidget* titleWidget;
    QGraphicsLinearLayout* column;
    QList<ScatterPointGraphicsWidget*> markers;
    QList<ColorbarGraphicsWidget*> bars;
    ScatterPointGraphicsWidget* summaryEntry = nullptr;
    int limit = defaultCollapseBeyond;

    void arrange();
    QString summaryText() const;
};

}  // namespace Charts
