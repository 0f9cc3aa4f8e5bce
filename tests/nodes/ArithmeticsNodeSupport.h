#pragma once

// The shared node harness (tests/support/NodeHarness.h) in the shape the arithmetic node
// tests use: datasets given row by row, one run's datasets and messages, rows compared
// with NaN where a result is undefined.

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

#include "support/NodeHarness.h"
#include "support/TestSupport.h"

namespace arithmetics {

using Host = testsupport::NodeHost;

// Spectra given row by row.
inline Matrix rowsDataset(Host& host, const QString& name, const std::vector<float>& calibration,
                          const std::vector<std::vector<float>>& rows) {
    return host.dataset(name, calibration, int(rows.size()),
                        [&rows](int r, int c) { return rows[r][c]; });
}

// What one run of a node reported: its "output" datasets and its messages.
struct NodeRun {
    QList<Matrix> outputs;
    QStringList errors;
    QStringList infos;
    QStringList warnings;
};

// Starts the node's computation (unless `start` is false), lets `feed` deliver its
// inputs and waits until its work is done.
inline NodeRun run(libsgraph::Node& node, const std::function<void()>& feed, bool start = true) {
    const testsupport::NodeRun result = testsupport::runNode(node, feed, start);
    return {result.matrices("output"), result.errors, result.infos, result.warnings};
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

// Parameter names of every block in order; labels as "[title]".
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
