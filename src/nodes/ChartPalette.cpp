#include "nodes/ChartPalette.h"

#include <QVector>
#include <algorithm>

namespace ChartPalette {

namespace {

struct Entry {
    const char* name;
    int red, green, blue;
};
const Entry palette[size] = {
    {"black", 0, 0, 0},           {"red", 255, 0, 0},           {"green", 5, 217, 5},
    {"blue", 0, 0, 255},          {"magenta", 255, 0, 255},     {"yelloworange", 245, 202, 0},
    {"cyan", 10, 223, 223},       {"blueviolet", 138, 43, 226}, {"brown", 165, 42, 42},
    {"burlywood", 222, 184, 135}, {"cadetblue", 95, 158, 160},  {"orange", 255, 165, 0},
    {"turqoise", 64, 224, 208},   {"violet", 238, 130, 238},    {"yellowgreen", 154, 205, 50}};

}  // namespace

const QStringList& names() {
    static const QStringList list = [] {
        QStringList result;
        for (const Entry& e : palette)
            result << QString::fromLatin1(e.name);
        return result;
    }();
    return list;
}

QColor color(int k) {
    const Entry& e = palette[((k % size) + size) % size];
    return QColor(e.red, e.green, e.blue, 255);
}

QColor named(const QString& name) {
    const int k = names().indexOf(name);
    return k < 0 ? QColor() : color(k);
}

const QStringList& shapeNames() {
    static const QStringList list =
        QStringLiteral(
            "Cross, Plus, Square, FilledSquare, Diamond, FilledDiamond, Circle, "
            "FilledCircle")
            .split(QStringLiteral(", "));
    return list;
}

int shapeNamed(const QString& name) {
    return shapeNames().indexOf(name);
}

QColor scale(double t) {
    t = std::min(1.0, std::max(0.0, t));
    const QColor blue = named("blue");
    const QColor green = named("green");
    const QColor red = named("red");
    const QColor& from = t < 0.5 ? blue : green;
    const QColor& to = t < 0.5 ? green : red;
    const double w = t < 0.5 ? 2 * t : 2 * t - 1;
    return QColor(int(from.red() + (to.red() - from.red()) * w),
                  int(from.green() + (to.green() - from.green()) * w),
                  int(from.blue() + (to.blue() - from.blue()) * w), 255);
}

}  // namespace ChartPalette
