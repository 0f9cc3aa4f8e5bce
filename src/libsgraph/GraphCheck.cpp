#include "libsgraph/GraphCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaClassInfo>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "core/Services.h"
#include "libsgraph/Node.h"
#include "libsgraph/Registry.h"

namespace libsgraph {

namespace {

QString quoted(const QString& text) {
    return '"' + text + '"';
}

QString quotedList(const QStringList& items) {
    QStringList out;
    for (const QString& item : items)
        out << quoted(item);
    return out.join(", ");
}

QString number(double value) {
    return QString::number(value, 'g', 15);
}

QString jsonKind(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
            return "null";
        case QJsonValue::Bool:
            return "true/false";
        case QJsonValue::Double:
            return "a number";
        case QJsonValue::String:
            return "text";
        case QJsonValue::Array:
            return "an array";
        case QJsonValue::Object:
            return "an object";
        case QJsonValue::Undefined:
            break;
    }
    return "nothing";
}

// The named parameters a node lists now, over all its blocks, in display order.
QVector<QVariantMap> namedParameters(Node* node) {
    QVector<QVariantMap> result;
    for (const NodeBlock& block : node->configuration())
        for (const QVariantMap& parameter : block.parameters)
            if (!parameter.value("name").toString().isEmpty())
                result.append(parameter);
    return result;
}

// The candidate that equals `text` but for case, or an empty string.
QString sameButCase(const QString& text, const QStringList& candidates) {
    for (const QString& candidate : candidates)
        if (candidate != text && candidate.compare(text, Qt::CaseInsensitive) == 0)
            return candidate;
    return {};
}

struct Checked {
    bool ok = false;
    QVariant value;   // what valueChanged receives
    QString problem;  // why not, after "<key> = <value> "
    QString context;  // where a value points to (a resolved path), for later failures
};

Checked checkDataset(const QString& name, const ConfigContext& context) {
    Checked result;
    if (name.isEmpty()) {
        result.problem = "names no dataset: give a dataset of the project";
        return result;
    }
    if (!context.datasets) {
        result.ok = true;
        result.value = name;
        return result;
    }
    if (const auto entry = context.datasets->find(name)) {
        result.ok = true;
        result.value = name;
        result.context = entry->filePath;
        return result;
    }
    const QString project = context.projectFolder;
    QString why;
    if (QDir::isAbsolutePath(name)) {
        why = "dataset names are relative to the project folder";
    } else if (!project.isEmpty()) {
        const QString path = QDir::cleanPath(project + "/" + name);
        if (!path.startsWith(QDir::cleanPath(project) + "/"))
            why = "it points outside the project folder";
        else if (!name.endsWith(".qvi") && !name.endsWith(".qvl"))
            why = "a dataset name ends in .qvi (or .qvl for a data link)";
        else if (!QFileInfo(path).isFile())
            why = "there is no file " + path;
    }
    result.problem = "is not a dataset of the project";
    if (!project.isEmpty())
        result.problem += " " + project;
    if (!why.isEmpty())
        result.problem += " (" + why + ")";
    const QString hint = sameButCase(name, context.datasets->names());
    if (!hint.isEmpty())
        result.problem += "; did you mean " + quoted(hint) + "?";
    return result;
}

Checked checkValue(const QVariantMap& descriptor, const QJsonValue& value,
                   const ConfigContext& context) {
    Checked result;
    const ParameterKind kind = parameterKind(descriptor);
    auto fail = [&](const QString& problem) {
        result.problem = problem;
        return result;
    };
    auto accept = [&](const QVariant& v) {
        result.ok = true;
        result.value = v;
        return result;
    };
    switch (kind) {
        case ParameterKind::Label:
        case ParameterKind::GroupTitle:
            return fail("is a label and takes no value");
        case ParameterKind::Button:
            return fail("is a button and takes no value");
        case ParameterKind::Choice: {
            const QStringList options = choiceOptions(descriptor);
            const QString allowed = "one of " + quotedList(options);
            if (!value.isString())
                return fail("is " + jsonKind(value) + "; allowed: " + allowed);
            if (options.contains(value.toString()))
                return accept(value.toString());
            QString problem = "is not " + allowed;
            const QString near = sameButCase(value.toString(), options);
            if (!near.isEmpty())
                problem += " (" + quoted(near) + " differs only in case)";
            return fail(problem);
        }
        case ParameterKind::Integer:
        case ParameterKind::Real: {
            const bool integral = kind == ParameterKind::Integer;
            const QString range =
                integral ? QString::number(descriptor.value("min").toLongLong()) + " to " +
                               QString::number(descriptor.value("max").toLongLong())
                         : number(descriptor.value("min").toDouble()) + " to " +
                               number(descriptor.value("max").toDouble());
            const QString allowed = (integral ? "a whole number from " : "a number from ") + range;
            if (!value.isDouble())
                return fail("is " + jsonKind(value) + "; allowed: " + allowed);
            const double v = value.toDouble();
            if (integral && (v != std::trunc(v) || !std::isfinite(v)))
                return fail("is not a whole number; allowed: " + allowed);
            const bool below = integral ? v < double(descriptor.value("min").toLongLong())
                                        : v < descriptor.value("min").toDouble();
            const bool above = integral ? v > double(descriptor.value("max").toLongLong())
                                        : v > descriptor.value("max").toDouble();
            if (below || above)
                return fail(QString(below ? "is below the minimum" : "is above the maximum") +
                            "; allowed: " + allowed);
            return accept(value.toVariant());
        }
        case ParameterKind::Dataset: {
            if (!value.isString())
                return fail("is " + jsonKind(value) +
                            "; allowed: the name of a dataset of the project");
            return checkDataset(value.toString(), context);
        }
        case ParameterKind::File: {
            if (!value.isString())
                return fail("is " + jsonKind(value) + "; allowed: a file name (text)");
            QString path = value.toString();
            if (!path.isEmpty() && !context.fileBase.isEmpty())
                path = QDir(context.fileBase).absoluteFilePath(path);
            result.context = path;
            return accept(path);
        }
        case ParameterKind::Hidden:  // set by editors, but typed like any other value
        case ParameterKind::Text: {
            const QVariant shown = descriptor.value("value");
            const QJsonValue expected = shown.isValid() && shown.type() != QVariant::String
                                            ? QJsonValue::fromVariant(shown)
                                            : QJsonValue(QString());
            if (expected.type() != QJsonValue::Null && value.type() != expected.type())
                return fail("is " + jsonKind(value) + "; allowed: " + jsonKind(expected));
            return accept(value.toVariant());
        }
    }
    return fail("has a descriptor this host does not know");
}

QString slotName(const QString& connectionText) {
    return connectionText.mid(1, connectionText.indexOf('(') - 1);
}

}  // namespace

