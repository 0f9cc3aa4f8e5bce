"""Building graph files in Python.

    graph = (Graph()
             .add("in", "InputMatrixNode", filename="raw/steel_uv.qvi")
             .add("background", "SubtractBackgroundNode", op="Moving minimum", window=40)
             .add("save", "OutputDatasetNode", data="results/steel_uv_background.qvi")
             .connect("in", "background")
             .connect("background", "save"))
    graph.run(project="examples/project")

Class names, parameter keys, choice values and ports are checked against the node
descriptions of the sgraph binary (`sgraph describe --all`) as they are added, so a
misspelt name fails at once with what is allowed; `sgraph run` checks the rest (limits,
kinds, dataset names, cycles) before anything runs.
"""
import difflib
import json
import os

from . import sgraph as _sgraph

_CATALOGUES = {}


class GraphError(ValueError):
    """A node, key, value or connection that the node descriptions do not allow."""


def catalogue(sgraph=None):
    """{class name: description} of the registered node types (cached per binary)."""
    binary = _sgraph.find_sgraph(sgraph)
    stamp = (binary, os.stat(binary).st_mtime_ns)
    if stamp not in _CATALOGUES:
        _CATALOGUES[stamp] = {d["class"]: d for d in _sgraph.describe(sgraph=binary)}
    return _CATALOGUES[stamp]


def _parameters(description):
    """{key: explored parameter} of a class: every key any choice setting shows."""
    if "parameters" in description:
        return {p["key"]: p for p in description["parameters"]}
    # Descriptions of older binaries list only a fresh node's parameters.
    found = {}
    for block in description.get("configuration", []):
        for descriptor in block.get("parameters", []):
            if descriptor.get("name"):
                found[descriptor["name"]] = {"key": descriptor["name"], "kind": "",
                                             "usedWith": [], "descriptor": descriptor}
    return found


def _ports(description, direction):
    if direction in description:
        return list(description[direction])
    ports = []
    for block in description.get("configuration", []):
        for port in block.get(direction, []):
            if port not in ports:
                ports.append(port)
    return ports


def _suggest(word, choices):
    close = difflib.get_close_matches(word, list(choices), n=1)
    return " (did you mean %r?)" % close[0] if close else ""


def _port_name(port):
    """"input" of "1input(Matrix)"."""
    return port[1:port.index("(")] if "(" in port else port


class Graph:
    """A graph of nodes and connections in the form of sgraph's graph files."""

    def __init__(self, sgraph=None):
        self.sgraph = sgraph
        self.nodes = []
        self.connections = []

    def _description(self, class_name):
        known = catalogue(self.sgraph)
        if class_name not in known:
            raise GraphError("unknown node class %r%s; sgraph nodes lists them"
                             % (class_name, _suggest(class_name, known)))
        return known[class_name]

    def _node(self, node_id):
        for node in self.nodes:
            if node["id"] == node_id:
                return node
        raise GraphError("no node %r in the graph (nodes: %s)"
                         % (node_id, ", ".join(n["id"] for n in self.nodes) or "none"))

    def _check_config(self, node_id, class_name, config):
        parameters = _parameters(self._description(class_name))
        for key, value in config.items():
            if key not in parameters:
                raise GraphError("node %r (%s): unknown key %r%s; its keys are %s"
                                 % (node_id, class_name, key, _suggest(key, parameters),
                                    ", ".join(sorted(parameters)) or "none"))
            parameter = parameters[key]
            options = parameter["descriptor"].get("enum")
            if parameter.get("kind") == "choice" and isinstance(options, str) and options:
                allowed = options.split(";")
                if not isinstance(value, str) or value not in allowed:
                    raise GraphError("node %r (%s): %r is not a choice of %r; it is one of %s"
                                     % (node_id, class_name, value, key, ", ".join(allowed)))

    def add(self, node_id, class_name, config=None, disabled=False, export=None, **params):
        """Adds node `node_id` of class `class_name` with its parameters (`config` and/or
        keyword arguments); `export`: the file a chart node writes its chart to. Returns
        the graph, so that calls chain."""
        if not isinstance(node_id, str) or not node_id:
            raise GraphError("a node id must be a non-empty text, not %r" % (node_id,))
        if any(node["id"] == node_id for node in self.nodes):
            raise GraphError("the graph has a node %r already" % node_id)
        values = dict(config or {})
        values.update(params)
        self._check_config(node_id, class_name, values)
        node = {"id": node_id, "class": class_name, "config": values}
        if disabled:
            node["disabled"] = True
        if export is not None:
            node["export"] = os.fspath(export)
        self.nodes.append(node)
        return self

    def configure(self, node_id, **params):
        """Sets parameters of an existing node. Returns the graph."""
        node = self._node(node_id)
        self._check_config(node_id, node["class"], params)
        node["config"].update(params)
        return self

    def _port(self, node_id, direction, given):
        node = self._node(node_id)
        ports = _ports(self._description(node["class"]), direction)
        what = "output" if direction == "outputs" else "input"
        if given is None:
            if len(ports) != 1:
                raise GraphError("node %r (%s) has %s %ss (%s): name the one to connect"
                                 % (node_id, node["class"], len(ports) or "no", what,
                                    ", ".join(ports) or "none"))
            return ports[0]
        for port in ports:
            if given in (port, _port_name(port)):
                return port
        raise GraphError("node %r (%s) has no %s %r; its %ss are %s"
                         % (node_id, node["class"], what, given, what,
                            ", ".join(ports) or "none"))

    def connect(self, source, sink, signal=None, slot=None):
        """Connects output `signal` of node `source` to input `slot` of node `sink`. A port
        is named as in graph files ("2output(Matrix)", "1input(Matrix)") or by its name
        ("output"); it may be left out when the node has only one. Returns the graph."""
        signal = self._port(source, "outputs", signal)
        slot = self._port(sink, "inputs", slot)
        for connection in self.connections:
            if connection["sink"] == sink and connection["slot"] == slot:
                raise GraphError("input %s of node %r is fed by %r already"
                                 % (slot, sink, connection["source"]))
        self.connections.append({"source": source, "signal": signal, "sink": sink,
                                 "slot": slot})
        return self

    def remove(self, node_id):
        """Removes a node and its connections. Returns the graph."""
        self.nodes.remove(self._node(node_id))
        self.connections = [c for c in self.connections
                            if node_id not in (c["source"], c["sink"])]
        return self

    def to_dict(self):
        return {"version": 1, "nodes": [dict(n, config=dict(n["config"])) for n in self.nodes],
                "connections": [dict(c) for c in self.connections]}

    def save(self, path):
        """Writes the graph file (file names in it are relative to its folder)."""
        with open(path, "w", encoding="utf-8") as out:
            json.dump(self.to_dict(), out, indent=1, ensure_ascii=False)
            out.write("\n")

    @classmethod
    def load(cls, path, sgraph=None):
        """A graph file as a Graph, checked as add and connect check."""
        with open(path, encoding="utf-8") as source:
            document = json.load(source)
        graph = cls(sgraph)
        for node in document.get("nodes", []):
            graph.add(node["id"], node["class"], node.get("config"),
                      disabled=node.get("disabled", False), export=node.get("export"))
        for c in document.get("connections", []):
            graph.connect(c["source"], c["sink"], c["signal"], c["slot"])
        return graph

    def run(self, project=None, cache=None, **options):
        """Runs the graph through sgraph (see libsgraph.run)."""
        return _sgraph.run(self, project=project, cache=cache, sgraph=self.sgraph, **options)
