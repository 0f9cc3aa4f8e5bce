#pragma once

#include <QColor>
#include <QIcon>
#include <QMenu>
#include <functional>

namespace Charts {

class GraphicsViewport;
class Plot;

// Icons of the layer actions by name ("angle-double-up", "angle-up", "angle-down",
// "angle-double-down", "pencil"); a null icon leaves the action without one.
using IconProvider = std::function<QIcon(const QString& name)>;

// The context menu of one layer: move it in the stack, hide or show it, recolour it.
// "Top" is the end of the stack that is drawn last, over the others.
class PlotLayerMenu : public QMenu {
    Q_OBJECT
public:
    PlotLayerMenu(Plot* plot, GraphicsViewport* viewport, QWidget* parent = nullptr,
                  const IconProvider& icons = IconProvider());

    Plot* plot() const { return layer; }
    QAction* action(const QString& text) const;

    // How "Recolor" asks for a colour (a colour dialog unless replaced); an invalid
    // colour leaves the layer as it is.
    using ColorChooser = std::function<QColor(const QColor& current, QWidget* parent)>;
    static void setColorChooser(ColorChooser chooser);

    static void moveToTop(GraphicsViewport* viewport, Plot* plot);
    static void moveUp(GraphicsViewport* viewport, Plot* plot);
    static void moveDown(GraphicsViewport* viewport, Plot* plot);
    static void moveToBottom(GraphicsViewport* viewport, Plot* plot);
    static void recolor(Plot* plot, QWidget* parent);

private:
    Plot* layer;
};

}  // namespace Charts
