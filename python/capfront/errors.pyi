from typing import Optional

import numpy as np

class CapfrontError(Exception):
    status: int
    message: str

class ModelError(CapfrontError):
    file: Optional[str]
    line: Optional[int]
    column: Optional[int]

class RunError(CapfrontError):
    time: Optional[float]
    block: Optional[str]
    element: Optional[str]
    partial: Optional[np.ndarray]
    units: Optional[dict[str, str]]

class PluginFault(CapfrontError): ...
