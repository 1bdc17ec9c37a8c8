"""Type stubs of the extension quib._quib, the binding of the C API."""

from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt

OK: int
ENOTQUIB: int
ETRUNCATED: int
ECORRUPT: int
ESTOP: int
ELIMITS: int
EINVAL: int
ENOMEM: int
EIO: int
ERUNTOOLONG: int

def version() -> str: ...
def strerror(code: int) -> str: ...

class Decoder:
    def __init__(self, source: object, max_width: int = 0, max_height: int = 0,
                 max_pixels: int = 0, name: Optional[str] = None) -> None: ...
    def info(self) -> Tuple[int, int, bool, int, int]: ...
    def image(self) -> npt.NDArray[np.uint8]: ...
    def row(self, out: npt.NDArray[np.uint8]) -> bool: ...
    def read_rows(self, out: npt.NDArray[np.uint8]) -> int: ...
    @property
    def rows(self) -> int: ...

class Encoder:
    def __init__(self, width: int, height: int, white_first: bool, order: int,
                 pair_flag_word: int, interpolate: bool, target: object) -> None: ...
    def rows(self, rows: npt.NDArray[np.uint8]) -> None: ...
    def finish(self) -> Optional[bytes]: ...

def encode_packed(rows: npt.NDArray[np.uint8], width: int, height: int, white_first: bool,
                  order: int, pair_flag_word: int, interpolate: bool,
                  path: Optional[str]) -> Optional[bytes]: ...
