#!/usr/bin/python3
"""Checks what deb-user-checks.sh made from a page against the page's PBM:
the thumbnail's pixels against a bicubic downscale of the page (the filter
closest to the thumbnailer's), and, for the whole set of packages, the C
example's count of black pixels (the viewer's set has no compiler's files).

Usage: deb_page_check.py DIR PAGE.pbm white-first|black-first viewer|all
The PBM's bits are pixel values (as the conformance vectors write them); a
white-first file shows value 1 black, a black-first file value 0.
"""
import sys

from PIL import Image, ImageChops, ImageStat

# A thumbnail's pixel may differ from the reference by the difference of two
# filters (on the vector img-text-page: a mean of 1.2 and at most 26 of 255);
# a wrong palette or a grey band of missing rows moves the mean by tens.
MEAN_LIMIT = 3.0
MAX_LIMIT = 64


def main():
    directory, pbm, polarity, package_set = sys.argv[1:5]
    page = Image.open(pbm).convert("1")
    # PIL reads a PBM 1 bit as black (0); the bit is the pixel value.
    values = page.point(lambda p: 1 if p == 0 else 0, mode="L")
    one_is_black = polarity == "white-first"
    shown = values.point(lambda v: 0 if (v == 1) == one_is_black else 255, mode="L")
    black = sum(1 for p in shown.getdata() if p == 0)

    if package_set == "all":
        decoded = open(f"{directory}/decoded.txt").read().strip()
        want = f"{page.width} x {page.height}, {black} black pixels"
        if decoded != want:
            sys.exit(f"deb_page_check.py: the C example says '{decoded}', not '{want}'")

    thumb = Image.open(f"{directory}/thumb.png").convert("L")
    scale = 256 / max(page.width, page.height)
    size = (max(1, round(page.width * scale)), max(1, round(page.height * scale)))
    if thumb.size != size:
        sys.exit(f"deb_page_check.py: the thumbnail is {thumb.size}, not {size}")
    reference = shown.resize(size, Image.BICUBIC)
    difference = ImageChops.difference(thumb, reference)
    mean = ImageStat.Stat(difference).mean[0]
    largest = difference.getextrema()[1]
    print(f"deb_page_check.py: thumbnail {size[0]} x {size[1]}: mean difference {mean:.2f},"
          f" largest {largest} (limits {MEAN_LIMIT}, {MAX_LIMIT})", file=sys.stderr)
    if mean > MEAN_LIMIT or largest > MAX_LIMIT:
        sys.exit("deb_page_check.py: the thumbnail does not match a downscale of the page")


if __name__ == "__main__":
    main()
