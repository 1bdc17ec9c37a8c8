"""Read and write QUIB bi-level document images.

>>> import quib
>>> image = quib.open("page.quib")
>>> pixels = image.to_numpy()          # bool (height, width), True black
>>> quib.encode(pixels, "copy.quib")

``import quib.pillow`` teaches Pillow the format; ``python3 -m quib convert``
converts many files on a Dask cluster.
"""

from ._errors import CorruptError, DecodeError, Error, LimitError, NotQuibError, TruncatedError
from ._encode import encode
from ._image import Image, open
from ._quib import version as _library_version

__version__ = _library_version()

__all__ = [
    "open",
    "encode",
    "Image",
    "Error",
    "DecodeError",
    "TruncatedError",
    "CorruptError",
    "NotQuibError",
    "LimitError",
]
