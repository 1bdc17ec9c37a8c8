"""A Pillow plugin for QUIB files: ``import quib.pillow`` registers it.

Then ``PIL.Image.open("page.quib")`` gives a mode "1" image, decoded through
the C API from Pillow's own file object, and ``image.save("out.quib")``
writes one: mode "1" as it is, "L" and "RGB" with a ``threshold=N`` save
option (pixels darker than N become black). The other save options are those
of ``quib.encode``: ``polarity``, ``order``, ``pair_flag_word`` and
``interpolate``.

With ``PIL.ImageFile.LOAD_TRUNCATED_IMAGES`` set, a damaged file loads its
rows up to the damage and the rest white; otherwise the load raises
quib.TruncatedError or quib.CorruptError, which are OSErrors as Pillow's own
decode errors are. ``verify()`` decodes every row, a few at a time, and
raises those on damage. Pillow's decompression-bomb check
(``Image.MAX_IMAGE_PIXELS``) applies to the header's size at open.
"""

from __future__ import annotations

from typing import Any, BinaryIO, Tuple

import numpy as np
from PIL import Image, ImageFile

from . import _errors
from ._encode import encode
from ._image import open as _open_quib

FORMAT = "QUIB"
_DECODER = "quib"
_SAVE_OPTIONS = ("polarity", "order", "pair_flag_word", "interpolate")


class QuibImageFile(ImageFile.ImageFile):
    """A QUIB file opened by Pillow: mode "1", the header's fields in ``info``."""

    format = FORMAT
    format_description = "QUIB bi-level image"

    def _open(self) -> None:
        start = self.fp.tell()
        try:
            header = _open_quib(self.fp)
        except (_errors.NotQuibError, _errors.TruncatedError) as error:
            raise SyntaxError(str(error)) from error
        self._size = (header.width, header.height)
        self.mode = "1"
        self.info.update(polarity="white-first" if header.white_first else "black-first",
                         order=header.order, pair_flag_word=header.pair_flag_word)
        # Pixel value 1 is black in a white-first file: Pillow's "1;I" rows.
        rawmode = "1;I" if header.white_first else "1"
        self.tile = [(_DECODER, (0, 0) + self._size, start, (rawmode,))]

    def verify(self) -> None:
        """Decodes the whole file, a block of rows at a time: damage raises."""
        self.fp.seek(self.tile[0][2])
        with _open_quib(self.fp) as image:
            try:
                for _ in image._blocks():
                    pass
            except _errors.DecodeError as error:
                error.rows = None  # the rows are not kept
                raise
        super().verify()


class _QuibDecoder(ImageFile.PyDecoder):
    """Decodes the whole image from the file object Pillow hands over."""

    _pulls_fd = True

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        (rawmode,) = self.args
        image = _open_quib(self.fd)
        try:
            rows = image.to_numpy(packed=True)
        except _errors.DecodeError as error:
            if not ImageFile.LOAD_TRUNCATED_IMAGES or error.rows is None:
                raise
            rows = np.zeros((image.height, (image.width + 7) // 8), dtype=np.uint8)
            rows[: len(error.rows)] = error.rows
            # The rows after the damage white, in the file's polarity.
            if rawmode == "1":
                rows[len(error.rows):] = 0xFF
        self.set_as_raw(rows.tobytes(), rawmode)
        return -1, 0


def _ink_of(image: Image.Image, threshold: Any) -> Any:
    if image.mode == "1":
        return image
    if image.mode in ("L", "RGB"):
        if threshold is None:
            raise ValueError(f"cannot write mode {image.mode} as QUIB without a threshold: "
                             "save(..., threshold=N) makes pixels darker than N black")
        if not isinstance(threshold, int) or not 0 <= threshold <= 255:
            raise ValueError(f"QUIB threshold must be 0 to 255, not {threshold!r}")
        grey = np.asarray(image.convert("L") if image.mode == "RGB" else image)
        return grey < threshold
    raise ValueError(f"cannot write mode {image.mode} as QUIB: convert it to '1', or save "
                     "an 'L' or 'RGB' image with threshold=N")


def _save(image: Image.Image, fp: BinaryIO, filename: Any) -> None:
    info = image.encoderinfo
    options = {name: info[name] for name in _SAVE_OPTIONS if name in info}
    encode(_ink_of(image, info.get("threshold")), fp, **options)


Image.register_open(FORMAT, QuibImageFile)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".quib")
Image.register_mime(FORMAT, "image/x-quib")
Image.register_decoder(_DECODER, _QuibDecoder)
