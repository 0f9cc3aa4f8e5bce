#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <atomic>

#include "data/MathModel2D.h"
#include "data/Matrix.h"
#include "data/Ranges.h"

class QWidget;
class DIContainer;

namespace libsgraph {

class Node;
class MatrixCatcher;
class MathModel2DCatcher;

// A connection from an output signal of `source` to an input slot of `sink`.
// Texts are Qt connection texts: "2output(Matrix)" and "1input(Matrix)".
class Edge : public QObject {
    Q_OBJECT
public:
    Edge(Node* source, const QString& signal, Node* sink, const QString& slot,
         QObject* parent = nullptr);

    Node* source = nullptr;
    QString signal;
    Node* sink = nullptr;
    QString slot;
};

// One group of ports and parameters of a node's description.
struct NodeBlock {
    QVector<QString> inputs;   // "1input(Matrix)", ...
    QVariantMap inputInfo;     // slot name -> port description
    QVector<QString> outputs;  // "2output(Matrix)", ...
    QVariantMap outputInfo;    // signal name -> port description
    QVector<QVariantMap> parameters;
};

// A parameter as the node declares it, shown or not: its descriptor and, when its
// listing follows another parameter, that parameter and the values under which it is
// listed (or, with `shownUnless`, not listed).
struct DeclaredParameter {
    QVariantMap descriptor;
    QString shownBy;
    QStringList shownFor;
    bool shownUnless = false;
};

// Base of every processing node. Input ports are public slots named "input...",
// output ports are signals named "output..."; the host wires them with Qt
// connections and reports each wiring through connected()/disconnected().
class Node : public QObject {
    Q_OBJECT
public:
    explicit Node(QObject* parent = nullptr);
    ~Node() override;

    virtual bool isConnected(QString port);
    virtual bool canConnect(libsgraph::Edge* edge);
    virtual void connected(libsgraph::Edge* edge);
    virtual void disconnected(libsgraph::Edge* edge);
    virtual QVector<NodeBlock> configuration();
    // Every named parameter the node can list, with the rule that lists it; by default
    // the named parameters listed now.
    virtual QVector<DeclaredParameter> declaredParameters();
    virtual double progress();

    void setDependencyInjector(DIContainer* container);
    DIContainer* getDependencyInjector() const { return dependencyInjector; }
    const QVector<Edge*>& getEdges() const { return edges; }
    MatrixCatcher* getMatrixCatcher() const { return matrixCatcher; }
    MathModel2DCatcher* getModelCatcher() const { return modelCatcher; }
    bool isRunning() const { return running.load(); }
    bool isDisabled() const { return disabled.load(); }
    // Free text kept for the host (for example a node's label in a graph file).
    QString hostText;

    // Qt connection text of a method: "1" + slot signature or "2" + signal signature.
    static QString connectionText(const QMetaMethod& method);

signals:
    void configurationChanged();
    void valuesChanged(QString key, QVariant oldData, QVariant newData);
    void error(QString);
    void warning(QString);
    void info(QString);
    void progressChanged(double);
    void show(QWidget*);
    void notStarter();
    void refreshRequest(libsgraph::Node*);
    void dependencyInjectorChanged(DIContainer* dependencyInjector);

public slots:
    void disable(bool dis);
    void disable();
    void enable(bool en);
    void enable();
    void setEmitValueChanges(bool value);
    virtual bool process();
    virtual void valueChanged(QString key, QVariant value);
    virtual void computationStarted();
    virtual void setComputationProgress(double p);
    virtual void stopComputation();
    virtual bool processEvents(bool nothrow);
    bool processEvents();

protected:
    // Emits valuesChanged when the change is reportable (see valueChanged protocol).
    void reportValueChange(const QString& key, const QVariant& oldData, const QVariant& newData);

    QVector<Edge*> edges;
    std::atomic<bool> running{false};
    std::atomic<bool> disabled{false};
    double progressValue = 1.0;
    DIContainer* dependencyInjector = nullptr;
    bool catchersBound = false;
    bool emitValueChanges = true;
    MatrixCatcher* matrixCatcher = nullptr;
    MathModel2DCatcher* modelCatcher = nullptr;
};

}  // namespace libsgraph

Q_DECLARE_METATYPE(libsgraph::NodeBlock)
