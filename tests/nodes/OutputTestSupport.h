#pragma once

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <gtest/gtest.h>

#include "common/CommonNode.h"
#include "common/WorkTracker.h"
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
    QSignalSpy errors(&node, &libsgraph::Node::error);
    QSignalSpy infos(&node, &libsgraph::Node::info);
    QSignalSpy progress(&node, &libsgraph::Node::progressChanged);
    node.computationStarted();
    node.input(dataset);
    EXPECT_TRUE(testsupport::waitUntil([] { return WorkTracker::instance().pending() == 0; }));
    QCoreApplication::processEvents();
    SinkRun run;
    for (const QList<QVariant>& arguments : errors)
        run.errors.append(arguments[0].toString());
    for (const QList<QVariant>& arguments : infos)
        run.infos.append(arguments[0].toString());
    for (const QList<QVariant>& arguments : progress)
        run.progress.append(arguments[0].toDouble());
    return run;
}
