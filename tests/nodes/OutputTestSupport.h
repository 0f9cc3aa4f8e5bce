#pragma once

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <gtest/gtest.h>

#include "common/CommonNode.h"
#include "common/WorkTracker.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

// What a sink node reported for one run.
struct SinkRun {
    QStringList errors;
    QStringList infos;
    QList<double> progress;
};

// Starts the node, hands it `dataset` through its input slot and waits until its work
// item has finished and its queued signals have arrived.
template <class NodeClass>
SinkRun runSink(NodeClass& node, const Matrix& dataset) {
    const testsupport::NodeRun run = testsupport::runNode(node, [&] { node.input(dataset); });
    return {run.errors, run.infos, run.progress};
}
