"""Every public vector through quib.open and through Pillow, against its PBM.

A vector's PBM holds the pixel values it decodes to; its JSON's palette says
which value shows black. A vector ends as its JSON says: all rows, or the rows
before a truncation, a stop code or corrupt data, which the error carries.
Vectors that describe a host's words rather than the file (sizes other than
the header's, refused LoadInfo words) have no counterpart here.
"""

import io

import numpy as np
import pytest
from PIL import Image

import quib
import quib.pillow  # noqa: F401  (registers the format)
from conftest import VECTORS, load_vectors, read_pbm, vector_ids

END_BY_COVER = {"truncated": quib.TruncatedError, "stop-mode": quib.TruncatedError,
                "corrupt-tree": quib.CorruptError}


def expected_end(v):
    if v["info"]["result"] != 1:
        return quib.NotQuibError
    if v["expect"]["result"] == 1:
        return None
    ends = {END_BY_COVER[c] for c in v["covers"] if c in END_BY_COVER}
    assert len(ends) == 1, v["name"]
    return ends.pop()


def decodable(v):
    """Vectors whose header gives the sizes the host loaded them with."""
    if v["expect"]["result"] == -13:
        return False
    if v["info"]["result"] != 1:
        return True
    return (v["info"]["width"], v["info"]["height"]) == (v["load"]["width"], v["load"]["height"])


VECTOR_CASES = [v for v in load_vectors() if decodable(v)]


def expected_values(v):
    """(pixel values of the rows delivered, True where value 1 shows black or
    None when the vector names no palette)."""
    width, rows = v["info"].get("width", 0), len(v["expect"]["deliveries"])
    image = v["expect"].get("image")
    values = read_pbm(VECTORS / image) if image else np.zeros((rows, width), bool)
    assert values.shape == (rows, width), v["name"]
    palette = v["expect"].get("palette")
    one_is_black = None if palette is None else palette[1][:3] == [0, 0, 0]
    return values, one_is_black


def ink_of(values, one_is_black):
    return values if one_is_black else ~values


def source_forms(path):
    data = path.read_bytes()
    return {"path": str(path), "pathlike": path, "bytes": data, "bytearray": bytearray(data),
            "memoryview": memoryview(data), "file": io.BytesIO(data)}


@pytest.mark.parametrize("v", VECTOR_CASES, ids=vector_ids(VECTOR_CASES))
def test_vector_to_numpy(v):
    end = expected_end(v)
    path = VECTORS / v["file"]
    if end is quib.NotQuibError:
        for form, source in source_forms(path).items():
            with pytest.raises(quib.NotQuibError):
                quib.open(source)
        return
    values, one_is_black = expected_values(v)
    for form, source in source_forms(path).items():
        image = quib.open(source)
        assert (image.width, image.height) == (v["info"]["width"], v["info"]["height"]), form
        assert image.order == v["expect"]["order"]
        if one_is_black is not None:
            assert image.white_first == one_is_black
        for packed in (True, False):
            want = values if packed else ink_of(values, image.white_first)
            if end is None:
                got = image.to_numpy(packed=packed)
            else:
                with pytest.raises(end) as caught:
                    image.to_numpy(packed=packed)
                got = caught.value.rows
                assert str(caught.value)
            if packed:
                got = np.unpackbits(got, axis=1, count=image.width).astype(bool)
            assert got.shape == want.shape, (form, packed)
            assert np.array_equal(got, want), (form, packed)


@pytest.mark.parametrize("v", VECTOR_CASES, ids=vector_ids(VECTOR_CASES))
def test_vector_rows_stream(v):
    """rows() gives the same rows one by one, then the same end."""
    end = expected_end(v)
    if end is quib.NotQuibError:
        return
    values, _ = expected_values(v)
    image = quib.open(VECTORS / v["file"])
    got = []
    if end is None:
        got = list(image.rows(packed=True))
    else:
        with pytest.raises(end):
            for row in image.rows(packed=True):
                got.append(row)
    got = np.array(got, np.uint8).reshape(len(got), (image.width + 7) // 8)
    assert np.array_equal(np.unpackbits(got, axis=1, count=image.width).astype(bool), values)


def pillow_ok(v):
    """Pillow has no image of width or height 0: those it does not identify."""
    return v["info"]["result"] == 1 and v["info"]["width"] > 0 and v["info"]["height"] > 0


@pytest.mark.parametrize("v", VECTOR_CASES, ids=vector_ids(VECTOR_CASES))
def test_vector_through_pillow(v):
    end = expected_end(v)
    path = VECTORS / v["file"]
    if not pillow_ok(v):
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(path)
        return
    values, one_is_black = expected_values(v)
    with Image.open(path) as picture:
        assert picture.format == "QUIB" and picture.mode == "1"
        assert picture.size == (v["info"]["width"], v["info"]["height"])
        if end is not None:
            with pytest.raises(end):
                picture.load()
            return
        shown_black = ~np.asarray(picture)
    white_first = quib.open(path).white_first if one_is_black is None else one_is_black
    assert np.array_equal(shown_black, ink_of(values, white_first))


def test_pillow_loads_truncated_rows_when_asked():
    """With LOAD_TRUNCATED_IMAGES the rows before the damage load, the rest white."""
    from PIL import ImageFile

    v = next(v for v in VECTOR_CASES if v["name"] == "d1-truncated-later-block")
    values, one_is_black = expected_values(v)
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        with Image.open(VECTORS / v["file"]) as picture:
            shown_black = ~np.asarray(picture)
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False
    rows = len(values)
    assert np.array_equal(shown_black[:rows], ink_of(values, one_is_black))
    assert not shown_black[rows:].any()


def test_pillow_knows_the_extension():
    assert Image.registered_extensions()[".quib"] == "QUIB"
    assert Image.MIME["QUIB"] == "image/x-quib"
