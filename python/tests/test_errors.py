"""The error classes and their messages, beyond the vectors' ends."""

import io

import numpy as np
import pytest

import quib
from conftest import VECTORS


def test_the_classes_share_a_base():
    for cls in (quib.TruncatedError, quib.CorruptError, quib.NotQuibError, quib.LimitError):
        assert issubclass(cls, quib.Error)
    assert issubclass(quib.TruncatedError, quib.DecodeError)
    assert issubclass(quib.CorruptError, quib.DecodeError)


def test_truncated_message_names_the_file_and_the_row():
    path = VECTORS / "d1-truncated-later-block.quib"
    with pytest.raises(quib.TruncatedError) as caught:
        quib.open(path).to_numpy()
    assert str(caught.value) == f"{path}: truncated after row 14 of 40"
    assert caught.value.rows.shape == (14, 32)


def test_a_file_cut_short_is_truncated_at_every_length():
    data = quib.encode(np.eye(64, dtype=bool))
    for cut in range(24, len(data)):
        with pytest.raises(quib.TruncatedError) as caught:
            quib.open(data[:cut]).to_numpy()
        rows = caught.value.rows
        assert np.array_equal(rows, np.eye(64, dtype=bool)[: len(rows)])


@pytest.mark.parametrize("data", [b"", b"QUI", b"QUIX" + bytes(40), b"P4\n1 1\n\0"])
def test_not_quib(data):
    with pytest.raises(quib.NotQuibError, match="not a QUIB file"):
        quib.open(data)


@pytest.mark.parametrize("limits", [{"max_width": 99}, {"max_height": 9}, {"max_pixels": 999}])
def test_limits(limits):
    data = quib.encode(np.zeros((10, 100), bool))
    with pytest.raises(quib.LimitError):
        quib.open(data, **limits)
    quib.open(data, max_width=100, max_height=10, max_pixels=1000)


def test_missing_path_is_an_os_error(tmp_path):
    with pytest.raises(OSError, match="missing.quib"):
        quib.open(tmp_path / "missing.quib")


def test_a_file_objects_own_error_passes_through():
    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            raise ConnectionError("the share went away")

    with pytest.raises(ConnectionError, match="share went away"):
        quib.open(Failing())


def test_a_file_object_without_readinto_is_read():
    data = quib.encode(np.eye(40, dtype=bool))

    class Reader:
        def __init__(self):
            self.stream = io.BytesIO(data)

        def read(self, n):
            return self.stream.read(min(n, 7))

    assert np.array_equal(quib.open(Reader()).to_numpy(), np.eye(40, dtype=bool))


@pytest.mark.parametrize("make", [lambda n: np.zeros(2 * n, np.uint8)[::2],
                                  lambda n: bytearray(n)],
                         ids=["strided", "bytearray"])
def test_a_row_buffer_that_would_be_copied_is_refused(make):
    data = quib.encode(np.ones((2, 16), bool))
    decoder = quib._quib.Decoder(data)
    decoder.info()
    with pytest.raises(TypeError):
        decoder.row(make(2))


def test_the_image_after_some_rows_is_the_remaining_rows():
    data = quib.encode(np.eye(40, dtype=bool))
    whole = quib.open(data).to_numpy(packed=True)
    decoder = quib._quib.Decoder(data)
    decoder.info()
    assert decoder.row(np.zeros(5, np.uint8))
    assert np.array_equal(decoder.image(), whole[1:])
