#pragma once

#include "libsgraph/Toolkit.h"

// The second plug-in of this package: analysis nodes beyond the specification's set.
// Its registration adds to the registry and never empties it, so it may load before or
// after ToolkitBasic.
class ToolkitAnalysis : public Toolkit {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "quorlin.toolkit" FILE "ToolkitAnalysis.json")
public:
    explicit ToolkitAnalysis(QObject* parent = nullptr);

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
