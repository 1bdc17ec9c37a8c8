"""Memory is bounded by the rows in flight, never by what a file claims:
hostile files under an address-space cap, with their peak RSS."""

import pytest

from conftest import run_capped, white_page

MB = 1 << 20
# A fresh Python with numpy, quib and Pillow maps about 64 MB.
CAP = 200 * MB
PAGE = 65535  # the largest side: 512 MB packed, 4 GB as bool


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    """A 4 KB QUIB file that decodes to 65535 x 65535 white pixels, its
    24-byte header alone, and a PBM of the same size (sparse: all white)."""
    folder = tmp_path_factory.mktemp("hostile")
    data = white_page(PAGE, PAGE)
    assert len(data) < 5000
    (folder / "page.quib").write_bytes(data)
    (folder / "header.quib").write_bytes(data[:24])
    with open(folder / "page.pbm", "wb") as f:
        f.write(b"P4\n%d %d\n" % (PAGE, PAGE))
        f.truncate(f.tell() + (PAGE + 7) // 8 * PAGE)
    return folder


CONVERT = """
import os, sys
from quib import convert
source, target, out = sys.argv[1:]
o = convert.convert_file(source, os.path.join(out, "page." + target),
                         convert.Settings(target), 0.0)
print(o.status, o.failure)
"""

CONVERT_CASES = [
    ("page.quib", "quib", "converted"),
    ("page.quib", "pbm", "converted"),
    ("page.pbm", "quib", "converted"),
    # Pillow makes a PNG or TIFF from a whole page: its bomb limit refuses it.
    ("page.quib", "png", "failed .*exceeds limit of 178956970 pixels"),
    ("page.pbm", "tiff", "failed .*exceeds limit of 178956970 pixels"),
    ("header.quib", "quib", "failed .*truncated after row 0 of 65535"),
]


@pytest.mark.parametrize("name, target, outcome", CONVERT_CASES,
                         ids=[f"{n}-{t}" for n, t, _ in CONVERT_CASES])
def test_convert_streams_a_page_of_the_largest_size(hostile, tmp_path, name, target, outcome):
    import re

    line, peak = run_capped(CONVERT, CAP, hostile / name, target, tmp_path)
    assert re.match(outcome, line), line
    assert peak < 100 * MB
    if outcome == "converted":
        output = tmp_path / f"page.{target}"
        size = output.stat().st_size
        output.unlink()  # 512 MB for a PBM
        assert size == (4121 if target == "quib" else len(b"P4\n65535 65535\n") + 8192 * PAGE)


TO_NUMPY = """
import sys, numpy as np, quib
image = quib.open(sys.argv[1])
try:
    pixels = image.to_numpy()
    print(type(pixels).__name__, np.shape(pixels), np.any(pixels))
except MemoryError:
    print("MemoryError")
"""

TO_NUMPY_CASES = [
    # 256 MB of bool fits under the cap, but not twice.
    (16384, "white", "ndarray (16384, 16384) False"),
    (PAGE, "white", "MemoryError"),
    (PAGE, "header", "MemoryError"),
]


@pytest.mark.parametrize("side, kind, result", TO_NUMPY_CASES,
                         ids=[f"{s}-{k}" for s, k, _ in TO_NUMPY_CASES])
def test_to_numpy_raises_memory_error_and_never_gives_a_scalar(tmp_path, side, kind, result):
    data = white_page(side, side)
    path = tmp_path / "page.quib"
    path.write_bytes(data[:24] if kind == "header" else data)
    line, _ = run_capped(TO_NUMPY, 500 * MB, path)
    assert line == result


NAMES = """
import sys
from quib import convert
count = int(sys.argv[1])
names = (f"/nowhere/scans/box-{i // 10000:05d}/page-{i:09d}.pbm" for i in range(count))
print(sum(1 for _ in convert.plan(names, "/nowhere/out", "quib")))
"""


def test_names_stream_through_the_plan_in_bounded_memory():
    """A million names (a list of their pairs would take about 250 MB) go
    through the plan under the cap: it holds its window of outputs, not the
    names, so 10**8 take no more."""
    count = 10**6
    line, peak = run_capped(NAMES, CAP, count)
    assert line == str(count)
    assert peak < 130 * MB, peak
