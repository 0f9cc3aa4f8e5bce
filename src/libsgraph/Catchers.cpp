#include "libsgraph/Catchers.h"

#include <QMetaMethod>

#include "libsgraph/Node.h"

namespace libsgraph {

PortValueCatcher::PortValueCatcher(const QString& typeText, QObject* parent)
    : QObject(parent), typeText(typeText) {}

void PortValueCatcher::bindOutputs(Node* node) {
    const QMetaObject* meta = node->metaObject();
    const int slotIndex = metaObject()->indexOfSlot(catchSlotSignature());
    const QMetaMethod catchSlot = metaObject()->method(slotIndex);
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        if (!QString::fromLatin1(method.methodSignature()).contains(typeText))
            continue;
        QObject::connect(node, method, this, catchSlot);
    }
}

void PortValueCatcher::storeFromSender(const QVariant& value) {
    QObject* source = sender();
    const int index = senderSignalIndex();
    if (!source || index < 0)
        return;
    const QMetaMethod signal = source->metaObject()->method(index);
    values.insert(QStringLiteral("2") + QString::fromLatin1(signal.methodSignature()), value);
}

void PortValueCatcher::attach(Edge* edge) {
    if (!edge || !edge->source || !edge->signal.contains(typeText))
        return;
    detach(edge);
    QObject* privateCatcher = makePrivateCatcher(edge);
    if (!privateCatcher)
        return;
    privateCatchers.insert(edge, privateCatcher);
    PortValueCatcher* sourceCatcher = catcherOf(edge->source);
    const QVariant known = sourceCatcher ? sourceCatcher->valueAt(edge->signal) : QVariant();
    values.insert(edge->slot, known.isValid() ? known : emptyValue());
}

void PortValueCatcher::detach(Edge* edge) {
    auto it = privateCatchers.find(edge);
    if (it == privateCatchers.end())
        return;
    if (QObject* privateCatcher = it.value()) {
        if (edge->source)
            QObject::disconnect(edge->source, nullptr, privateCatcher, nullptr);
        delete privateCatcher;
    }
    privateCatchers.erase(it);
    values.insert(edge->slot, emptyValue());
}

namespace {
// Connects edge->signal of the source to the private catcher's slot.
bool connectEdge(Edge* edge, QObject* receiver, const char* slotSignature) {
    const QByteArray signal = QMetaObject::normalizedSignature(edge->signal.mid(1).toLatin1());
    const int signalIndex = edge->source->metaObject()->indexOfSignal(signal);
    const int slotIndex = receiver->metaObject()->indexOfSlot(slotSignature);
    if (signalIndex < 0 || slotIndex < 0)
        return false;
    return bool(QObject::connect(edge->source, edge->source->metaObject()->method(signalIndex),
                                 receiver, receiver->metaObject()->method(slotIndex)));
}
}  // namespace

// A private catcher for `edge` whose caught values are stored under the edge's slot.
// Its catch slot has the same signature as this catcher's.
template <class PrivateCatcher>
QObject* PortValueCatcher::makePrivate(Edge* edge) {
    auto* privateCatcher = new PrivateCatcher(edge->slot, this);
    if (!connectEdge(edge, privateCatcher, catchSlotSignature())) {
        delete privateCatcher;
        return nullptr;
    }
    connect(privateCatcher, &PrivateCatcher::triggered, this, [this, privateCatcher]() {
        store(privateCatcher->slot, QVariant::fromValue(privateCatcher->value));
    });
    return privateCatcher;
}

PortValueCatcher* MatrixCatcher::catcherOf(Node* node) const {
    return node->getMatrixCatcher();
}

QObject* MatrixCatcher::makePrivateCatcher(Edge* edge) {
    return makePrivate<MatrixPrivateCatcher>(edge);
}

PortValueCatcher* MathModel2DCatcher::catcherOf(Node* node) const {
    return node->getModelCatcher();
}

QObject* MathModel2DCatcher::makePrivateCatcher(Edge* edge) {
    return makePrivate<MathModel2DPrivateCatcher>(edge);
}

}  // namespace libsgraph