ParameterKind parameterKind(const QVariantMap& d) {
    if (d.value("button").toBool())
        return ParameterKind::Button;
    if (d.contains("datasetMode"))
        return ParameterKind::Dataset;
    if (d.contains("file"))
        return ParameterKind::File;
    // Some nodes' hidden values say "visibility" instead of "visible".
    if ((d.contains("visible") && !d.value("visible").toBool()) ||
        (d.contains("visibility") && !d.value("visibility").toBool()))
        return ParameterKind::Hidden;
    if (!d.contains("name"))
        return ParameterKind::GroupTitle;
    if (d.value("name").toString().isEmpty())
        return ParameterKind::Label;
    if (d.contains("enum"))
        return ParameterKind::Choice;
    if (d.contains("decimals"))
        return ParameterKind::Real;
    if (d.contains("min") || d.contains("max"))
        return ParameterKind::Integer;
    return ParameterKind::Text;
}

const char* parameterKindName(ParameterKind kind) {
    switch (kind) {
        case ParameterKind::Label:
            return "label";
        case ParameterKind::GroupTitle:
            return "group title";
        case ParameterKind::Button:
            return "button";
        case ParameterKind::Dataset:
            return "dataset";
        case ParameterKind::File:
            return "file";
        case ParameterKind::Hidden:
            return "hidden";
        case ParameterKind::Choice:
            return "choice";
        case ParameterKind::Real:
            return "real";
        case ParameterKind::Integer:
            return "integer";
        case ParameterKind::Text:
            return "text";
    }
    return "?";
}

