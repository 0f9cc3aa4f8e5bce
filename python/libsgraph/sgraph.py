"""Running the `sgraph` command line: graphs, node descriptions and the node list.

The binary is the `sgraph` argument when given, else the SGRAPH environment variable, else
`sgraph` on PATH. A run that ends with a status other than 0 raises SgraphError carrying
sgraph's message (its standard error) and the status: 1 when a node reported an error or
could not run, 2 for an invalid graph or command line, 130 after Ctrl-C.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile


class SgraphError(RuntimeError):
    """sgraph ended with a status other than 0 (`status`; None when it could not be
    started). str() is sgraph's message; `stdout` and `stderr` hold its whole output."""

    def __init__(self, message, status=None, command=None, stdout="", stderr=""):
        super().__init__(message)
        self.status = status
        self.command = command
        self.stdout = stdout
        self.stderr = stderr


_SUMMARY_LINE = re.compile(r"^(?P<id>.*?)\s{2,}(?P<state>not run|running|done|error|info|"
                           r"stopped|disabled)\s{2,}(?P<time>[0-9.]+ s|-)\s{2}"
                           r"(?P<cache>cached|computed|-)$")


class RunResult:
    """What a successful `sgraph run` reported (on its standard error, `stderr`):
    `messages`, the nodes' warnings and information ("<id>: warning: <text>"), and
    `nodes`, the closing table: per node its "id", "state" ("done", "disabled", ...),
    "seconds" (None when it did not run) and "cache" ("cached" when its result came from
    the cache, "computed", or "-" for nodes without a cached result)."""

    def __init__(self, command, stdout, stderr):
        self.command = command
        self.status = 0
        self.stdout = stdout
        self.stderr = stderr
        self.nodes = []
        self.messages = []
        in_table = False
        for line in stderr.replace("\r", "\n").splitlines():
            line = line.replace("\033[K", "")
            if line.startswith("node ") and line.split()[1:] == ["state", "time", "cache"]:
                in_table = True
                continue
            match = _SUMMARY_LINE.match(line) if in_table else None
            if match:
                time = match.group("time")
                self.nodes.append({"id": match.group("id"), "state": match.group("state"),
                                   "seconds": float(time[:-2]) if time != "-" else None,
                                   "cache": match.group("cache")})
            elif ": " in line and not line.endswith("%  "):
                self.messages.append(line)

    @property
    def warnings(self):
        return [line for line in self.messages if ": warning: " in line]

    def __repr__(self):
        return "<RunResult %s>" % " ".join(self.command)


def _message(stderr, stdout):
    """sgraph's message: its error lines, else all it printed."""
    errors = [line for line in stderr.splitlines()
              if ": error: " in line or line.startswith("sgraph")]
    return "\n".join(errors) or stderr.strip() or stdout.strip() or "no message"


def find_sgraph(sgraph=None):
    """The path of the sgraph binary (see the module's text); raises SgraphError."""
    candidate = sgraph or os.environ.get("SGRAPH") or shutil.which("sgraph")
    if not candidate:
        raise SgraphError("sgraph is not found: give its path (sgraph=...), set SGRAPH or put "
                          "it on PATH")
    candidate = os.fspath(candidate)
    if os.sep not in candidate:
        found = shutil.which(candidate)
        candidate = found or candidate
    if not (os.path.isfile(candidate) and os.access(candidate, os.X_OK)):
        raise SgraphError("%s is not an executable sgraph binary" % candidate)
    return os.path.abspath(candidate)


def _call(arguments, sgraph=None, env=None):
    binary = find_sgraph(sgraph)
    command = [binary] + [os.fspath(a) for a in arguments]
    environment = dict(os.environ if env is None else env)
    try:
        completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment, stdin=subprocess.DEVNULL)
    except OSError as error:
        raise SgraphError("can not start %s: %s" % (binary, error), None, command) from None
    stdout = completed.stdout.decode("utf-8", "replace")
    stderr = completed.stderr.decode("utf-8", "replace")
    if completed.returncode != 0:
        message = _message(stderr, stdout)
        status = completed.returncode
        if status < 0:
            message = "killed by signal %d: %s" % (-status, message)
        raise SgraphError("sgraph %s ended with status %d: %s" % (arguments[0], status, message),
                          status, command, stdout, stderr)
    return command, stdout, stderr


def run(graph, project=None, cache=None, threads=None, check=False, sgraph=None, env=None):
    """Runs a graph: a graph file's path, a Graph or a dict in the graph file's form.

    project: the project folder that dataset names are relative to (default: the graph
    file's folder). A Graph or dict is written to a hidden temporary file in the project
    folder (default: the current folder) for the run, so its file names are relative to
    that folder. cache: the cache folder. check: only check the graph (sgraph run --check).
    Returns a RunResult; raises SgraphError with sgraph's message and status."""
    arguments = ["run"]
    options = []
    if project is not None:
        options += ["--project", os.path.abspath(os.fspath(project))]
    if cache is not None:
        options += ["--cache", os.path.abspath(os.fspath(cache))]
    if threads is not None:
        options += ["--threads", str(int(threads))]
    if check:
        options.append("--check")
    if isinstance(graph, (str, bytes, os.PathLike)):
        command, stdout, stderr = _call(arguments + [graph] + options, sgraph, env)
        return RunResult(command, stdout, stderr)
    document = graph.to_dict() if hasattr(graph, "to_dict") else graph
    folder = os.path.abspath(os.fspath(project)) if project is not None else os.getcwd()
    handle, path = tempfile.mkstemp(prefix=".sgraph-python-", suffix=".json", dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            json.dump(document, out, indent=1, ensure_ascii=False)
        command, stdout, stderr = _call(arguments + [path] + options, sgraph, env)
    finally:
        os.remove(path)
    return RunResult(command, stdout, stderr)


def describe(class_name=None, sgraph=None):
    """`sgraph describe`: the description (ports, parameters) of one node class as a dict,
    or of every registered class as a list when no class is given."""
    arguments = ["describe", class_name] if class_name else ["describe", "--all"]
    _, stdout, _ = _call(arguments, sgraph)
    return json.loads(stdout)


def nodes(sgraph=None):
    """`sgraph nodes`: the registered node types, as dicts with "class", "category",
    "name", "description" and "plugin"."""
    _, stdout, _ = _call(["nodes"], sgraph)
    keys = ("class", "category", "name", "description", "plugin")
    result = []
    for line in stdout.splitlines():
        if line:
            fields = line.split("\t")
            result.append(dict(zip(keys, fields + [""] * (len(keys) - len(fields)))))
    return result
