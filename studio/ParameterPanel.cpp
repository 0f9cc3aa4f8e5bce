#include "ParameterPanel.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "core/Services.h"
#include "data/JsonRead.h"
#include "libsgraph/GraphCheck.h"
#include "libsgraph/Node.h"

namespace studio {

using Kind = libsgraph::ParameterKind;

ParameterPanel::ParameterPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    heading = new QLabel(tr("Select a node to see its parameters."));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    body = new QWidget;
    form = new QFormLayout(body);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    setMinimumWidth(defaultMinimumWidth);
}

void ParameterPanel::setNode(libsgraph::Node* node, const QString& id) {
    if (configurationWatch)
        disconnect(configurationWatch);
    current = node;
    nodeId = id;
    if (node)
        configurationWatch = connect(node, &libsgraph::Node::configurationChanged, this,
                                     &ParameterPanel::scheduleRebuild);
    rebuild();
}

QWidget* ParameterPanel::editor(const QString& key) const {
    return body->findChild<QWidget*>("parameter:" + key);
}

void ParameterPanel::scheduleRebuild() {
    // The node may ask from inside an edit of a widget of this panel: rebuild later.
    if (rebuildQueued)
        return;
    rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        rebuildQueued = false;
        rebuild();
    });
}

void ParameterPanel::apply(const QString& key, const QVariant& value) {
    if (!current)
        return;
    current->valueChanged(key, value);
    emit edited(key, value);
}

void ParameterPanel::rebuild() {
    while (form->rowCount() > 0)
        form->removeRow(0);
    if (!current) {
        heading->setText(tr("Select a node to see its parameters."));
        return;
    }
    heading->setText("<b>" + nodeId.toHtmlEscaped() + "</b> (" +
                     QString::fromLatin1(current->metaObject()->className()) + ")");
    const QVector<libsgraph::NodeBlock> blocks = current->configuration();
    for (const libsgraph::NodeBlock& block : blocks)
        for (const QVariantMap& descriptor : block.parameters)
            addParameterRow(descriptor);
    for (const libsgraph::NodeBlock& block : blocks) {
        addPortRows(block.inputs, block.inputInfo, tr("Input"));
        addPortRows(block.outputs, block.outputInfo, tr("Output"));
    }
    fitWidth();
    // The fields know their final sizes once polished and shown: fit again then.
    QTimer::singleShot(0, this, &ParameterPanel::fitWidth);
}

void ParameterPanel::fitWidth() {
    // Never narrower than the rows with the vertical scroll bar beside them: otherwise the
    // scroll bar covers the fields' right edge (a drop-down's arrow).
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const QMargins margins = layout()->contentsMargins();
    form->activate();
    const int wanted = body->minimumSizeHint().width() + scrollBar + margins.left() +
                       margins.right() + 2 * scroll->frameWidth();
    setMinimumWidth(std::min(std::max(wanted, defaultMinimumWidth), maximumFittedWidth));
}

void ParameterPanel::addParameterRow(const QVariantMap& d) {
    const Kind kind = libsgraph::parameterKind(d);
    const QString key = d.value("name").toString();
    const QString title = d.value("title").toString();
    if (kind == Kind::Hidden)
        return;
    if (kind == Kind::Label || kind == Kind::GroupTitle) {
        auto* label = new QLabel(title.isEmpty() ? d.value("description").toString() : title);
        label->setWordWrap(true);
        if (kind == Kind::GroupTitle)
            label->setStyleSheet("font-weight: bold");
        form->addRow(label);
        return;
    }
    QWidget* field = makeField(kind, d, key);
    const QString tip = d.value("description").toString();
    field->setObjectName("parameter:" + key);
    field->setToolTip(tip);
    auto* label = new QLabel(title.isEmpty() ? key : title);
    label->setToolTip(tip);
    form->addRow(label, field);
}

QWidget* ParameterPanel::makeField(Kind kind, const QVariantMap& d, const QString& key) {
    switch (kind) {
        case Kind::Button: {
            auto* button = new QPushButton(d.value("title").toString());
            // A button opens a dialog and stores nothing itself: what the dialog changes
            // the node reports (valuesChanged), so the click alone modifies nothing.
            connect(button, &QPushButton::clicked, this, [this, key] {
                if (current)
                    current->valueChanged(key, true);
            });
            return button;
        }
        case Kind::Choice:
        case Kind::Dataset:
            return makeComboField(kind, d, key);
        case Kind::Real:
            return makeRealField(d, key);
        case Kind::Integer:
            return makeIntegerField(d, key);
        case Kind::File:
            return makeFileField(d, key);
        case Kind::Text:
        case Kind::Hidden:
        case Kind::Label:
        case Kind::GroupTitle:
            break;
    }
    return makeTextField(d, key);
}

