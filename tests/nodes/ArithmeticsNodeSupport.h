#pragma once

// A cache in a temporary folder behind a container, as the host gives it, and one run
// of a node to its outputs and messages.

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

#include "common/WorkTracker.h"
#include "core/DIContainer.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "libsgraph/Node.h"
#include "support/TestSupport.h"

namespace arithmetics {

struct Host {
    QTemporaryDir dir;
    MatrixCache cache;
    DIContainer container;
    Host() {
        cache.setDirectory(dir.path() + "/cache");
        container.registerService(&cache);
    }
    int cachedDatasets() const {
        return QDir(dir.path() + "/cache").entryList({"*.qvi"}, QDir::Files).size();
    }
    // `rows` spectra over `calibration`, `value(r, c)` in every cell.
    Matrix dataset(const QString& name, const std::vector<float>& calibration, int rows,
                   const std::function<float(int, int)>& value) {
        return testsupport::makeDataset(dir.path() + "/" + name, calibration, rows, value);
    }
    // Spectra given row by row.
    Matrix dataset(const QString& name, const std::vector<float>& calibration,
                   const std::vector<std::vector<float>>& rows) {
        return dataset(name, calibration, int(rows.size()),
                       [&rows](int r, int c) { return rows[r][c]; });
    }
};

// What one run of a node reported.
struct NodeRun {
    QList<Matrix> outputs;
    QStringList errors;
    QStringList infos;
    QStringList warnings;
};

// Starts the node's computation, lets `feed` deliver its inputs and waits until its
// work is done.
template <class NodeClass>
NodeRun run(NodeClass& node, const std::function<void()>& feed, bool start = true) {
    QSignalSpy outputs(&node, &NodeClass::output);
    QSignalSpy errors(&node, &libsgraph::Node::error);
    QSignalSpy infos(&node, &libsgraph::Node::info);
    QSignalSpy warnings(&node, &libsgraph::Node::warning);
    if (start)
        node.computationStarted();
    feed();
    EXPECT_TRUE(testsupport::waitUntil([] { return WorkTracker::instance().pending() == 0; }));
    QCoreApplication::processEvents();
    NodeRun result;
    for (const QList<QVariant>& arguments : outputs)
        result.outputs.append(arguments[0].value<Matrix>());
    for (const QList<QVariant>& arguments : errors)
        result.errors.append(arguments[0].toString());
    for (const QList<QVariant>& arguments : infos)
        result.infos.append(arguments[0].toString());
    for (const QList<QVariant>& arguments : warnings)
        result.warnings.append(arguments[0].toString());
    return result;
}

inline std::vector<float> row(const Matrix& m, quint64 r) {
    return testsupport::readRow(m, r);
}

inline std::vector<float> calibration(const Matrix& m) {
    const float* axis = m->calibration();
    return std::vector<float>(axis, axis + m->wavelengths());
}

// Rows equal within a relative tolerance (NaN expects NaN), naming the first difference.
inline ::testing::AssertionResult rowNear(const std::vector<float>& actual,
                                          const std::vector<float>& expected,
                                          double tolerance = 1e-6) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " samples instead of " << expected.size();
    for (std::size_t k = 0; k < actual.size(); ++k) {
        const double a = actual[k], e = expected[k];
        const bool same = std::isnan(e)
                              ? std::isnan(a)
                              : std::fabs(a - e) <= tolerance * std::max(1.0, std::fabs(e));
        if (!same)
            return ::testing::AssertionFailure()
                   << "sample " << k << ": " << a << " instead of " << e;
    }
    return ::testing::AssertionSuccess();
}

inline QStringList parameterNames(const QVector<libsgraph::NodeBlock>& blocks) {
    QStringList names;
    for (const libsgraph::NodeBlock& block : blocks)
        for (const QVariantMap& p : block.parameters)
            names << (p.value("name").toString().isEmpty() ? "[" + p.value("title").toString() + "]"
                                                           : p.value("name").toString());
    return names;
}

inline QVariantMap parameter(const QVector<libsgraph::NodeBlock>& blocks, const QString& name) {
    for (const libsgraph::NodeBlock& block : blocks)
        for (const QVariantMap& p : block.parameters)
            if (p.value("name") == name)
                return p;
    return {};
}

}  // namespace arithmetics
