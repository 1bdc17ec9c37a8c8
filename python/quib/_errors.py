"""The exceptions of quib, one class per kind of failure of the C API."""

from __future__ import annotations

from typing import Any, Dict, Optional, Tuple

from . import _quib


class Error(OSError):
    """A QUIB file could not be read or written.

    ``str(error)`` is the C API's one-line message, naming the file (or the
    source) and where the decode ended. ``code`` is the C API's code. An
    OSError, as Pillow's own decode errors are, so that ``except OSError``
    around Pillow catches it. It pickles with its class and attributes, so it
    crosses to another process (multiprocessing, Dask) as it is.
    """

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_rebuild, (type(self), self.args, self.__dict__))


class NotQuibError(Error):
    """The data is not a QUIB file."""


class DecodeError(Error):
    """A decode ended before the last row.

    ``rows`` holds the rows decoded before the damage, in the form that was
    asked for (a bool array of shape (n, width), or packed uint8 rows).
    """

    def __init__(self, message: str, code: int, rows: Optional[Any] = None) -> None:
        super().__init__(message, code)
        self.rows = rows


class TruncatedError(DecodeError):
    """The data ends before the last row, or a stop code ends it early."""


class CorruptError(DecodeError):
    """The bitstream cannot be decoded."""


class LimitError(Error):
    """The image is larger than the limits given to ``quib.open``."""


def _rebuild(cls: type, args: Tuple[Any, ...], state: Dict[str, Any]) -> Error:
    """An unpickled Error: built without its __init__, whose arguments differ
    from class to class, then given its args and attributes."""
    error = cls.__new__(cls)
    error.args = args
    error.__dict__.update(state)
    return error


def _error_for(code: int, message: str, rows: Optional[Any]) -> BaseException:
    """The exception for a C API code; called by the extension."""
    if code == _quib.ETRUNCATED or code == _quib.ESTOP:
        return TruncatedError(message, code, rows)
    if code == _quib.ECORRUPT:
        return CorruptError(message, code, rows)
    if code == _quib.ENOTQUIB:
        return NotQuibError(message, code)
    if code == _quib.ELIMITS:
        return LimitError(message, code)
    if code == _quib.EINVAL:
        return ValueError(message)
    if code == _quib.ENOMEM:
        return MemoryError(message)
    if code == _quib.EIO:
        return OSError(message)
    return Error(message, code)
