# Types of the module mtx, for editors and type checkers.
import os
from typing import ClassVar, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
__all__: List[str]

_Data = Union[bytes, bytearray, memoryview, str, os.PathLike[str], os.PathLike[bytes]]
_Text = Union[str, bytes, bytearray, memoryview, os.PathLike[str], os.PathLike[bytes]]

class FaultWarning(UserWarning):
    diagnostic: Optional[Diagnostic]
    def __init__(self, message: str, diagnostic: Optional[Diagnostic] = ...) -> None: ...

class Diagnostic:
    kind: str
    message: str
    line: Optional[int]
    byte: Optional[int]
    def __init__(self, kind: str, message: str, line: Optional[int] = ..., byte: Optional[int] = ...) -> None: ...

class Error(ValueError):
    diagnostics: List[Diagnostic]
    status: int
    partial: Union[str, bytes, Score, None]
    def __init__(self, message: str, diagnostics: List[Diagnostic] = ..., status: int = ...,
                 partial: Union[str, bytes, Score, None] = ...) -> None: ...

class Score:
    _fields: ClassVar[Tuple[str, ...]]
    format: int
    division: int
    track_count: int
    events: int
    notes: npt.NDArray[np.void]
    controls: npt.NDArray[np.void]
    pitch_bends: npt.NDArray[np.void]
    programs: npt.NDArray[np.void]
    tempos: npt.NDArray[np.void]
    time_signatures: npt.NDArray[np.void]
    key_signatures: npt.NDArray[np.void]
    texts: List[Tuple[int, int, float, int, str, bytes]]

def dis(data: _Data, *, measures: bool = ..., fold: Optional[int] = ..., keep_going: bool = ...,
        split_sysex: bool = ..., note_names: bool = ..., seconds: bool = ..., utf8: bool = ...,
        long_keywords: bool = ...) -> str: ...
def asm(text: _Text, *, running_status: bool = ...) -> bytes: ...
def read(data: _Data, *, keep_going: bool = ...) -> Score: ...
