#pragma once

#include "libsgraph/Toolkit.h"

// The plug-in object of this package: registers its node types in the registry.
class ToolkitBasic : public Toolkit {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "quorlin.toolkit" FILE "ToolkitBasic.json")
public:
    explicit ToolkitBasic(QObject* parent = nullptr);

    QString versionString() override;
    int version() override;
    void registerNodes() override;
    int id() override;
    QString name() override;
    bool isAvailable() override;
    void setAvailable(bool value) override;

private:
    bool available = false;
};
