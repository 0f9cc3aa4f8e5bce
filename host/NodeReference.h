#pragma once

#include <QJsonObject>
#include <QString>

#include "libsgraph/Registry.h"

namespace host {

// A node type as `sgraph describe CLASS` prints it: registration texts, the blocks of a
// fresh node's configuration, and every parameter ("parameters": key, kind, the choice
// settings it is used with, descriptor) and port ("inputs", "outputs") any setting of the
// node's choices shows.
QJsonObject describeNode(const libsgraph::FactoryInfo& info);

// The reference of every registered node type for users, in registration order: ports,
// and each parameter with its kind, default, limits, the choice settings it is used
// with and its meaning. docs/nodes.md is this text.
QString nodeReferenceMarkdown();

// "source", "per-spectrum" or "whole-dataset".
QString shardingName(libsgraph::Sharding sharding);

}  // namespace host
