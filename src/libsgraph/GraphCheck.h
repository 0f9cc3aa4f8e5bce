#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

class DatasetManager;

namespace libsgraph {

class Node;

// One finding about a graph file. `text` names node, key, value and what is allowed,
// but not the graph file: the caller puts that in front.
struct GraphIssue {
    enum Severity { Error, Warning };
    Severity severity = Error;
    QString nodeId;  // empty for findings about the whole graph
    QString key;     // the parameter concerned, if any
    QString text;
};

struct ConfigContext {
    // Folder that relative values of file parameters are resolved against.
    QString fileBase;
    // Resolves dataset parameters; without one they are only type-checked.
    const DatasetManager* datasets = nullptr;
    // Project folder named in messages about datasets that do not resolve.
    QString projectFolder;
};

// What a parameter descriptor describes, told by its entries.
enum class ParameterKind {
    Label,
    GroupTitle,
    Button,
    Dataset,
    File,
    Hidden,
    Choice,
    Real,
    Integer,
    Text
};
ParameterKind parameterKind(const QVariantMap& descriptor);
const char* parameterKindName(ParameterKind kind);
// The options of a choice descriptor ("enum" split at ";").
QStringList choiceOptions(const QVariantMap& descriptor);

// Every parameter a node class can show, read from the declarations of one node of the
// class (Node::declaredParameters). `usedWith` lists the choice settings under which the
// parameter is shown ("op = Alder"); empty when it is always shown (or only its inputs
// decide).
struct ParameterUse {
    QString key;
    QVariantMap descriptor;  // as first seen
    QStringList titles;      // every title it was shown with
    QStringList usedWith;
    // Its meaning (the descriptors' "description"); where the meaning depends on a choice,
    // one "With op = X: ..." part per setting.
    QString meaning;
};
QVector<ParameterUse> exploreParameters(const QString& className);

// Applies a node's "config" object through valueChanged(). Each value is checked first
// against the descriptor the node lists for its key at that moment (the list is read
// again after every applied value, since it can depend on earlier ones): kind of JSON
// value, choice options, number limits, dataset names. A value that fails is not
// applied. Keys are applied in the order the node lists them, then the rest by name.
// A key the node never lists is an error; a key the node lists only under other choice
// settings is applied with a warning.
QVector<GraphIssue> applyConfig(Node* node, const QString& nodeId, const QJsonObject& config,
                                const ConfigContext& context);

// applyConfig() for every node of a graph file's "nodes" array that has a created node
// under its "id" in `nodes`; a "config" that is not an object is an error.
QVector<GraphIssue> configureGraph(const QJsonObject& graph, const QHash<QString, Node*>& nodes,
                                   const ConfigContext& context);

// The node ids of one cycle of `edges` (source id, sink id), starting and ending with the
// same id; empty when the graph has none.
QStringList findCycle(const QStringList& ids, const QVector<QPair<QString, QString>>& edges);

struct GraphEdgeRef {
    QString source, signal, sink, slot;  // ids and connection texts
};
// Enabled nodes that can never run: an input a node needs is not connected, or is fed
// only by nodes that can never run (Error); nodes that will not run because a node
// upstream is disabled (Warning). A node needs every dataset (Matrix) input its
// configuration lists, except those named in its class info "optionalInputs" (slot names,
// comma-separated: Q_CLASSINFO("optionalInputs", "inputPeaks")); other inputs (ranges,
// models) are taken as optional.
QVector<GraphIssue> nodesThatCannotRun(const QStringList& ids, const QHash<QString, Node*>& nodes,
                                       const QVector<GraphEdgeRef>& edges);

// What a node finds wrong with its configured values, through an invokable of the given
// signature: "parameterErrors()" (the graph is refused, for example an output name that
// names a folder) or "parameterWarnings()" (shown before the run, for example an export
// whose separators are equal). Empty when the node has no such method.
QStringList nodeFindings(Node* node, const char* signature);

// A value as it is written in JSON, for messages.
QString jsonText(const QJsonValue& value);

// The message for a key of `object` that is not one of `keys`: the key, the value given,
// the keys `owner` has, and the one that differs only in case.
QString unknownKeyText(const QString& key, const QJsonValue& given, const QStringList& keys,
                       const QString& owner);

}  // namespace libsgraph
