#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "data/MathModel2D.h"
#include "data/Matrix.h"

namespace libsgraph {

class Edge;
class Node;

// Keeps the last value seen on each port of one type, by connection text: a node's
// own outputs ("2output(Matrix)") and its connected inputs ("1input(Matrix)").
// Values are stored as QVariant so that both typed catchers share the bookkeeping.
class PortValueCatcher : public QObject {
    Q_OBJECT
public:
    PortValueCatcher(const QString& typeText, QObject* parent);

    // Connects every signal of `node` carrying this type to the catcher.
    void bindOutputs(Node* node);
    // Starts catching the values arriving over `edge` (called on the sink's side).
    void attach(Edge* edge);
    void detach(Edge* edge);
    QVariant valueAt(const QString& connectionText) const { return values.value(connectionText); }
    QStringList connectionTexts() const { return values.keys(); }

protected:
    virtual const char* catchSlotSignature() const = 0;
    virtual QVariant emptyValue() const = 0;
    virtual PortValueCatcher* catcherOf(Node* node) const = 0;
    virtual QObject* makePrivateCatcher(Edge* edge) = 0;
    void storeFromSender(const QVariant& value);
    void store(const QString& text, const QVariant& value) { values.insert(text, value); }
    template <class PrivateCatcher>
    QObject* makePrivate(Edge* edge);

private:
    QString typeText;  // "(Matrix)"
    QMap<QString, QVariant> values;
    // One private catcher per attached edge. Keyed by edge (not by signal text), so
    // two edges carrying equally named signals from different nodes stay apart.
    QHash<Edge*, QPointer<QObject>> privateCatchers;
};

// Catches values of one edge and announces each with triggered().
class MatrixPrivateCatcher : public QObject {
    Q_OBJECT
public:
    MatrixPrivateCatcher(const QString& slot, QObject* parent) : QObject(parent), slot(slot) {}
    QString slot;
    Matrix value;
public slots:
    void catchMatrix(Matrix matrix) {
        value = matrix;
        emit triggered();
    }
signals:
    void triggered();
};

class MathModel2DPrivateCatcher : public QObject {
    Q_OBJECT
public:
    MathModel2DPrivateCatcher(const QString& slot, QObject* parent) : QObject(parent), slot(slot) {}
    QString slot;
    MathModel2D value;
public slots:
    void catchMathModel2D(MathModel2D model) {
        value = model;
        emit triggered();
    }
signals:
    void triggered();
};

class MatrixCatcher : public PortValueCatcher {
    Q_OBJECT
public:
    explicit MatrixCatcher(QObject* parent) : PortValueCatcher("(Matrix)", parent) {}
    Matrix value(const QString& connectionText) const {
        return valueAt(connectionText).value<Matrix>();
    }
public slots:
    void catchMatrix(Matrix matrix) { storeFromSender(QVariant::fromValue(matrix)); }

protected:
    const char* catchSlotSignature() const override { return "catchMatrix(Matrix)"; }
    QVariant emptyValue() const override { return QVariant::fromValue(Matrix()); }
    PortValueCatcher* catcherOf(Node* node) const override;
    QObject* makePrivateCatcher(Edge* edge) override;
};

class MathModel2DCatcher : public PortValueCatcher {
    Q_OBJECT
public:
    explicit MathModel2DCatcher(QObject* parent) : PortValueCatcher("(MathModel2D)", parent) {}
    MathModel2D value(const QString& connectionText) const {
        return valueAt(connectionText).value<MathModel2D>();
    }
public slots:
    void catchMathModel2D(MathModel2D model) { storeFromSender(QVariant::fromValue(model)); }

protected:
    const char* catchSlotSignature() const override { return "catchMathModel2D(MathModel2D)"; }
    QVariant emptyValue() const override { return QVariant::fromValue(MathModel2D()); }
    PortValueCatcher* catcherOf(Node* node) const override;
    QObject* makePrivateCatcher(Edge* edge) override;
};

}  // namespace libsgraph
