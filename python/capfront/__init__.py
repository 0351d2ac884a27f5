"""capfront from Python: block plug-ins, block diagrams and circuits.

    import numpy as np, capfront
    f = capfront.Block("Cattrel", parameters={"bp_filter": [...], "sample_time": 1e-5})
    y = f.eval(filter_input=np.exp(1j * phase), filter_input_amplitude=2.0)
    m = capfront.Model("study.toml")
    r = m.run(overrides={"kp": 2})          # r.data, r.units, r.measurements, r.failures
    t = m.monte_carlo(500, seed=1, jobs=8)  # the run table, as sfun run --table writes it
    c = capfront.Circuit("transformer.cir", params={"rl": 500})
    w = c.run()                             # w.tran, w.ac, w.dc, w.op, w.measurements, w.events

Every call runs the same host code as the tools (sfun, netsim) and gives the
same numbers bit for bit. Runs release the interpreter lock, so several
Python threads may run at once; Ctrl-C raises KeyboardInterrupt within a
second; progress=callable(fraction) is called about every 20 ms.

Errors are ModelError (the tools' exit status 2), RunError (3) and
PluginFault (4). A plug-in that crashes, aborts or calls exit inside the
interpreter ends the interpreter, as it ends a tool: isolate=True runs the
run in a child process of the tool instead, and such a fault is raised as
PluginFault with the session kept.
"""

import os as _os

from . import _layout
from . import _core
from . import _isolated
from .errors import CapfrontError, ModelError, PluginFault, RunError

__version__ = _core.__version__
__all__ = ["Block", "Model", "ModelResult", "Circuit", "CircuitResult", "CapfrontError", "ModelError", "RunError",
           "PluginFault", "__version__"]

_here = _os.path.dirname(_os.path.abspath(__file__))
_core.set_package_plugin_folder(_os.path.normpath(_os.path.join(_here, _layout.plugins)))


def _paths(plugin_path):
    if plugin_path is None:
        return []
    if isinstance(plugin_path, (str, _os.PathLike)):
        return [_os.fspath(plugin_path)]
    return [_os.fspath(p) for p in plugin_path]


class Block:
    """A block plug-in (Arbolin, Brevane, Cattrel or one of your own) with its
    dialog parameters, evaluated by the block host.

    parameters: a dict by the names of the block's declaration file (a number,
    a list of numbers, a str, a bool, {"class": "int32", "value": [...]}, or a
    dict of elements by name, an element left out taking its default), or a
    list in the block's own order as sfun eval's "params" reads it.
    The block's parameter check runs here; a value it refuses is a ModelError.
    """

    def __init__(self, plugin, parameters, plugin_path=None):
        self._core = _core.Block(str(plugin), parameters, _paths(plugin_path))

    def eval(self, progress=None, **inputs):
        """Each element an independent first hit (t = the first sample time, a
        fresh instance's state) at the block's parameters, in C: the inputs by
        port name (arrays, broadcast together; a complex array drives a port
        complex; an input left out is 0). Returns {output port: array} of the
        inputs' shape (a trailing axis for a port wider than 1)."""
        return self._core.eval(inputs, progress)

    def hits(self, progress=None, **inputs):
        """Successive hits of one instance, its state kept from call to call,
        at offset + n sample periods, as sfun eval takes its lines: element i of
        the (flattened) inputs is hit i. Returns {output port: array}."""
        return self._core.hits(inputs, progress)

    def set_parameters(self, parameters):
        """A parameter change through the block's check (the kept instance of
        hits() too); a refused change keeps the old values (ModelError)."""
        self._core.set_parameters(parameters)

    name = property(lambda self: self._core.name, doc="the plug-in's name")
    inputs = property(lambda self: self._core.inputs, doc="input port names, in port order")
    outputs = property(lambda self: self._core.outputs, doc="output port names, in port order")
    parameters = property(lambda self: self._core.parameters, doc="the dialog parameters' names, in order")
    units = property(lambda self: self._core.units, doc="{port: unit} from the declaration file")
    sample_time = property(lambda self: self._core.sample_time, doc="the block's sample period (-1 inherited, 0 continuous)")
    offset_time = property(lambda self: self._core.offset_time, doc="the offset of its first hit")
    messages = property(lambda self: self._core.messages,
                        doc="what the block printed, one line per distinct message with its count and times")


class ModelResult:
    """One run of a model: `data`, a structured array whose fields are the CSV
    columns of sfun run (time first, a complex signal as NAME.re and NAME.im);
    `units` {column: unit}; `measurements` {name: value} of the [measure]
    table, a failed one NaN with its reason in `failures`; `hits`, `instants`."""

    def __init__(self, d):
        self.data = d["data"]
        self.units = d["units"]
        self.measurements = d["measurements"]
        self.failures = d["failures"]
        self.hits = d.get("hits")
        self.instants = d.get("instants")

    def __repr__(self):
        return f"<ModelResult {len(self.data)} rows, columns {list(self.data.dtype.names)}>"


