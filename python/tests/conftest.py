"""Shared fixtures: the conformance vectors, the corpus, the quib tool, PBM files.

QUIB_VECTORS_DIR and QUIB_CORPUS_DIR name the folders (default: ../shared/
beside the repository); QUIB_CLI names the quib tool whose outputs the
conversion is compared with (scripts/test-python.sh passes the release build's).
"""

import json
import os
import shutil
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
VECTORS = Path(os.environ.get("QUIB_VECTORS_DIR", REPO.parent / "shared" / "vectors"))
CORPUS = Path(os.environ.get("QUIB_CORPUS_DIR", REPO.parent / "shared" / "corpus"))


def read_pbm(path):
    """A binary PBM as a bool array of its bits (True for a 1 bit), parsed here
    and not by the code under test."""
    data = Path(path).read_bytes()
    assert data[:2] == b"P4", path
    fields, i = [], 2
    while len(fields) < 2:
        while data[i:i + 1].isspace() or data[i:i + 1] == b"#":
            if data[i:i + 1] == b"#":
                i = data.index(b"\n", i)
            i += 1
        j = i
        while data[j:j + 1].isdigit():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    width, height = fields
    stride = (width + 7) // 8
    rows = np.frombuffer(data, np.uint8, stride * height, i + 1).reshape(height, stride)
    return np.unpackbits(rows, axis=1, count=width).astype(bool)


def load_vectors():
    """Every public vector, with what it must decode to."""
    index = json.loads((VECTORS / "INDEX.json").read_text())
    cases = []
    for entry in index["vectors"]:
        v = json.loads((VECTORS / f"{entry['name']}.json").read_text())
        cases.append(v)
    return cases


def vector_ids(cases):
    return [v["name"] for v in cases]


@pytest.fixture(scope="session")
def quib_cli():
    cli = os.environ.get("QUIB_CLI") or shutil.which("quib")
    if not cli:
        pytest.skip("no quib tool: set QUIB_CLI (scripts/test-python.sh does)")
    return cli
