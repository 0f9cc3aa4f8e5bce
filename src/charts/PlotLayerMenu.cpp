#include "PlotLayerMenu.h"

#include <QColorDialog>

#include "GraphicsViewport.h"
#include "Plot.h"

namespace Charts {

namespace {

PlotLayerMenu::ColorChooser& chooser() {
    static PlotLayerMenu::ColorChooser choose = [](const QColor& current, QWidget* parent) {
        return QColorDialog::getColor(current, parent, QStringLiteral("Recolor"));
    };
    return choose;
}

}  // namespace

PlotLayerMenu::PlotLayerMenu(Plot* plot, GraphicsViewport* viewport, QWidget* parent,
                             const IconProvider& icons)
    : QMenu(parent), layer(plot) {
    setTitle(QStringLiteral("Plot layer menu"));
    setObjectName(QStringLiteral("Plot layer menu"));
    const auto icon = [&](const char* name) { return icons ? icons(name) : QIcon(); };
    addAction(icon("angle-double-up"), QStringLiteral("Top"), this,
              [viewport, plot] { moveToTop(viewport, plot); });
    addAction(icon("angle-up"), QStringLiteral("Up"), this,
              [viewport, plot] { moveUp(viewport, plot); });
    addAction(icon("angle-down"), QStringLiteral("Down"), this,
              [viewport, plot] { moveDown(viewport, plot); });
    addAction(icon("angle-double-down"), QStringLiteral("Bottom"), this,
              [viewport, plot] { moveToBottom(viewport, plot); });
    addSeparator();
    addAction(plot->isVisible() ? QStringLiteral("Hide") : QStringLiteral("Show"), this,
              [plot] { plot->setVisible(!plot->isVisible()); });
    addAction(icon("pencil"), QStringLiteral("Recolor"), this,
              [this, plot] { recolor(plot, parentWidget()); });
}

QAction* PlotLayerMenu::action(const QString& text) const {
    for (QAction* a : actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

void PlotLayerMenu::setColorChooser(ColorChooser choose) {
    chooser() = std::move(choose);
}

void PlotLayerMenu::moveToTop(GraphicsViewport* viewport, Plot* plot) {
    viewport->movePlot(plot, viewport->plots().size() - 1);
}

void PlotLayerMenu::moveUp(GraphicsViewport* viewport, Plot* plot) {
    viewport->movePlot(plot, viewport->plots().indexOf(plot) + 1);
}

void PlotLayerMenu::moveDown(GraphicsViewport* viewport, Plot* plot) {
    viewport->movePlot(plot, std::max(0, viewport->plots().indexOf(plot) - 1));
}

void PlotLayerMenu::moveToBottom(GraphicsViewport* viewport, Plot* plot) {
    viewport->movePlot(plot, 0);
}

void PlotLayerMenu::recolor(Plot* plot, QWidget* parent) {
    const QColor color = chooser()(plot->color(), parent);
    if (color.isValid())
        plot->setColor(color);
}

}  // namespace Charts
