#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// The colours and marker shapes the plot nodes choose from, by name. Colour k of a
// sequence (the k-th spectrum, the k-th distinct metadata value) is palette entry k
// modulo 15.
namespace ChartPalette {

constexpr int size = 15;
// "black", "red", "green", ... in palette order.
const QStringList& names();
QColor color(int k);
// The colour of a palette name; invalid for other texts.
QColor named(const QString& name);

// "Cross", "Plus", "Square", ... in the order of Charts::Shape.
const QStringList& shapeNames();
// The shape of a shape name, -1 for other texts.
int shapeNamed(const QString& name);

// The linear scale of continuous metadata colours: blue at t = 0, green at 0.5, red at 1.
QColor scale(double t);

// The text that stands for "no column" in column choices.
inline QString none() {
    return QStringLiteral(" - none - ");
}

}  // namespace ChartPalette
