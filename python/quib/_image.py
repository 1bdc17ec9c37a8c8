"""quib.open and Image: a QUIB file's description and its pixels."""

from __future__ import annotations

import os
import threading
from typing import BinaryIO, Iterator, Optional, Tuple, Union

import numpy as np

from . import _errors, _quib

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]


# The largest limits the C API takes.
_LIMIT_BOUNDS = {"max_width": 2**32 - 1, "max_height": 2**32 - 1, "max_pixels": 2**64 - 1}
# Rows decoded at a time where they are unpacked or converted: about 1 MB.
_BLOCK_BYTES = 1 << 20


def _ink(packed: np.ndarray, width: int, white_first: bool) -> np.ndarray:
    """Packed pixel values to a bool array, True where the pixel shows black.
    In place over the unpacked values: numpy's ``values == 0`` would need a
    second array, and gives a scalar instead of raising when it cannot have it."""
    values = np.unpackbits(packed, axis=-1, count=width)
    if not white_first:
        np.bitwise_xor(values, 1, out=values)
    return values.view(np.bool_)


def _checked_limits(max_width: int, max_height: int, max_pixels: int) -> Tuple[int, int, int]:
    limits = (max_width, max_height, max_pixels)
    for (name, bound), value in zip(_LIMIT_BOUNDS.items(), limits):
        if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= bound:
            shown = repr(value) if isinstance(value, int) else type(value).__name__
            raise ValueError(f"quib.open: {name} must be a whole number 0 to {bound} "
                             f"(0 for no limit), not {shown}")
    return limits


class Image:
    """A QUIB file, its header read. Pixels come from ``to_numpy`` or ``rows``.

    ``width`` and ``height`` are in pixels. ``white_first`` is the polarity:
    True when pixel value 0 is white and 1 black. ``order`` (0 or 2) and
    ``pair_flag_word`` are the header's fields for imaging hosts. Every call of
    ``to_numpy`` or ``rows`` decodes afresh: a path is opened again, a file
    object is sought back to where it stood (one that cannot seek gives one
    decode).

    ``close()``, or the end of a ``with`` block, closes the file that a path
    opened (a file object stays the caller's); decodes after it raise
    ValueError.
    """

    def __init__(self, source: Source, limits: Tuple[int, int, int] = (0, 0, 0)) -> None:
        if isinstance(source, os.PathLike):
            source = os.fspath(source)
        self._source = source
        self._limits = _checked_limits(*limits)
        self._closed = False
        self._start: Optional[int] = None
        self._name: Optional[str] = None
        self._lock = threading.Lock()
        if hasattr(source, "read") and not isinstance(source, (str, bytes)):
            name = getattr(source, "name", None)
            self._name = name if isinstance(name, str) else None
            try:
                self._start = source.tell()  # type: ignore[union-attr]
            except (OSError, AttributeError, ValueError):
                self._start = None
        self._decoder: Optional[_quib.Decoder] = self._new_decoder(first=True)
        (self.width, self.height, self.white_first, self.order,
         self.pair_flag_word) = self._decoder.info()

    def _new_decoder(self, first: bool = False) -> _quib.Decoder:
        if not first and self._start is not None:
            self._source.seek(self._start)  # type: ignore[union-attr]
        return _quib.Decoder(self._source, *self._limits, name=self._name)

    def _take_decoder(self) -> _quib.Decoder:
        """The decoder that has read only the header: the first, else a new one."""
        with self._lock:
            if self._closed:
                raise ValueError("quib.Image: the image is closed")
            decoder, self._decoder = self._decoder, None
        if decoder is None or decoder.rows != 0:
            decoder = self._new_decoder()
            decoder.info()
        return decoder

    def close(self) -> None:
        """Frees the decoder that holds the header, closing a file it opened."""
        with self._lock:
            self._closed = True
            self._decoder = None

    def __enter__(self) -> "Image":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        polarity = "white-first" if self.white_first else "black-first"
        return (f"<quib.Image {self.width}x{self.height} {polarity} order={self.order} "
                f"pair_flag_word={self.pair_flag_word}>")

    @property
    def size(self) -> Tuple[int, int]:
        """(width, height), as Pillow gives it."""
        return (self.width, self.height)

    def to_numpy(self, packed: bool = False) -> np.ndarray:
        """The whole image.

        By default a ``bool`` array of shape (height, width), True where the
        pixel is black, whatever the polarity. With ``packed=True`` the rows as
        stored: a ``uint8`` array of shape (height, (width + 7) // 8), most
        significant bit first, a set bit a pixel of value 1.

        Raises TruncatedError or CorruptError, whose ``rows`` hold the rows
        decoded before the damage (in the same form), when the data ends or is
        damaged before the last row.
        """
        decoder = self._take_decoder()
        if packed:
            return decoder.image()
        out = np.empty((self.height, self.width), dtype=np.bool_)
        y = 0
        try:
            for block in self._blocks(decoder, max(1, _BLOCK_BYTES // max(self.width, 1))):
                out[y:y + len(block)] = _ink(block, self.width, self.white_first)
                y += len(block)
        except _errors.DecodeError as error:
            given = len(error.rows)
            out[y:y + given] = _ink(error.rows, self.width, self.white_first)
            error.rows = out[:y + given]
            raise
        return out

    def _blocks(self, decoder: Optional[_quib.Decoder] = None,
                rows: Optional[int] = None) -> Iterator[np.ndarray]:
        """The packed rows in blocks of rows rows (default: about 1 MB), each a
        view of one buffer that the next block overwrites. Damage raises
        DecodeError whose ``rows`` are the block's rows before it."""
        if decoder is None:
            decoder = self._take_decoder()
        stride = (self.width + 7) // 8
        count = rows or max(1, _BLOCK_BYTES // max(stride, 1))
        buffer = np.empty((min(count, max(self.height, 1)), stride), dtype=np.uint8)
        while True:
            given = decoder.read_rows(buffer)
            if given:
                yield buffer[:given]
            if given < len(buffer):
                return

    def rows(self, packed: bool = False) -> Iterator[np.ndarray]:
        """The rows one at a time, from the top, decoded as they are asked for.

        Each is a ``bool`` array of width pixels (True black), or with
        ``packed=True`` the stored ``uint8`` row. Memory stays a row wide
        whatever the image's size. A damaged file gives its rows up to the
        damage, then raises as ``to_numpy`` does (``rows`` then empty: they
        were given already).
        """
        try:
            for block in self._blocks(rows=1):
                yield block[0].copy() if packed else _ink(block[0], self.width, self.white_first)
        except _errors.DecodeError as error:
            error.rows = np.zeros((0, (self.width + 7) // 8 if packed else self.width),
                                  dtype=np.uint8 if packed else np.bool_)
            raise


def open(source: Source, *, max_width: int = 0, max_height: int = 0,
         max_pixels: int = 0) -> Image:
    """Opens a QUIB file and reads its header.

    ``source`` is a path (``str`` or path-like), ``bytes`` or any contiguous
    buffer (read in place, not copied), or a binary file object (read through
    its ``readinto`` or ``read`` as the decode goes). ``max_width``,
    ``max_height`` and ``max_pixels`` cap the image's size (0: no cap); a
    larger image raises LimitError, a limit out of range ValueError. A source
    that is not a QUIB file raises NotQuibError; a path that cannot be opened,
    OSError. Messages name the file: its path, or a file object's ``name``.
    """
    return Image(source, (max_width, max_height, max_pixels))
