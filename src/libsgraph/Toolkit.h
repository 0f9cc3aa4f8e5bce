#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include "libsgraph/Registry.h"

// The interface of a node package loaded by the host as a Qt plug-in with the IID
// "quorlin.toolkit": registerNodes() fills the registry, factories() copies it.
class Toolkit : public QObject {
    Q_OBJECT
public:
    explicit Toolkit(QObject* parent = nullptr) : QObject(parent) {}

    virtual QString versionString() = 0;
    virtual int version() = 0;
    virtual void registerNodes() = 0;
    virtual int id() = 0;
    virtual QString name() = 0;
    virtual bool isAvailable() = 0;
    virtual void setAvailable(bool value) = 0;
    virtual QVector<libsgraph::FactoryInfo> factories();

signals:
    void availableChanged(bool available);
};

#define Toolkit_iid "quorlin.toolkit"
