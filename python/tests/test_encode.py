"""Encode round trips from numpy and Pillow, and the arguments encode refuses."""

import io

import numpy as np
import pytest
from PIL import Image

import quib
import quib.pillow  # noqa: F401
from conftest import CORPUS, read_pbm


def page(width, height, seed=1):
    """Text-like ink: runs of black on white, some rows repeated."""
    rng = np.random.default_rng(seed)
    ink = np.zeros((height, width), bool)
    for y in range(height):
        if y and rng.random() < 0.3:
            ink[y] = ink[y - 1]
            continue
        for _ in range(rng.integers(0, 6)):
            x = rng.integers(0, width)
            ink[y, x:x + rng.integers(1, 12)] = True
    return ink


OPTION_CASES = [
    {},
    {"polarity": "white-first"},
    {"order": 0},
    {"pair_flag_word": 1},
    {"pair_flag_word": 7},
    {"interpolate": True},
    {"polarity": "white-first", "pair_flag_word": 2, "interpolate": True},
]
SIZES = [(1, 1), (7, 3), (9, 5), (64, 8), (333, 41)]


@pytest.mark.parametrize("options", OPTION_CASES, ids=lambda o: repr(o) or "defaults")
@pytest.mark.parametrize("size", SIZES, ids=lambda s: f"{s[0]}x{s[1]}")
def test_numpy_round_trip(size, options):
    ink = page(*size)
    data = quib.encode(ink, **options)
    image = quib.open(data)
    assert (image.width, image.height) == size
    assert image.white_first == (options.get("polarity") == "white-first")
    assert image.order == options.get("order", 2)
    assert image.pair_flag_word == options.get("pair_flag_word",
                                               2 if options.get("interpolate") else 0)
    assert np.array_equal(image.to_numpy(), ink)
    # A set bit is pixel value 1: black when white-first, else white.
    values = np.unpackbits(image.to_numpy(packed=True), axis=1, count=size[0]).astype(bool)
    assert np.array_equal(values, ink if image.white_first else ~ink)


def test_uint8_and_bool_encode_alike():
    ink = page(50, 20)
    assert quib.encode(ink.astype(np.uint8)) == quib.encode(ink)
    # Views that are not contiguous encode as their pixels.
    wide = page(100, 20)
    assert np.array_equal(quib.open(quib.encode(wide[:, ::2])).to_numpy(), wide[:, ::2])


def test_targets_path_file_and_bytes(tmp_path):
    ink = page(120, 30)
    data = quib.encode(ink)
    out = tmp_path / "page.quib"
    assert quib.encode(ink, out) is None
    assert out.read_bytes() == data
    assert [p.name for p in tmp_path.iterdir()] == ["page.quib"]  # no temporary left
    buffer = io.BytesIO()
    assert quib.encode(ink, buffer) is None
    assert buffer.getvalue() == data


def test_a_failed_encode_to_a_path_leaves_the_old_file(tmp_path):
    out = tmp_path / "page.quib"
    out.write_bytes(b"old")
    with pytest.raises(ValueError):
        quib.encode(np.zeros((0, 5), bool), out)
    assert out.read_bytes() == b"old"


def test_corpus_page_matches_its_pbm():
    pbm = sorted(CORPUS.glob("*.pbm"))[0]
    ink = read_pbm(pbm)
    assert np.array_equal(quib.open(quib.encode(ink)).to_numpy(), ink)


def test_pillow_round_trips(tmp_path):
    ink = page(211, 37)
    picture = Image.fromarray(~ink).convert("1")  # Pillow: True is white
    # Mode "1" directly, to a path and to a file object.
    picture.save(tmp_path / "a.quib")
    with Image.open(tmp_path / "a.quib") as back:
        assert back.mode == "1" and np.array_equal(~np.asarray(back), ink)
    buffer = io.BytesIO()
    picture.save(buffer, "QUIB", polarity="white-first", pair_flag_word=2, interpolate=True)
    image = quib.open(buffer.getvalue())
    assert image.white_first and image.pair_flag_word == 2
    assert np.array_equal(image.to_numpy(), ink)
    # quib.encode takes the mode "1" image too.
    assert np.array_equal(quib.open(quib.encode(picture)).to_numpy(), ink)
    # "L" and "RGB" through a threshold: darker than it is black.
    grey = np.where(ink, 90, 200).astype(np.uint8)
    for picture in (Image.fromarray(grey), Image.fromarray(grey).convert("RGB")):
        picture.save(tmp_path / "g.quib", threshold=128)
        assert np.array_equal(quib.open(tmp_path / "g.quib").to_numpy(), ink)
        picture.save(tmp_path / "g.quib", threshold=80)
        assert not quib.open(tmp_path / "g.quib").to_numpy().any()


@pytest.mark.parametrize("mode, options", [("L", {}), ("RGB", {}), ("P", {}), ("RGBA", {}),
                                           ("L", {"threshold": 300})])
def test_pillow_refuses_what_it_cannot_write(tmp_path, mode, options):
    picture = Image.new(mode, (8, 8))
    with pytest.raises(ValueError, match="QUIB"):
        picture.save(tmp_path / "x.quib", **options)


BAD_ARGUMENTS = [
    (TypeError, lambda: quib.encode([[True]])),
    (TypeError, lambda: quib.encode(np.zeros((2, 2), np.float32))),
    (TypeError, lambda: quib.encode(np.zeros((2, 2), bool), 42)),
    (ValueError, lambda: quib.encode(np.zeros(4, bool))),
    (ValueError, lambda: quib.encode(np.full((2, 2), 2, np.uint8))),
    (ValueError, lambda: quib.encode(np.zeros((0, 3), bool))),
    (ValueError, lambda: quib.encode(np.zeros((1, 65536), bool))),
    (ValueError, lambda: quib.encode(np.zeros((2, 2), bool), polarity="black")),
    (ValueError, lambda: quib.encode(np.zeros((2, 2), bool), order=1)),
    (ValueError, lambda: quib.encode(np.zeros((2, 2), bool), pair_flag_word=65536)),
    (ValueError, lambda: quib.encode(np.zeros((2, 2), bool), pair_flag_word=1, interpolate=True)),
    (ValueError, lambda: quib.encode(Image.new("L", (2, 2)))),
    (TypeError, lambda: quib.open(12)),
    (ValueError, lambda: quib.open(b"x" * 30, max_width=-1)),
]


@pytest.mark.parametrize("error, call", BAD_ARGUMENTS, ids=range(len(BAD_ARGUMENTS)))
def test_bad_arguments(error, call):
    with pytest.raises(error):
        call()
