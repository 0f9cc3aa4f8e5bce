// libFuzzer target: graph files as sgraph run loads them (parse, create the nodes, check
// and apply every value, resolve connections, refuse cycles, wire and guess headers),
// against a small project holding the datasets the example graphs name. Nothing runs.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Graph.h"
#include "Services.h"
#include "data/DataFile.h"
#include "toolkit/ToolkitBasic.h"

namespace {

struct Environment {
    QTemporaryDir dir;
    std::unique_ptr<host::ServiceSet> services;
    QString graphFile;
};

Environment* environment = nullptr;

void makeDataset(const QString& path, int rows, int width) {
    Matrix m = DataFile::open(path, DataFile::Update);
    m->setWavelengths(width);
    m->setSamples(rows);
    float* axis = m->calibration();
    for (int c = 0; c < width; ++c)
        axis[c] = 250.0f + 0.5f * float(c);
    for (int r = 0; r < rows; ++r)
        m->cell(r, "name") = QString("spectrum %1").arg(r);
    m->metadata()["sample"] = "steel";
    m->flush(true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit its teardown would run after the libraries' own exit
    // handlers and crash cleaning up the GL contexts of chart windows shown off screen.
    new QApplication(*argc, *argv);
    environment = new Environment;
    const QString project = environment->dir.path();
    qputenv("HOME", project.toUtf8());
    qputenv("XDG_CONFIG_HOME", (project + "/config").toUtf8());
    QDir().mkpath(project + "/raw");
    for (const char* name : {"raw/steel_uv.qvi", "raw/basalt_uv.qvi", "raw/steel.qvi", "a.qvi"})
        makeDataset(project + "/" + name, 3, 16);
    makeDataset(project + "/raw/empty.qvi", 0, 16);
    static ToolkitBasic toolkit;
    toolkit.registerNodes();
    environment->services = std::make_unique<host::ServiceSet>(project, project + "/cache");
    environment->graphFile = project + "/graph.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), int(size));
    try {
        host::Graph graph(environment->graphFile, content, &environment->services->container);
        (void)graph.warnings();
    } catch (const host::GraphError&) {
    }
    return 0;
}
