#pragma once

#include <QPointer>
#include <QWidget>

class DatasetManager;
class QFormLayout;
class QLabel;
class QScrollArea;

#include "libsgraph/GraphCheck.h"
#include "libsgraph/Node.h"

namespace studio {

// The parameters of one node, built from its descriptors (configuration()): a choice is
// a combo box, a real or integer number a spin box within the descriptor's limits and
// decimals, a text a line edit, a dataset a combo box of the project's datasets, a file a
// line edit with a file dialog, a button a push button, a label a text; hidden values are
// not shown. Every edit goes to the node's valueChanged(key, value), as in the headless
// host. The panel is rebuilt when the node asks (configurationChanged).
class ParameterPanel : public QWidget {
    Q_OBJECT
public:
    explicit ParameterPanel(QWidget* parent = nullptr);
    // Width limits of the panel: at least the default, at most the fitted maximum; within
    // them, the width its rows need.
    static constexpr int defaultMinimumWidth = 360;
    static constexpr int maximumFittedWidth = 560;

    void setNode(libsgraph::Node* node, const QString& id);
    libsgraph::Node* node() const { return current; }
    // The project's datasets offered for dataset parameters.
    void setDatasets(const DatasetManager* datasets) { this->datasets = datasets; }
    // The folder that file names typed into the panel are relative to (the project's),
    // never the process's working folder.
    void setBaseFolder(const QString& folder) { baseFolder = folder; }
    // `text` as the panel hands it to the node: relative names taken from the base folder.
    QString resolvePath(const QString& text) const;
    // The editor of parameter `key` (for tests and screenshots); null when not shown.
    QWidget* editor(const QString& key) const;

signals:
    // After an edit was handed to the node.
    void edited(QString key, QVariant value);

private:
    void rebuild();
    // One row per shown parameter: a label and the editor of its kind.
    void addParameterRow(const QVariantMap& descriptor);
    QWidget* makeField(libsgraph::ParameterKind kind, const QVariantMap& d, const QString& key);
    QWidget* makeComboField(libsgraph::ParameterKind kind, const QVariantMap& d,
                            const QString& key);
    QWidget* makeRealField(const QVariantMap& d, const QString& key);
    QWidget* makeIntegerField(const QVariantMap& d, const QString& key);
    QWidget* makeFileField(const QVariantMap& d, const QString& key);
    QWidget* makeTextField(const QVariantMap& d, const QString& key);
    void addPortRows(const QVector<QString>& ports, const QVariantMap& info,
                     const QString& direction);
    void scheduleRebuild();
    void fitWidth();
    void apply(const QString& key, const QVariant& value);

    QPointer<libsgraph::Node> current;
    QString nodeId;
    const DatasetManager* datasets = nullptr;
    QString baseFolder;
    QWidget* body = nullptr;
    QScrollArea* scroll = nullptr;
    QFormLayout* form = nullptr;
    QLabel* heading = nullptr;
    bool rebuildQueued = false;
    QMetaObject::Connection configurationWatch;
};

}  // namespace studio
