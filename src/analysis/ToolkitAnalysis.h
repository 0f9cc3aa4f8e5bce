#pragma once

#include "libsgraph/Toolkit.h"

// The analysis package: wavelength scales, peak tables, element identification and the
// other analyses beyond the basic processing nodes. Same interface and IID as
// ToolkitBasic; its registerNodes() adds to the registry without emptying it, so the
// host registers it after ToolkitBasic (packages are registered in order of id()).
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
