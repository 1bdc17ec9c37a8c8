#!/usr/bin/python3
"""The package build's own check (debian/rules, dh_auto_test): the built
quib tool and the built Python module decode the bundled sample to the same
page, the tool to a PBM and the module to a numpy array (both true where
black).

Usage: deb_build_check.py QUIB-TOOL SAMPLE.quib WORK-DIR
Run by pybuild in the module's build folder, so that `import quib` is the
built module.
"""
import subprocess
import sys

import numpy as np
import quib


def read_pbm(path):
    data = open(path, "rb").read()
    fields = data.split(maxsplit=3)
    if fields[0] != b"P4":
        sys.exit(f"deb_build_check.py: {path} is not a binary PBM")
    width, height = int(fields[1]), int(fields[2])
    rows = np.frombuffer(fields[3], np.uint8).reshape(height, (width + 7) // 8)
    return np.unpackbits(rows, axis=1)[:, :width]


def main():
    tool, sample, work = sys.argv[1:4]
    pbm = f"{work}/sample.pbm"
    subprocess.run([tool, "decode", "--force", sample, pbm], check=True)
    black_by_tool = read_pbm(pbm) == 1
    with quib.open(sample) as image:
        black_by_module = image.to_numpy()  # True where black
    if black_by_tool.shape != black_by_module.shape:
        sys.exit(f"deb_build_check.py: the tool gives {black_by_tool.shape[::-1]},"
                 f" the module {black_by_module.shape[::-1]}")
    differ = int((black_by_tool != black_by_module).sum())
    if differ:
        sys.exit(f"deb_build_check.py: the tool and the module differ in {differ} pixels")
    print(f"deb_build_check.py: {sample}: the tool and the module agree on all"
          f" {black_by_tool.size} pixels, {int(black_by_tool.sum())} black")


if __name__ == "__main__":
    main()
