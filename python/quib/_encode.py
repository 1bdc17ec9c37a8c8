"""quib.encode: an image of black and white pixels to a QUIB file."""

from __future__ import annotations

import os
from typing import Any, BinaryIO, Optional, Tuple, Union

import numpy as np

from . import _quib

Target = Union[None, str, "os.PathLike[str]", BinaryIO]

_POLARITIES = ("black-first", "white-first")


def _packed_ink(image: Any) -> tuple:
    """(packed rows with 1 bits black, width, height) of an array or Pillow image."""
    if hasattr(image, "mode") and hasattr(image, "tobytes") and hasattr(image, "size"):
        if image.mode != "1":
            raise ValueError(f"quib.encode: a Pillow image of mode {image.mode!r}; convert it "
                             "to mode '1' first (image.convert('1') or a threshold)")
        width, height = image.size
        ink = np.frombuffer(image.tobytes("raw", "1;I"), dtype=np.uint8)
        return ink.reshape(height, (width + 7) // 8), width, height
    if not isinstance(image, np.ndarray):
        raise TypeError("quib.encode: expected a numpy array (bool, or uint8 of 0 and 1) or a "
                        f"Pillow image of mode '1', not {type(image).__name__}")
    if image.ndim != 2:
        raise ValueError(f"quib.encode: expected a 2-D array (height, width), not {image.ndim}-D")
    if image.dtype == np.uint8:
        if image.size and image.max() > 1:
            raise ValueError("quib.encode: a uint8 array must hold 0 (white) and 1 (black) "
                             "only; threshold greyscale first")
    elif image.dtype != np.bool_:
        raise TypeError(f"quib.encode: expected a bool or uint8 array, not {image.dtype}")
    height, width = image.shape
    return np.packbits(image.astype(np.bool_, copy=False), axis=1), width, height


def _checked_options(polarity: str, order: int, pair_flag_word: Optional[int],
                     interpolate: bool) -> Tuple[bool, int, int, bool]:
    """(white_first, order, pair_flag_word, interpolate), or ValueError."""
    if polarity not in _POLARITIES:
        raise ValueError(f"quib.encode: polarity must be 'black-first' or 'white-first', "
                         f"not {polarity!r}")
    if order not in (0, 2):
        raise ValueError(f"quib.encode: order must be 0 or 2, not {order!r}")
    if pair_flag_word is None:
        pair_flag_word = 2 if interpolate else 0
    if not isinstance(pair_flag_word, int) or not 0 <= pair_flag_word <= 65535:
        raise ValueError(f"quib.encode: pair_flag_word must be 0 to 65535, not {pair_flag_word!r}")
    if interpolate and pair_flag_word < 2:
        raise ValueError("quib.encode: interpolate needs pair_flag_word 2 or above")
    return polarity == "white-first", order, pair_flag_word, bool(interpolate)


def _encode_ink(ink: np.ndarray, width: int, height: int, path: Optional[str],
                options: Tuple[bool, int, int, bool]) -> Optional[bytes]:
    """Packed rows, 1 bits black, to the path, or to bytes when path is None."""
    if not (1 <= width <= 65535 and 1 <= height <= 65535):
        raise ValueError(f"quib.encode: {width}x{height}: width and height must be 1 to 65535")
    white_first = options[0]
    # A set bit is pixel value 1: black when white-first, white when black-first.
    values = np.ascontiguousarray(ink if white_first else np.bitwise_not(ink))
    return _quib.encode_packed(values, width, height, *options, path)


def encode(image: Any, target: Target = None, *, polarity: str = "black-first", order: int = 2,
           pair_flag_word: Optional[int] = None, interpolate: bool = False) -> Optional[bytes]:
    """Encodes black-and-white pixels as a QUIB file.

    ``image`` is a numpy array of shape (height, width), ``bool`` or ``uint8``
    of 0 and 1, True or 1 where the pixel is black; or a Pillow image of mode
    "1". ``target`` is a path (written under a temporary name beside it,
    synced, renamed into place when complete, and its folder synced), a binary file object (written once the
    file is complete), or None to get the file's bytes back.

    ``polarity`` is the palette stored: "black-first" (the default; entry 0
    black, white stored as pixel value 1, which the format codes best) or
    "white-first". ``order`` (2 or 0) is stored for imaging hosts.
    ``pair_flag_word`` is 0 (plain rows, the default), 1 (row-end carry) or 2
    to 65535 (carry and a flag bit per row pair); ``interpolate`` codes a
    pair's first row as interpolated wherever that is exact, and needs a pair
    flag word of 2 or above (2 when not given).
    """
    options = _checked_options(polarity, order, pair_flag_word, interpolate)
    ink, width, height = _packed_ink(image)
    path: Optional[str] = None
    if isinstance(target, (str, os.PathLike)):
        path = os.fspath(target)
    elif target is not None and not hasattr(target, "write"):
        raise TypeError("quib.encode: target must be a path, a binary file object or None, "
                        f"not {type(target).__name__}")
    data = _encode_ink(ink, width, height, path, options)
    if target is None or path is not None:
        return data
    target.write(data)  # type: ignore[union-attr]
    return None