QStringList choiceOptions(const QVariantMap& descriptor) {
    const QString text = descriptor.value("enum").toString();
    return text.isEmpty() ? QStringList() : text.split(';');
}

QString jsonText(const QJsonValue& value) {
    if (value.isUndefined())
        return "(nothing)";
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    QString result = QString::fromUtf8(text.mid(1, text.size() - 2));
    // Messages stay one readable line, whatever the file holds.
    if (result.size() > 120)
        result = result.left(117) + "...";
    return result;
}

QString unknownKeyText(const QString& key, const QJsonValue& given, const QStringList& keys,
                       const QString& owner) {
    QString text = "unknown key " + quoted(key) + " (given " + jsonText(given) + "); the keys of " +
                   owner + ": " + (keys.isEmpty() ? QString("none") : quotedList(keys));
    const QString near = sameButCase(key, keys);
    if (!near.isEmpty())
        text += " (" + quoted(near) + " differs only in case)";
    return text;
}

QVector<ParameterUse> exploreParameters(const QString& className) {
    static QHash<QString, QVector<ParameterUse>> known;
    const auto found = known.constFind(className);
    if (found != known.constEnd())
        return *found;
    QVector<ParameterUse> uses;
    const FactoryInfo* info = AbstractMetaNode::instance().find(className);
    if (!info || !info->factory)
        return uses;
    // One node answers for its class: the rules that list its parameters are data.
    QVector<DeclaredParameter> declared;
    try {
        const std::unique_ptr<Node> node(info->factory->create());
        declared = node->declaredParameters();
    } catch (...) {
        return uses;
    }
    // The options of each choice, to name the values a rule lists a parameter under.
    QHash<QString, QStringList> options;
    for (const DeclaredParameter& parameter : declared)
        if (parameterKind(parameter.descriptor) == ParameterKind::Choice)
            options.insert(parameter.descriptor.value("name").toString(),
                           choiceOptions(parameter.descriptor));
    auto valuesOf = [&](const DeclaredParameter& parameter) {
        const QStringList all = options.value(parameter.shownBy);
        QStringList values;
        for (const QString& option : all)
            if (parameter.shownFor.contains(option) != parameter.shownUnless)
                values << option;
        if (!parameter.shownUnless)
            for (const QString& value : parameter.shownFor)
                if (!values.contains(value))
                    values << value;  // a value the choice does not offer (yet)
        return values;
    };
    // Descriptions of each key, with the settings under which each is given.
    QHash<QString, QVector<QPair<QString, QStringList>>> meanings;
    QHash<QString, QPair<QString, QStringList>> shownWith;  // key -> rule key, its values
    QSet<QString> always;
    for (const DeclaredParameter& parameter : declared) {
        const QVariantMap& descriptor = parameter.descriptor;
        const QString key = descriptor.value("name").toString();
        const QString title = descriptor.value("title").toString();
        const QString description = descriptor.value("description").toString();
        QString setting;
        const QStringList values =
            parameter.shownBy.isEmpty() ? QStringList() : valuesOf(parameter);
        const bool everywhere = parameter.shownBy.isEmpty() ||
                                (options.contains(parameter.shownBy) &&
                                 values.size() >= options.value(parameter.shownBy).size());
        if (everywhere) {
            always.insert(key);
        } else {
            setting = parameter.shownBy + " = " + values.join(" or ");
            auto& with = shownWith[key];
            with.first = parameter.shownBy;
            for (const QString& value : values)
                if (!with.second.contains(value))
                    with.second << value;
        }
        // One meaning per setting: a second declaration under the same setting differs
        // only by what the inputs tell (a column list once known), and the first says it.
        auto& list = meanings[key];
        const bool described = std::any_of(list.begin(), list.end(), [&](const auto& m) {
            return m.second.contains(setting) || (setting.isEmpty() && m.second.isEmpty());
        });
        if (!description.isEmpty() && !described) {
            int at = 0;
            while (at < list.size() && list[at].first != description)
                ++at;
            if (at == list.size())
                list.append({description, {}});
            if (!setting.isEmpty())
                list[at].second << setting;
        }
        ParameterUse* use = nullptr;
        for (ParameterUse& candidate : uses)
            if (candidate.key == key)
                use = &candidate;
        if (!use) {
            uses.append(ParameterUse{key, descriptor, {}, {}, {}});
            use = &uses.last();
        }
        if (!title.isEmpty() && !use->titles.contains(title))
            use->titles << title;
    }
    for (ParameterUse& use : uses) {
        const auto& with = shownWith[use.key];
        const bool everyOption =
            options.contains(with.first) && with.second.size() >= options.value(with.first).size();
        if (!always.contains(use.key) && !with.first.isEmpty() && !everyOption)
            use.usedWith << with.first + " = " + with.second.join(" or ");
        const auto list = meanings.value(use.key);
        if (list.size() == 1) {
            use.meaning = list.first().first;
            continue;
        }
        QStringList parts;
        for (const auto& m : list)
            parts << (m.second.isEmpty() ? m.first
                                         : "With " + m.second.join(" or ") + ": " + m.first);
        use.meaning = parts.join(' ');
    }
    known.insert(className, uses);
    return uses;
}

