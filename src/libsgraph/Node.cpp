#include "libsgraph/Node.h"

#include <QMetaMethod>

#include "libsgraph/Catchers.h"
#include "core/Exceptions.h"

namespace libsgraph {

Edge::Edge(Node* source, const QString& signal, Node* sink, const QString& slot, QObject* parent)
    : QObject(parent), source(source), signal(signal), sink(sink), slot(slot) {}

Node::Node(QObject* parent)
    : QObject(parent),
      matrixCatcher(new MatrixCatcher(this)),
      modelCatcher(new MathModel2DCatcher(this)) {
    registerDatasetMetaTypes();
}

Node::~Node() = default;

QString Node::connectionText(const QMetaMethod& method) {
    const QString prefix =
        method.methodType() == QMetaMethod::Signal ? QStringLiteral("2") : QStringLiteral("1");
    return prefix + QString::fromLatin1(QMetaObject::normalizedSignature(method.methodSignature()));
}

bool Node::isConnected(QString port) {
    const QString text = QString::fromLatin1(QMetaObject::normalizedSignature(port.toLatin1()));
    for (Edge* edge : qAsConst(edges)) {
        if (edge->sink == this && edge->slot == text)
            return true;
        if (edge->source == this && edge->signal == text)
            return true;
    }
    return false;
}

bool Node::canConnect(Edge* edge) {
    if (!edge)
        return false;
    if (edge->source == edge->sink)
        return false;
    if (edge->sink != this)
        return true;
    bool known = false;
    for (const NodeBlock& block : configuration())
        if (block.inputs.contains(edge->slot))
            known = true;
    if (!known)
        return false;
    return !isConnected(edge->slot);
}

void Node::connected(Edge* edge) {
    if (!edge)
        return;
    if (!edges.contains(edge))
        edges.append(edge);
    if (edge->sink == this) {
        matrixCatcher->attach(edge);
        modelCatcher->attach(edge);
    }
}

void Node::disconnected(Edge* edge) {
    if (!edge)
        return;
    edges.removeOne(edge);
    if (edge->sink == this) {
        matrixCatcher->detach(edge);
        modelCatcher->detach(edge);
    }
}

QVector<NodeBlock> Node::configuration() {
    NodeBlock block;
    const QMetaObject* meta = metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QByteArray name = method.name();
        if (method.methodType() == QMetaMethod::Slot && name.startsWith("input"))
            block.inputs.append(connectionText(method));
        else if (method.methodType() == QMetaMethod::Signal && name.startsWith("output"))
            block.outputs.append(connectionText(method));
    }
    return {block};
}

QVector<DeclaredParameter> Node::declaredParameters() {
    QVector<DeclaredParameter> result;
    for (const NodeBlock& block : configuration())
        for (const QVariantMap& parameter : block.parameters)
            if (!parameter.value("name").toString().isEmpty())
                result.append(DeclaredParameter{parameter, {}, {}, false});
    return result;
}

double Node::progress() {
    return progressValue;
}

void Node::setDependencyInjector(DIContainer* container) {
    dependencyInjector = container;
    emit dependencyInjectorChanged(container);
}

void Node::disable(bool dis) {
    disabled = dis;
}
void Node::disable() {
    disabled = true;
}
void Node::enable(bool en) {
    disabled = !en;
}
void Node::enable() {
    disabled = false;
}
void Node::setEmitValueChanges(bool value) {
    emitValueChanges = value;
}

bool Node::process() {
    return false;
}

void Node::valueChanged(QString, QVariant) {}

void Node::reportValueChange(const QString& key, const QVariant& oldData, const QVariant& newData) {
    if (oldData.isValid() && emitValueChanges)
        emit valuesChanged(key, oldData, newData);
}

void Node::computationStarted() {
    if (!catchersBound) {
        matrixCatcher->bindOutputs(this);
        modelCatcher->bindOutputs(this);
        catchersBound = true;
    }
    progressValue = 0.0;
    emit progressChanged(0.0);
    running = true;
}

void Node::setComputationProgress(double p) {
    if (p == 1.0)
        running = false;
    // Small steps are not reported, but the end always is: a run of many steps comes within
    // the step of 1.0 before it, and the host times the node by its end.
    if (p == progressValue || (p != 1.0 && qAbs(p - progressValue) < 0.0001))
        return;
    progressValue = p;
    emit progressChanged(p);
}

void Node::stopComputation() {
    running = false;
}

bool Node::processEvents(bool nothrow) {
    if (running && !disabled)
        return true;
    if (nothrow)
        return false;
    throw ComputationAborted();
}

bool Node::processEvents() {
    return processEvents(false);
}

}  // namespace libsgraph
