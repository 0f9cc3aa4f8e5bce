"""libsgraph from Python: read and write datasets (.qvi/.qvd pairs) and run graphs through
the `sgraph` command line.

    import libsgraph
    ds = libsgraph.Dataset.open("project/raw/steel_uv.qvi")
    ds.spectra.sum(axis=1)          # a read-only memory mapping: no copy
    libsgraph.run("project/identify-elements.json", cache="project/.cache")
"""
from .dataset import Dataset, DatasetError
from .graph import Graph, GraphError
from .sgraph import RunResult, SgraphError, describe, find_sgraph, nodes, run

__version__ = "0.1.0"
__all__ = ["Dataset", "DatasetError", "Graph", "GraphError", "RunResult", "SgraphError",
           "describe", "find_sgraph", "nodes", "run"]