QVector<GraphIssue> applyConfig(Node* node, const QString& nodeId, const QJsonObject& config,
                                const ConfigContext& context) {
    QVector<GraphIssue> issues;
    const QString className = QString::fromLatin1(node->metaObject()->className());
    const QString who = "node '" + nodeId + "' (" + className + "): ";
    auto report = [&](GraphIssue::Severity severity, const QString& key, const QString& text) {
        issues.append(GraphIssue{severity, nodeId, key, who + text});
    };
    auto current = [&]() -> QVector<QVariantMap> {
        try {
            return namedParameters(node);
        } catch (const std::exception& e) {
            report(GraphIssue::Error, {},
                   "can not list its parameters: " + QString::fromUtf8(e.what()));
        } catch (...) {
            report(GraphIssue::Error, {}, "can not list its parameters");
        }
        return {};
    };
    QStringList pending = config.keys();
    auto apply = [&](const QString& key, const QVariantMap& descriptor, const QString& note) {
        pending.removeOne(key);
        const QJsonValue value = config.value(key);
        const QString given = quoted(key) + " = " + jsonText(value);
        const Checked checked = checkValue(descriptor, value, context);
        if (!checked.ok) {
            report(GraphIssue::Error, key, given + " " + checked.problem);
            return;
        }
        if (!note.isEmpty())
            report(GraphIssue::Warning, key, given + " " + note);
        const QString where = checked.context.isEmpty() ? QString() : " (" + checked.context + ")";
        try {
            node->valueChanged(key, checked.value);
        } catch (const std::exception& e) {
            report(GraphIssue::Error, key, given + where + ": " + QString::fromUtf8(e.what()));
        } catch (...) {
            report(GraphIssue::Error, key, given + where + ": the node failed to take the value");
        }
    };
    // The node's order first (a choice may reveal more keys), rereading the list after
    // every value.
    for (bool progress = true; progress && !pending.isEmpty();) {
        progress = false;
        const QVector<QVariantMap> parameters = current();
        for (const QVariantMap& parameter : parameters) {
            const QString key = parameter.value("name").toString();
            if (pending.contains(key)) {
                apply(key, parameter, {});
                progress = true;
                break;
            }
        }
    }
    if (pending.isEmpty())
        return issues;
    const QVector<ParameterUse> uses = exploreParameters(className);
    QStringList keys;
    for (const ParameterUse& use : uses)
        keys << use.key;
    for (const QVariantMap& parameter : current())
        if (!keys.contains(parameter.value("name").toString()))
            keys << parameter.value("name").toString();
    pending.sort();
    for (const QString& key : QStringList(pending)) {
        const ParameterUse* use = nullptr;
        for (const ParameterUse& candidate : uses)
            if (candidate.key == key)
                use = &candidate;
        if (use) {
            apply(key, use->descriptor,
                  use->usedWith.isEmpty()
                      ? QString("is ignored with the present settings")
                      : "is ignored: it is used only with " + use->usedWith.join(", and "));
            continue;
        }
        pending.removeOne(key);
        report(GraphIssue::Error, key,
               unknownKeyText(key, config.value(key), keys, QStringLiteral("this node")));
    }
    return issues;
}

