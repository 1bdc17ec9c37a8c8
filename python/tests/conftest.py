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


def run_capped(code, cap, *args):
    """Runs code in a fresh Python whose address space is capped at cap bytes;
    gives (its last line of standard output, its peak RSS in bytes). The code
    sees args as sys.argv[1:]."""
    import resource
    import subprocess
    import sys

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    wrapped = code + ("\nimport resource\n"
                      "print('peak', resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n")
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", wrapped, *map(str, args)],
                            capture_output=True, text=True, preexec_fn=limit,
                            env={**os.environ, "OPENBLAS_NUM_THREADS": "1"}, timeout=120)
    lines = result.stdout.strip().splitlines()
    assert result.returncode == 0 and len(lines) >= 2, result.stderr[-2000:]
    return lines[-2], int(lines[-1].split()[1]) * 1024


def white_page(width, height, white_first=False):
    """A QUIB file of an all-white page, made a block of rows at a time by the
    binding's encoder, so that no page of the claimed size is ever held."""
    from quib import _quib

    stride = (width + 7) // 8
    block = np.full((min(height, 1024), stride), 0 if white_first else 0xFF, np.uint8)
    encoder = _quib.Encoder(width, height, white_first, 2, 0, False, None)
    for y in range(0, height, len(block)):
        encoder.rows(block[:min(len(block), height - y)])
    return encoder.finish()
