"""The exceptions of capfront: the tools' three kinds of failure.

ModelError   what the tools answer with exit status 2: a model file, netlist,
             parameter or override at fault, before anything runs.
RunError     status 3: the run stopped (a rejected change, a block's error,
             the solver), with the time, what failed and the rows kept.
PluginFault  status 4: a plug-in crashed, aborted or called exit in an
             isolated run (without isolate=True such a fault ends the
             interpreter, as it ends a tool).
"""

import os
import re

__all__ = ["CapfrontError", "ModelError", "RunError", "PluginFault"]


class CapfrontError(Exception):
    """Base of the package's errors; `message` is the tool's text without its place."""

    status = 0

    def __init__(self, text, message=None):
        super().__init__(text)
        self.message = text if message is None else message


class ModelError(CapfrontError):
    """A model, netlist or request at fault (the tools' exit status 2).

    `file`, `line` and `column` give the place at fault where the message
    names one (None otherwise; a netlist has no columns); `message` is the
    text after the place.
    """

    status = 2

    def __init__(self, text, file=None, line=None, column=None, message=None):
        super().__init__(text, message)
        self.file, self.line, self.column = file, line, column


class RunError(CapfrontError):
    """A run that stopped (the tools' exit status 3).

    `time` is the simulated time it stopped at (None when the message gives
    none), `block` the block or element the message names first (None when it
    names none; `element` is the same), `partial` the rows up to the last
    complete instant as a structured array (None for an analysis that keeps
    no rows), `units` their units.
    """

    status = 3

    def __init__(self, text, time=None, block=None, partial=None, units=None, message=None):
        super().__init__(text, message)
        self.time, self.block, self.partial, self.units = time, block, partial, units

    @property
    def element(self):
        return self.block


class PluginFault(CapfrontError):
    """A plug-in crashed, aborted, called exit or outlasted its time in an
    isolated run (the tools' exit status 4); the message names the plug-in,
    the method, the instance and the time as the tools print it."""

    status = 4


_with_column = re.compile(r"^(.+?):(\d+):(\d+): (.*)$", re.S)
_with_line = re.compile(r"^(.+?):(\d+): (.*)$", re.S)
_time = re.compile(r"\bt ?= ?([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)")
_quoted = re.compile(r"'([^']+)'")
_element = re.compile(r"^[a-z .]+: ([A-Za-z][\w.]*): ")


def _model_error(text, file=None, line=None):
    """ModelError from a tool's message, reading its place where it starts with one."""
    if file is not None:
        prefix = f"{file}:{line}: "
        message = text[len(prefix):] if text.startswith(prefix) else text
        return ModelError(text, file, line, None, message)
    m = _with_column.match(text)
    if m:
        return ModelError(text, m[1], int(m[2]), int(m[3]), m[4])
    m = _with_line.match(text)
    if m:
        return ModelError(text, m[1], int(m[2]), None, m[3])
    head, sep, rest = text.partition(": ")
    if sep and os.path.exists(head):
        return ModelError(text, head, None, None, rest)
    return ModelError(text)


def _run_error(text, time=None, partial=None, units=None, block=None):
    """RunError from a tool's message: the time given, else the first "t = X"
    in it; the first name quoted in it as the block or element."""
    if time is None:
        m = _time.search(text)
        time = float(m[1]) if m else None
    m = _quoted.search(text) or _element.search(text)
    message = text
    m_at = re.match(r"^at t = [^:]+: (.*)$", text, re.S)
    if m_at:
        message = m_at[1]
    if block is None and m:
        block = m[1]
    return RunError(text, time, block, partial, units, message)