QVector<GraphIssue> configureGraph(const QJsonObject& graph, const QHash<QString, Node*>& nodes,
                                   const ConfigContext& context) {
    QVector<GraphIssue> issues;
    const QJsonArray list = graph.value("nodes").toArray();
    for (const QJsonValue& entry : list) {
        const QJsonObject object = entry.toObject();
        const QString id = object.value("id").toString();
        Node* node = nodes.value(id);
        if (!node)
            continue;
        if (object.contains("config")) {
            if (!object.value("config").isObject()) {
                issues.append(GraphIssue{GraphIssue::Error,
                                         id,
                                         {},
                                         "node '" + id + "': \"config\" must be an object, not " +
                                             jsonKind(object.value("config"))});
                continue;
            }
            issues += applyConfig(node, id, object.value("config").toObject(), context);
        }
        const QString where =
            "node '" + id + "' (" + QString::fromLatin1(node->metaObject()->className()) + "): ";
        for (const QString& error : nodeFindings(node, "parameterErrors()"))
            issues.append(GraphIssue{GraphIssue::Error, id, {}, where + error});
        for (const QString& warning : nodeFindings(node, "parameterWarnings()"))
            issues.append(GraphIssue{GraphIssue::Warning, id, {}, where + warning});
    }
    return issues;
}

QStringList findCycle(const QStringList& ids, const QVector<QPair<QString, QString>>& edges) {
    QHash<QString, QStringList> next;
    for (const auto& edge : edges)
        next[edge.first] << edge.second;
    enum Mark { Unseen, OnPath, Done };
    QHash<QString, Mark> mark;
    QStringList path;
    // Depth-first; a node met again while it is on the path closes a cycle.
    std::function<QStringList(const QString&)> visit = [&](const QString& id) -> QStringList {
        mark[id] = OnPath;
        path << id;
        for (const QString& to : next.value(id)) {
            const Mark m = mark.value(to, Unseen);
            if (m == OnPath) {
                QStringList cycle = path.mid(path.indexOf(to));
                cycle << to;
                return cycle;
            }
            if (m == Unseen) {
                const QStringList cycle = visit(to);
                if (!cycle.isEmpty())
                    return cycle;
            }
        }
        path.removeLast();
        mark[id] = Done;
        return {};
    };
    for (const QString& id : ids)
        if (mark.value(id, Unseen) == Unseen) {
            const QStringList cycle = visit(id);
            if (!cycle.isEmpty())
                return cycle;
        }
    return {};
}