class Model:
    """A block-diagram model file (TOML), read, built and planned once; every
    run builds its own blocks from it with its own values.

    A fault in the file is a ModelError with its file, line and column."""

    def __init__(self, file, plugin_path=None):
        self.file = _os.fspath(file)
        self._plugin_path = _paths(plugin_path)
        self._core = _core.Model(self.file, self._plugin_path)

    title = property(lambda self: self._core.title)
    stop_time = property(lambda self: self._core.stop_time)
    logged = property(lambda self: self._core.logged, doc="the logged signals' names")

    def run(self, overrides=None, progress=None, isolate=False):
        """Runs the model with `overrides` {name: value} of its numbers (named as
        a sweep or tolerance names them: "block.setting",
        "block.parameter.element", a model parameter "kp"); a name that names
        nothing is a ModelError. A rejected change or a block's run-time error
        raises RunError with the rows up to the last complete instant
        (.partial). isolate=True runs it in a child process of sfun (a crashing
        plug-in then raises PluginFault); without it such a plug-in ends the
        interpreter."""
        overrides = dict(overrides or {})
        if isolate:
            return ModelResult(_isolated.model_run(self, overrides))
        return ModelResult(self._core.run({k: float(v) for k, v in overrides.items()}, progress))

    def monte_carlo(self, runs, seed=1, jobs=0, progress=None, isolate=False):
        """`runs` draws of the model's [tolerance] table (times its [sweep]
        points) from `seed`, on `jobs` threads (0: every core): the run table
        as sfun run --mc --table writes it (run, swept and drawn values,
        measurements, failure), the same numbers for any jobs. A failed run is
        a row with its failure. isolate=True runs each run in a child process of
        sfun (sfun run --isolate)."""
        if isolate:
            return _isolated.model_table(self, runs, seed, jobs)
        return self._core.study(int(runs), int(seed), int(jobs), progress)

    def sweep(self, jobs=0, progress=None, isolate=False):
        """The runs of the model's [sweep] table alone: its run table."""
        if isolate:
            return _isolated.model_table(self, None, 1, jobs)
        return self._core.study(None, 1, int(jobs), progress)


class CircuitResult:
    """The analyses of one run of a netlist: `tran`, `ac`, `dc`, `op`, `tf`
    (the first of each kind, None when the netlist has none) as structured
    arrays whose fields are netsim run's CSV columns (the time, frequency or
    swept value first; an AC signal as NAME.re and NAME.im); `results`, every
    analysis as (kind, array) in netlist order; `units` {kind: {column: unit}};
    `measurements` {name: value}, a failed one NaN with its reason in
    `failures`; `events`, the transient's switching events as (time, what);
    `statistics` (steps, rejected, ...). With .step cards: `runs`, a list of
    ({stepped name: value}, CircuitResult) in run order."""

    def __init__(self, d):
        self.runs = None
        self.results, self.units = [], {}
        self.tran = self.ac = self.dc = self.op = self.tf = None
        self.measurements, self.failures, self.events, self.statistics = {}, {}, [], {}
        if "runs" in d:
            self.runs = [(point, CircuitResult(r)) for point, r in d["runs"]]
            return
        for kind, array, units in d["results"]:
            self.results.append((kind, array))
            if getattr(self, kind, None) is None:
                setattr(self, kind, array)
                self.units[kind] = units
        self.measurements = d["measurements"]
        self.failures = d["failures"]
        self.events = [tuple(e) for e in d["events"]]
        self.statistics = d["statistics"]

    def __repr__(self):
        if self.runs is not None:
            return f"<CircuitResult of {len(self.runs)} .step runs>"
        return f"<CircuitResult {[k for k, _ in self.results]}>"


class Circuit:
    """A SPICE-style netlist, read and parsed once; each run evaluates its
    statements again with the parameters given, so that every expression
    using a .param follows, and elaborates its own circuit.

    params: {name: value} of .param values, element values ("r1") or N line
    parameters ("n1.l1"), as a .tol names them; a name the netlist lacks is a
    ModelError. A netlist at fault is a ModelError with its file and line."""

    def __init__(self, file, params=None, plugin_path=None):
        self.file = _os.fspath(file)
        self._plugin_path = _paths(plugin_path)
        self._core = _core.Circuit(self.file, {k: float(v) for k, v in (params or {}).items()}, self._plugin_path)

    params = property(lambda self: self._core.params, doc="the values set at construction")

    def run(self, params=None, progress=None, isolate=False):
        """Runs the netlist's analyses, `params` on top of the circuit's own.
        A solver failure raises RunError with the transient's rows so far
        (.partial). isolate=True runs it in a child process of netsim (a
        crashing component then raises PluginFault); without it such a
        plug-in ends the interpreter."""
        params = {k: float(v) for k, v in (params or {}).items()}
        if isolate:
            return CircuitResult(_isolated.circuit_run(self, params))
        return CircuitResult(self._core.run(params, progress))