QWidget* ParameterPanel::makeComboField(Kind kind, const QVariantMap& d, const QString& key) {
    auto* combo = new QComboBox;
    if (kind == Kind::Choice) {
        combo->addItems(libsgraph::choiceOptions(d));
    } else {
        // A dataset: one of the project's, or a name typed in.
        combo->setEditable(true);
        if (datasets)
            combo->addItems(datasets->names());
    }
    const QString value = d.value("value").toString();
    if (kind == Kind::Choice && combo->findText(value) < 0) {
        // A value that is none of the choices (nothing chosen yet, as a new node's line
        // database) shows as such: showing the first choice would claim a value the node
        // does not have, and picking that choice would change nothing.
        combo->setPlaceholderText(value.isEmpty() ? tr("(choose)") : value);
        combo->setCurrentIndex(-1);
    } else {
        combo->setCurrentText(value);
    }
    connect(combo, &QComboBox::textActivated, this,
            [this, key](const QString& text) { apply(key, text); });
    return combo;
}

QWidget* ParameterPanel::makeRealField(const QVariantMap& d, const QString& key) {
    auto* spin = new QDoubleSpinBox;
    spin->setDecimals(d.value("decimals").toInt());
    spin->setRange(d.value("min").toDouble(), d.value("max").toDouble());
    spin->setValue(d.value("value").toDouble());
    spin->setKeyboardTracking(false);
    connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this, key](double v) { apply(key, v); });
    return spin;
}

QWidget* ParameterPanel::makeIntegerField(const QVariantMap& d, const QString& key) {
    auto* spin = new QSpinBox;
    constexpr qint64 low = std::numeric_limits<int>::min();
    constexpr qint64 high = std::numeric_limits<int>::max();
    spin->setRange(int(std::clamp(d.value("min").toLongLong(), low, high)),
                   int(std::clamp(d.value("max").toLongLong(), low, high)));
    spin->setValue(int(std::clamp(d.value("value").toLongLong(), low, high)));
    spin->setKeyboardTracking(false);
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this, key](int v) { apply(key, qint64(v)); });
    return spin;
}

QWidget* ParameterPanel::makeFileField(const QVariantMap& d, const QString& key) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit(d.value("value").toString());
    edit->setObjectName("parameter-text:" + key);
    auto* browse = new QToolButton;
    browse->setText("...");
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    connect(edit, &QLineEdit::editingFinished, this, [this, key, edit] {
        if (edit->isModified()) {
            edit->setModified(false);
            const QString text = edit->text();
            apply(key, resolvePath(text));
        }
    });
    const QString filter = d.value("file").toString();
    const QString title = d.value("title").toString();
    const bool output = d.value("fileMode").toString() == QLatin1String("output");
    connect(browse, &QToolButton::clicked, this, [this, key, edit, filter, output, title] {
        const QString start = edit->text().isEmpty() ? baseFolder : resolvePath(edit->text());
        const QString path = output ? QFileDialog::getSaveFileName(this, title, start, filter)
                                    : QFileDialog::getOpenFileName(this, title, start, filter);
        if (!path.isEmpty()) {
            edit->setText(path);
            apply(key, path);
        }
    });
    return row;
}

QString ParameterPanel::resolvePath(const QString& text) const {
    if (text.isEmpty())
        return text;
    QString path = text;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    const QDir base(baseFolder.isEmpty() ? QDir::currentPath() : baseFolder);
    return QDir::cleanPath(base.absoluteFilePath(path));
}

QWidget* ParameterPanel::makeTextField(const QVariantMap& d, const QString& key) {
    auto* edit = new QLineEdit;
    const QVariant value = d.value("value");
    const bool plain = !value.isValid() || value.type() == QVariant::String;
    edit->setText(
        plain ? value.toString()
              : QString::fromUtf8(
                    QJsonDocument::fromVariant(QVariantList{value}).toJson(QJsonDocument::Compact))
                    .mid(1)
                    .chopped(1));
    edit->setPlaceholderText(d.value("placeholder").toString());
    connect(edit, &QLineEdit::editingFinished, this, [this, key, edit, plain] {
        if (!edit->isModified())
            return;
        edit->setModified(false);
        if (plain) {
            apply(key, edit->text());
            return;
        }
        // A value that is not a text keeps its JSON kind.
        const QJsonDocument parsed = jsonread::parse("[" + edit->text().toUtf8() + "]");
        apply(key, parsed.isArray() && parsed.array().size() == 1
                       ? parsed.array().first().toVariant()
                       : QVariant(edit->text()));
    });
    return edit;
}

// Ports, with their descriptions as tooltips.
void ParameterPanel::addPortRows(const QVector<QString>& ports, const QVariantMap& info,
                                 const QString& direction) {
    for (const QString& port : ports) {
        const QString name = port.mid(1, port.indexOf('(') - 1);
        const QVariantMap entry = info.value(name).toMap();
        const QString shown = entry.value("name").toString();
        auto* label = new QLabel(direction + ": " + (shown.isEmpty() ? name : shown));
        label->setObjectName("port:" + port);
        label->setToolTip(port + "\n" + entry.value("description").toString());
        label->setStyleSheet("color: #555");
        form->addRow(label);
    }
}

}  // namespace studio
