#include "NodeReference.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QHash>
#include <QStringList>
#include <memory>

#include "libsgraph/GraphCheck.h"
#include "libsgraph/Node.h"
#include "libsgraph/Registry.h"
#include "libsgraph/Toolkit.h"

namespace host {

namespace {

// Text for a Markdown table cell: one line, no column breaks.
QString cell(QString text) {
    text.replace('\n', ' ');
    text.replace('|', "\\|");
    return text.trimmed();
}

QString code(const QString& text) {
    return text.isEmpty() ? QString() : "`" + text + "`";
}

QString shownValue(const QVariant& value) {
    if (value.type() == QVariant::String)
        return value.toString().isEmpty() ? QString("(empty)") : code(value.toString());
    if (value.canConvert<double>() && value.type() != QVariant::Bool)
        return code(QString::number(value.toDouble(), 'g', 15));
    return code(value.toString());
}

QString allowed(const QVariantMap& d) {
    using libsgraph::ParameterKind;
    switch (libsgraph::parameterKind(d)) {
        case ParameterKind::Choice: {
            QStringList options;
            for (const QString& option : libsgraph::choiceOptions(d))
                options << code(option);
            return options.isEmpty() ? QString("the metadata columns of the input")
                                     : options.join(", ");
        }
        case ParameterKind::Integer:
            return QString("whole number, %1 to %2")
                .arg(d.value("min").toLongLong())
                .arg(d.value("max").toLongLong());
        case ParameterKind::Real:
            return QString("number, %1 to %2 (%3 decimals shown)")
                .arg(QString::number(d.value("min").toDouble(), 'g', 15),
                     QString::number(d.value("max").toDouble(), 'g', 15))
                .arg(d.value("decimals").toInt());
        case ParameterKind::Dataset:
            return "name of a dataset of the project (.qvi, or .qvl for a data link)";
        case ParameterKind::File: {
            QString text = d.value("fileMode").toString() == "output" ? "file to write" : "file";
            if (!d.value("file").toString().isEmpty())
                text += ": " + d.value("file").toString();
            return text + "; relative to the graph file";
        }
        case ParameterKind::Hidden:
            return "any (kept with the node, not shown)";
        case ParameterKind::Text:
            return "text";
        default:
            return {};
    }
}

QString portTable(const QStringList& ports, const QVariantMap& info,
                  const QHash<QString, QStringList>& listedWith = {}) {
    QString text = "| Port | Name | Description |\n|---|---|---|\n";
    for (const QString& port : ports) {
        const QVariantMap description = info.value(port.mid(1, port.indexOf('(') - 1)).toMap();
        QString meaning = description.value("description").toString();
        if (listedWith.contains(port))
            meaning += " (Listed with " + listedWith.value(port).join("; ") + ".)";
        text += "| " + code(port) + " | " + cell(description.value("name").toString()) + " | " +
                cell(meaning) + " |\n";
    }
    return text;
}

// The ports of a node class: those of a fresh node, then those it lists only under some
// setting of one of its choices (NormNode's ranges input), noted in `listedWith`.
struct Ports {
    QStringList inputs, outputs;
    QVariantMap inputInfo, outputInfo;
    QHash<QString, QStringList> listedWith;
};

Ports portsOf(const libsgraph::FactoryInfo& info) {
    Ports ports;
    const auto collect = [&ports](libsgraph::Node& node, const QString& setting) {
        for (const libsgraph::NodeBlock& block : node.configuration()) {
            for (const auto& [list, blockPorts] :
                 {std::pair<QStringList*, const QVector<QString>*>{&ports.inputs, &block.inputs},
                  {&ports.outputs, &block.outputs}})
                for (const QString& port : *blockPorts) {
                    if (!list->contains(port)) {
                        *list << port;
                        if (!setting.isEmpty())
                            ports.listedWith[port] << setting;
                    } else if (ports.listedWith.contains(port) && !setting.isEmpty() &&
                               !ports.listedWith[port].contains(setting)) {
                        ports.listedWith[port] << setting;
                    }
                }
            for (auto it = block.inputInfo.cbegin(); it != block.inputInfo.cend(); ++it)
                ports.inputInfo.insert(it.key(), it.value());
            for (auto it = block.outputInfo.cbegin(); it != block.outputInfo.cend(); ++it)
                ports.outputInfo.insert(it.key(), it.value());
        }
    };
    std::unique_ptr<libsgraph::Node> base(info.factory->create());
    collect(*base, QString());
    for (const libsgraph::NodeBlock& block : base->configuration())
        for (const QVariantMap& choice : block.parameters) {
            if (libsgraph::parameterKind(choice) != libsgraph::ParameterKind::Choice)
                continue;
            const QString key = choice.value("name").toString();
            for (const QString& option : libsgraph::choiceOptions(choice)) {
                std::unique_ptr<libsgraph::Node> node(info.factory->create());
                node->setEmitValueChanges(false);
                node->valueChanged(key, option);
                collect(*node, key + " = " + option);
            }
        }
    return ports;
}

}  // namespace

QJsonObject describeNode(const libsgraph::FactoryInfo& info) {
    std::unique_ptr<libsgraph::Node> node(info.factory->create());
    QJsonArray blocks;
    for (const libsgraph::NodeBlock& block : node->configuration()) {
        QJsonArray parameters;
        for (const QVariantMap& p : block.parameters)
            parameters.append(QJsonObject::fromVariantMap(p));
        blocks.append(QJsonObject{{"inputs", QJsonArray::fromStringList(block.inputs.toList())},
                                  {"inputInfo", QJsonObject::fromVariantMap(block.inputInfo)},
                                  {"outputs", QJsonArray::fromStringList(block.outputs.toList())},
                                  {"outputInfo", QJsonObject::fromVariantMap(block.outputInfo)},
                                  {"parameters", parameters}});
    }
    // "configuration" is what a fresh node shows; a graph may also use the keys and ports
    // that other settings of its choices bring (the reference's "Used with"), so those are
    // listed whole for programs that check graphs before running them.
    QJsonArray parameters;
    for (const libsgraph::ParameterUse& use : libsgraph::exploreParameters(info.className))
        parameters.append(QJsonObject{
            {"key", use.key},
            {"kind", libsgraph::parameterKindName(libsgraph::parameterKind(use.descriptor))},
            {"usedWith", QJsonArray::fromStringList(use.usedWith)},
            {"descriptor", QJsonObject::fromVariantMap(use.descriptor)}});
    const Ports ports = portsOf(info);
    return QJsonObject{{"class", info.className},
                       {"category", info.category},
                       {"displayName", info.displayName},
                       {"description", info.description},
                       {"sharding", shardingName(info.sharding)},
                       {"toolkit", info.toolkit ? info.toolkit->name() : QString()},
                       {"configuration", blocks},
                       {"parameters", parameters},
                       {"inputs", QJsonArray::fromStringList(ports.inputs)},
                       {"outputs", QJsonArray::fromStringList(ports.outputs)}};
}

QString shardingName(libsgraph::Sharding sharding) {
    switch (sharding) {
        case libsgraph::Sharding::Source:
            return QStringLiteral("source");
        case libsgraph::Sharding::PerSpectrum:
            return QStringLiteral("per-spectrum");
        case libsgraph::Sharding::WholeDataset:
            break;
    }
    return QStringLiteral("whole-dataset");
}

QString nodeReferenceMarkdown() {
    const libsgraph::AbstractMetaNode& registry = libsgraph::AbstractMetaNode::instance();
    QString text =
        "# Node reference\n\n"
        "Written by `sgraph describe --all --format markdown` from the registered nodes; do not "
        "edit by hand (`scripts/update-docs` writes it again).\n\n"
        "A node's parameters are the keys of its `\"config\"` in a graph file. `sgraph run` "
        "checks every value against the table below before anything runs: the kind of value, "
        "the choices, the limits and the dataset names. Some parameters are used only with "
        "some settings of a choice; the column *Used with* says which. Windows, widths and "
        "positions are counted in samples (channels of the spectrum), not in nanometres.\n\n"
        "Ports are written as in a graph file's `\"connections\"`: `2` and the signal for an "
        "output, `1` and the slot for an input.\n\n"
        "*Shards* tells how `sgraph run --shard` treats the node: *per spectrum* nodes run on "
        "each shard's range of spectra, *whole dataset* nodes after `sgraph gather` on the "
        "joined results, *source* nodes read their shard's rows of the dataset.\n\n"
        "*Plug-in* is the package that registers the node: `ToolkitBasic` holds the processing "
        "nodes, `ToolkitAnalysis` the analyses (wavelength scales, peak tables, identification "
        "of elements, quantification).\n\n"
        "| Class | Name | Category | Plug-in | Description |\n|---|---|---|---|---|\n";
    for (int i = 0; i < registry.count(); ++i) {
        const libsgraph::FactoryInfo info = registry.at(i);
        text += "| [" + info.className + "](#" + info.className.toLower() + ") | " +
                cell(info.displayName) + " | " + cell(info.category) + " | " +
                cell(info.toolkit ? info.toolkit->name() : QString()) + " | " +
                cell(info.description) + " |\n";
    }
    for (int i = 0; i < registry.count(); ++i) {
        const libsgraph::FactoryInfo info = registry.at(i);
        text += "\n## " + info.className + "\n\n**" + cell(info.displayName) + "** (" +
                info.category + "). " + info.description +
                "\n\nShards: " + shardingName(info.sharding).replace('-', ' ');
        if (info.sharding == libsgraph::Sharding::PerSpectrum) {
            std::unique_ptr<libsgraph::Node> node(info.factory->create());
            if (node->metaObject()->indexOfMethod("wholeDatasetUse()") >= 0)
                text += ", unless its settings need the whole dataset";
        }
        text += ".\n";
        const Ports ports = portsOf(info);
        text += "\nInputs:" +
                (ports.inputs.isEmpty()
                     ? QString(" none.\n")
                     : "\n\n" + portTable(ports.inputs, ports.inputInfo, ports.listedWith));
        text += "\nOutputs:" +
                (ports.outputs.isEmpty()
                     ? QString(" none.\n")
                     : "\n\n" + portTable(ports.outputs, ports.outputInfo, ports.listedWith));
        const QVector<libsgraph::ParameterUse> uses = libsgraph::exploreParameters(info.className);
        if (uses.isEmpty()) {
            text += "\nParameters: none.\n";
            continue;
        }
        text +=
            "\nParameters:\n\n| Key | Kind | Title | Default | Allowed | Used with | Meaning |\n"
            "|---|---|---|---|---|---|---|\n";
        for (const libsgraph::ParameterUse& use : uses) {
            const QVariantMap& d = use.descriptor;
            text += "| " + code(use.key) + " | " +
                    libsgraph::parameterKindName(libsgraph::parameterKind(d)) + " | " +
                    cell(use.titles.join(" / ")) + " | " + cell(shownValue(d.value("value"))) +
                    " | " + cell(allowed(d)) + " | " + cell(use.usedWith.join("; ")) + " | " +
                    cell(use.meaning) + " |\n";
        }
    }
    return text;
}

}  // namespace host
