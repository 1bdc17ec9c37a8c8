"""Builds quib._quib, the binding of the C API, with libquib linked in statically.

The extension links libquib.a, so the installed package needs no libquib of the
system. QUIB_STATIC_LIBRARY names a libquib.a to link (one of a build of this
repository, whose objects are position-independent); without it the library is
built with CMake from the repository around this folder, into
QUIB_LIBRARY_BUILD (default: build/python-lib at the repository's top).
"""

import os
import re
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
REPO = HERE.parent


def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"project\(quib VERSION ([0-9.]+)", text).group(1)


class BuildWithLibquib(build_ext):
    def run(self):
        library = os.environ.get("QUIB_STATIC_LIBRARY")
        if not library:
            build = Path(os.environ.get("QUIB_LIBRARY_BUILD", REPO / "build" / "python-lib"))
            subprocess.run(
                ["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", "-DQUIB_BUILD_TESTS=OFF",
                 "-DQUIB_BUILD_TOOLS=OFF", "-DQUIB_BUILD_BENCH=OFF"],
                check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", str(build), "--target", "quib"], check=True)
            library = str(build / "libquib.a")
        if not Path(library).is_file():
            raise SystemExit(f"setup.py: {library}: no such static library")
        for extension in self.extensions:
            extension.extra_objects = [library]
            # A new libquib.a or header relinks the extension.
            extension.depends += [library, str(REPO / "include" / "quib" / "quib.h")]
        super().run()


setup(
    version=project_version(),
    ext_modules=[
        Pybind11Extension(
            "quib._quib",
            ["src/bindings.cpp"],
            include_dirs=[str(REPO / "include")],
            cxx_std=20,
            # libquib's symbols stay inside the extension.
            extra_link_args=["-Wl,--exclude-libs,ALL"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibquib},
)
