# Types of the capfront package (the runtime module documents each call).
from os import PathLike
from typing import Any, Callable, Iterable, Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from .errors import CapfrontError as CapfrontError
from .errors import ModelError as ModelError
from .errors import PluginFault as PluginFault
from .errors import RunError as RunError

__version__: str

_Path = Union[str, PathLike[str]]
_PluginPath = Optional[Union[_Path, Iterable[_Path]]]
_Progress = Optional[Callable[[float], Any]]
_Inputs = Union[complex, float, npt.ArrayLike]

class Block:
    def __init__(self, plugin: str, parameters: Union[Mapping[str, Any], Sequence[Any]],
                 plugin_path: _PluginPath = ...) -> None: ...
    def eval(self, progress: _Progress = ..., **inputs: _Inputs) -> dict[str, np.ndarray]: ...
    def hits(self, progress: _Progress = ..., **inputs: _Inputs) -> dict[str, np.ndarray]: ...
    def set_parameters(self, parameters: Union[Mapping[str, Any], Sequence[Any]]) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def inputs(self) -> list[str]: ...
    @property
    def outputs(self) -> list[str]: ...
    @property
    def parameters(self) -> list[str]: ...
    @property
    def units(self) -> dict[str, str]: ...
    @property
    def sample_time(self) -> float: ...
    @property
    def offset_time(self) -> float: ...
    @property
    def messages(self) -> str: ...

class ModelResult:
    data: np.ndarray
    units: dict[str, str]
    measurements: dict[str, float]
    failures: dict[str, str]
    hits: Optional[int]
    instants: Optional[int]

class Model:
    file: str
    def __init__(self, file: _Path, plugin_path: _PluginPath = ...) -> None: ...
    @property
    def title(self) -> str: ...
    @property
    def stop_time(self) -> float: ...
    @property
    def logged(self) -> list[str]: ...
    def run(self, overrides: Optional[Mapping[str, float]] = ..., progress: _Progress = ...,
            isolate: bool = ...) -> ModelResult: ...
    def monte_carlo(self, runs: int, seed: int = ..., jobs: int = ..., progress: _Progress = ...,
                    isolate: bool = ...) -> np.ndarray: ...
    def sweep(self, jobs: int = ..., progress: _Progress = ..., isolate: bool = ...) -> np.ndarray: ...

class CircuitResult:
    tran: Optional[np.ndarray]
    ac: Optional[np.ndarray]
    dc: Optional[np.ndarray]
    op: Optional[np.ndarray]
    tf: Optional[np.ndarray]
    results: list[tuple[str, np.ndarray]]
    units: dict[str, dict[str, str]]
    measurements: dict[str, float]
    failures: dict[str, str]
    events: list[tuple[float, str]]
    statistics: dict[str, int]
    runs: Optional[list[tuple[dict[str, float], CircuitResult]]]

class Circuit:
    file: str
    def __init__(self, file: _Path, params: Optional[Mapping[str, float]] = ...,
                 plugin_path: _PluginPath = ...) -> None: ...
    @property
    def params(self) -> dict[str, float]: ...
    def run(self, params: Optional[Mapping[str, float]] = ..., progress: _Progress = ...,
            isolate: bool = ...) -> CircuitResult: ...