QVector<GraphIssue> nodesThatCannotRun(const QStringList& ids, const QHash<QString, Node*>& nodes,
                                       const QVector<GraphEdgeRef>& edges) {
    // Required input slots of each node.
    QHash<QString, QStringList> required;
    for (const QString& id : ids) {
        Node* node = nodes.value(id);
        if (!node)
            continue;
        QStringList optional;
        const QMetaObject* meta = node->metaObject();
        const int info = meta->indexOfClassInfo("optionalInputs");
        if (info >= 0)
            for (const QString& name :
                 QString::fromLatin1(meta->classInfo(info).value()).split(','))
                optional << name.trimmed();
        QStringList inputs;
        for (const NodeBlock& block : node->configuration())
            for (const QString& input : block.inputs)
                if (input.endsWith("(Matrix)") && !optional.contains(slotName(input)) &&
                    !inputs.contains(input))
                    inputs << input;
        required.insert(id, inputs);
    }
    // Which nodes can run: grown to a fixed point from the nodes that need nothing.
    QSet<QString> runs;
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& id : ids) {
            Node* node = nodes.value(id);
            if (!node || runs.contains(id) || node->isDisabled())
                continue;
            bool ready = true;
            for (const QString& slot : required.value(id)) {
                bool fed = false;
                for (const GraphEdgeRef& edge : edges)
                    fed =
                        fed || (edge.sink == id && edge.slot == slot && runs.contains(edge.source));
                ready = ready && fed;
            }
            if (ready) {
                runs.insert(id);
                grew = true;
            }
        }
    }
    // Which of the others only wait for a disabled node (the user's choice, not a fault).
    QSet<QString> blockedByDisabled;
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& id : ids) {
            Node* node = nodes.value(id);
            if (!node || runs.contains(id) || node->isDisabled() || blockedByDisabled.contains(id))
                continue;
            bool onlyDisabled = true;
            for (const QString& slot : required.value(id)) {
                bool fed = false, blocked = false;
                for (const GraphEdgeRef& edge : edges) {
                    if (edge.sink != id || edge.slot != slot)
                        continue;
                    if (runs.contains(edge.source))
                        fed = true;
                    Node* source = nodes.value(edge.source);
                    if ((source && source->isDisabled()) || blockedByDisabled.contains(edge.source))
                        blocked = true;
                }
                onlyDisabled = onlyDisabled && (fed || blocked);
            }
            if (onlyDisabled) {
                blockedByDisabled.insert(id);
                grew = true;
            }
        }
    }
    QVector<GraphIssue> issues;
    for (const QString& id : ids) {
        Node* node = nodes.value(id);
        if (!node || runs.contains(id) || node->isDisabled())
            continue;
        const QString who =
            "node '" + id + "' (" + QString::fromLatin1(node->metaObject()->className()) + ")";
        if (blockedByDisabled.contains(id)) {
            issues.append(GraphIssue{
                GraphIssue::Warning, id, {}, who + " will not run: a node it needs is disabled"});
            continue;
        }
        QStringList reasons;
        for (const QString& slot : required.value(id)) {
            QStringList sources;
            for (const GraphEdgeRef& edge : edges)
                if (edge.sink == id && edge.slot == slot)
                    sources << "'" + edge.source + "'";
            if (sources.isEmpty())
                reasons << "its input " + slot + " is not connected";
            else if (![&] {
                         for (const GraphEdgeRef& edge : edges)
                             if (edge.sink == id && edge.slot == slot && runs.contains(edge.source))
                                 return true;
                         return false;
                     }())
                reasons << "its input " + slot + " is fed only by " + sources.join(", ") +
                               ", which can never run";
        }
        issues.append(
            GraphIssue{GraphIssue::Error, id, {}, who + " can never run: " + reasons.join("; ")});
    }
    return issues;
}

QStringList nodeFindings(Node* node, const char* signature) {
    QStringList findings;
    if (node->metaObject()->indexOfMethod(signature) < 0)
        return findings;
    const QByteArray name = QByteArray(signature).chopped(2);
    QMetaObject::invokeMethod(node, name.constData(), Qt::DirectConnection,
                              Q_RETURN_ARG(QStringList, findings));
    return findings;
}

}  // namespace libsgraph
