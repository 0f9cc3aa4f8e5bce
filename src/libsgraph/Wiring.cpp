#include "libsgraph/Wiring.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>

#include "libsgraph/Node.h"

namespace libsgraph {

namespace {
QString normalized(const QString& signature) {
    return QString::fromLatin1(QMetaObject::normalizedSignature(signature.toLatin1()));
}

// Nested header passes deeper than any graph a user builds: only a cycle gets there.
constexpr int maxHeaderDepth = 256;

// Passes header guesses from a source to a sink's companion slot. Nodes that make a new
// header for every one they receive (a merge adds the other input's columns) would pass
// them round a cycle for ever, so the depth of nested passes is bounded.
class HeaderRelay : public QObject {
    Q_OBJECT
public:
    HeaderRelay(Node* sink, const QMetaMethod& slot, QObject* parent)
        : QObject(parent), sink(sink), slot(slot) {}

public slots:
    void relay(MatrixHeader header) {
        thread_local int depth = 0;
        if (!sink || depth >= maxHeaderDepth)
            return;
        ++depth;
        struct Leave {
            ~Leave() { --depth; }
        } leave;
        slot.invoke(sink, Qt::DirectConnection, Q_ARG(MatrixHeader, header));
    }

private:
    QPointer<Node> sink;
    QMetaMethod slot;
};
}  // namespace

QString headerSlotFor(const QString& slotName) {
    if (slotName == QLatin1String("inputLeft"))
        return "guessedInputFirstHeader(MatrixHeader)";
    if (slotName == QLatin1String("input"))
        return "guessedInputHeader(MatrixHeader)";
    QString rest = slotName.mid(5);
    if (!rest.isEmpty())
        rest[0] = rest[0].toUpper();
    return "guessedInput" + rest + "Header(MatrixHeader)";
}

Wiring connectPorts(Node* source, const QString& signal, Node* sink, const QString& slot) {
    Wiring result;
    if (!signal.startsWith('2')) {
        result.failure = Wiring::Failure::SignalText;
        return result;
    }
    if (!slot.startsWith('1')) {
        result.failure = Wiring::Failure::SlotText;
        return result;
    }
    result.signalText = "2" + normalized(signal.mid(1));
    result.slotText = "1" + normalized(slot.mid(1));
    const QMetaObject* sourceMeta = source->metaObject();
    const QMetaObject* sinkMeta = sink->metaObject();
    const int signalIndex = sourceMeta->indexOfSignal(result.signalText.mid(1).toLatin1());
    if (signalIndex < 0) {
        result.failure = Wiring::Failure::NoSignal;
        return result;
    }
    const int slotIndex = sinkMeta->indexOfSlot(result.slotText.mid(1).toLatin1());
    if (slotIndex < 0) {
        result.failure = Wiring::Failure::NoSlot;
        return result;
    }
    auto* edge = new Edge(source, result.signalText, sink, result.slotText);
    if (!sink->canConnect(edge)) {
        delete edge;
        result.failure = Wiring::Failure::Refused;
        return result;
    }
    const QMetaMethod signalMethod = sourceMeta->method(signalIndex);
    const QMetaMethod slotMethod = sinkMeta->method(slotIndex);
    if (!QObject::connect(source, signalMethod, sink, slotMethod)) {
        delete edge;
        result.failure = Wiring::Failure::TypesDiffer;
        return result;
    }
    sink->connected(edge);
    source->connected(edge);
    // Header guesses travel beside Matrix edges.
    if (result.signalText.contains("(Matrix)")) {
        const int guessSignal = sourceMeta->indexOfSignal("guessedOutputHeader(MatrixHeader)");
        const QString headerSlot = headerSlotFor(QString::fromLatin1(slotMethod.name()));
        const int guessSlot = sinkMeta->indexOfSlot(headerSlot.toLatin1());
        if (guessSignal >= 0 && guessSlot >= 0) {
            // The relay goes with the edge.
            auto* relay = new HeaderRelay(sink, sinkMeta->method(guessSlot), edge);
            QObject::connect(source, sourceMeta->method(guessSignal), relay,
                             relay->metaObject()->method(
                                 relay->metaObject()->indexOfSlot("relay(MatrixHeader)")));
        }
    }
    result.edge = edge;
    return result;
}

void disconnectPorts(Edge* edge) {
    if (!edge)
        return;
    Node* source = edge->source;
    Node* sink = edge->sink;
    if (source && sink) {
        const int signalIndex = source->metaObject()->indexOfSignal(edge->signal.mid(1).toLatin1());
        const int slotIndex = sink->metaObject()->indexOfSlot(edge->slot.mid(1).toLatin1());
        if (signalIndex >= 0 && slotIndex >= 0)
            QObject::disconnect(source, source->metaObject()->method(signalIndex), sink,
                                sink->metaObject()->method(slotIndex));
        sink->disconnected(edge);
        source->disconnected(edge);
    }
    delete edge;
}

}  // namespace libsgraph

#include "Wiring.moc"
