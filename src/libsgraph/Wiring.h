#pragma once

#include <QString>

namespace libsgraph {

class Edge;
class Node;

// The one way edges are made, for every host and for tests: the connection texts are
// normalised, the ports looked up on the nodes' meta-objects, the sink asked with
// canConnect, the Qt connection made, connected() called on the sink and then the
// source, and, beside a Matrix edge, the header guess connected from the source's
// guessedOutputHeader to the sink's companion slot (see headerSlotFor).
struct Wiring {
    enum class Failure {
        None,
        SignalText,   // the signal text does not start with "2"
        SlotText,     // the slot text does not start with "1"
        NoSignal,     // the source has no such signal
        NoSlot,       // the sink has no such slot
        Refused,      // the sink's canConnect refused the edge
        TypesDiffer,  // Qt refused the connection (argument types)
    };
    Failure failure = Failure::None;
    QString signalText;    // normalised "2output(Matrix)"
    QString slotText;      // normalised "1input(Matrix)"
    Edge* edge = nullptr;  // the new edge (owned by the caller) when failure is None
};

Wiring connectPorts(Node* source, const QString& signal, Node* sink, const QString& slot);

// Undoes connectPorts: the Qt connection goes, disconnected() is called on the sink and
// then the source, and the edge (with its header relay) is deleted.
void disconnectPorts(Edge* edge);

// Header companion slot of an input slot: input -> guessedInputHeader,
// inputX -> guessedInputXHeader, inputLeft -> guessedInputFirstHeader.
QString headerSlotFor(const QString& inputSlotName);

}  // namespace libsgraph
