"""Type stubs of the public API of quib (see the modules' docstrings)."""

import os
from typing import Any, BinaryIO, Iterator, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, BinaryIO]
Target = Union[None, str, os.PathLike[str], BinaryIO]

class Error(OSError):
    code: int
    def __init__(self, message: str, code: int) -> None: ...

class NotQuibError(Error): ...
class LimitError(Error): ...

class DecodeError(Error):
    rows: Optional[npt.NDArray[Any]]
    def __init__(self, message: str, code: int,
                 rows: Optional[npt.NDArray[Any]] = ...) -> None: ...

class TruncatedError(DecodeError): ...
class CorruptError(DecodeError): ...

class Image:
    width: int
    height: int
    white_first: bool
    order: int
    pair_flag_word: int
    @property
    def size(self) -> Tuple[int, int]: ...
    def to_numpy(self, packed: bool = False) -> npt.NDArray[Any]: ...
    def rows(self, packed: bool = False) -> Iterator[npt.NDArray[Any]]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Image": ...
    def __exit__(self, *exc_info: object) -> None: ...

def open(source: Source, *, max_width: int = 0, max_height: int = 0,
         max_pixels: int = 0) -> Image: ...
def encode(image: Any, target: Target = None, *, polarity: str = "black-first",
           order: int = 2, pair_flag_word: Optional[int] = None,
           interpolate: bool = False) -> Optional[bytes]: ...
