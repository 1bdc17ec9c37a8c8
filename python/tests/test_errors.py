"""The error classes and their messages, beyond the vectors' ends."""

import io
import os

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


# ---- Errors that cross boundaries -----------------------------------------

GOOD = VECTORS / "img-text-page.quib"
TRUNCATED = VECTORS / "d1-truncated-later-block.quib"  # 14 rows of 40
CORRUPT = VECTORS / "d2-dup-nibble.quib"  # 3 rows of 30


def decode(path):
    """A task for other processes: they import it from this module."""
    return quib.open(path).to_numpy()


def error_of(call):
    try:
        call()
    except quib.Error as error:
        return error
    raise AssertionError("no quib.Error")


ERRORS = {
    "truncated": lambda: error_of(lambda: decode(TRUNCATED)),
    "corrupt": lambda: error_of(lambda: decode(CORRUPT)),
    "not-quib": lambda: error_of(lambda: quib.open(b"QUIX" + bytes(40))),
    "limit": lambda: error_of(lambda: quib.open(GOOD, max_width=1)),
    "other": lambda: quib._errors._error_for(quib._quib.ERUNTOOLONG, "x: run too long", None),
}


def assert_same_error(got, want):
    assert type(got) is type(want) and isinstance(got, OSError)
    assert (str(got), got.code) == (str(want), want.code)
    want_rows = getattr(want, "rows", None)
    if want_rows is None:
        assert getattr(got, "rows", None) is None
    else:
        assert np.array_equal(got.rows, want_rows)


@pytest.mark.parametrize("kind", ERRORS)
def test_every_error_pickles_with_its_class_code_and_rows(kind):
    import pickle

    error = ERRORS[kind]()
    assert_same_error(pickle.loads(pickle.dumps(error)), error)


@pytest.mark.parametrize("boundary", ["pool", "dask"])
def test_damage_in_another_process_raises_its_error_here(boundary):
    """A multiprocessing pool hung for ever on an error it could not unpickle,
    and Dask gave a bare Exception."""
    paths = [str(GOOD), str(TRUNCATED), str(CORRUPT)]
    if boundary == "pool":
        import multiprocessing

        with multiprocessing.get_context("spawn").Pool(2) as pool:
            pending = [pool.apply_async(decode, (path,)) for path in paths]
            results = [lambda p=p: p.get(timeout=30) for p in pending]
            outcomes = [error_of(r) if i else r() for i, r in enumerate(results)]
    else:
        import logging

        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, \
                Client(cluster) as client:
            futures = client.map(decode, paths, pure=False)
            outcomes = [futures[0].result()] + [error_of(f.result) for f in futures[1:]]
    assert np.array_equal(outcomes[0], decode(GOOD))
    assert_same_error(outcomes[1], ERRORS["truncated"]())
    assert_same_error(outcomes[2], ERRORS["corrupt"]())


# ---- Pillow's conventions ----------------------------------------------------


@pytest.mark.parametrize("check", ["load", "verify"])
@pytest.mark.parametrize("path, error", [(GOOD, None), (TRUNCATED, quib.TruncatedError),
                                         (CORRUPT, quib.CorruptError)],
                         ids=["good", "truncated", "corrupt"])
def test_pillow_load_and_verify_raise_os_errors_on_damage(path, error, check):
    """An upload validator calls verify() and catches OSError."""
    from PIL import Image

    import quib.pillow  # noqa: F401

    with Image.open(path) as picture:
        if error is None:
            getattr(picture, check)()
            return
        with pytest.raises(OSError) as caught:
            getattr(picture, check)()
        assert type(caught.value) is error
        # Named by Pillow's file object, whose name is the real path.
        assert str(caught.value).startswith(f"{os.path.realpath(path)}: ")


# ---- Arguments ---------------------------------------------------------------


@pytest.mark.parametrize("limits", [{"max_pixels": 2**64}, {"max_width": 2**32},
                                    {"max_height": -1}, {"max_width": 1.5},
                                    {"max_pixels": "9"}, {"max_height": True}],
                         ids=lambda limits: repr(limits))
def test_a_limit_out_of_range_is_a_one_line_value_error(limits):
    source = bytes(1 << 20)
    with pytest.raises(ValueError) as caught:
        quib.open(source, **limits)
    message = str(caught.value)
    assert next(iter(limits)) in message and "\n" not in message and len(message) < 200


def test_the_largest_limits_are_taken():
    quib.open(GOOD, max_width=2**32 - 1, max_height=2**32 - 1, max_pixels=2**64 - 1).to_numpy()


# ---- Files -------------------------------------------------------------------


def open_files():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("how", ["with", "close"])
def test_an_image_closes_its_file(how):
    before = open_files()
    if how == "with":
        with quib.open(GOOD) as image:
            assert open_files() == before + 1
    else:
        image = quib.open(GOOD)
        assert open_files() == before + 1
        image.close()
    assert open_files() == before
    with pytest.raises(ValueError, match="closed"):
        image.to_numpy()
