"""Threads decoding and encoding at once give what one thread gives."""

import threading

import numpy as np
import pytest

import quib
from conftest import CORPUS, read_pbm

THREADS = 8


def test_threads_decode_and_encode_at_once():
    pages = [read_pbm(p)[:600] for p in sorted(CORPUS.glob("*.pbm"))[:4]]
    files = [quib.encode(ink) for ink in pages]
    failures = []
    start = threading.Barrier(THREADS)

    def work(t):
        start.wait()
        try:
            for round_ in range(3):
                i = (t + round_) % len(files)
                if not np.array_equal(quib.open(files[i]).to_numpy(), pages[i]):
                    failures.append((t, i, "decode"))
                if quib.encode(pages[i]) != files[i]:
                    failures.append((t, i, "encode"))
                rows = np.array(list(quib.open(files[i]).rows()))
                if not np.array_equal(rows, pages[i]):
                    failures.append((t, i, "rows"))
        except Exception as error:  # reported below
            failures.append((t, error))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_one_image_decoded_by_many_threads():
    """One Image, one bytes object: each decode is its own."""
    ink = read_pbm(sorted(CORPUS.glob("*.pbm"))[1])[:400]
    image = quib.open(quib.encode(ink))
    results = [None] * THREADS

    def work(t):
        results[t] = image.to_numpy()

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(np.array_equal(r, ink) for r in results)


@pytest.mark.parametrize("work", ["decode", "encode"])
def test_codec_lets_other_threads_run(work):
    """With Python's thread switching all but off, another thread gets to run
    during a decode or encode only if it lets go of the GIL. The work is long
    (a tall page), so that the other thread is woken well before it ends. The
    encode is the binding's own call: numpy's packing before it may let go of
    the GIL by itself."""
    import sys

    from quib import _quib

    ink = np.tile(read_pbm(sorted(CORPUS.glob("*.pbm"))[1])[:2000], (16, 1))
    image = quib.open(quib.encode(ink))
    height, width = ink.shape
    packed = np.packbits(ink, axis=1)
    started, state = threading.Event(), {"done": False}

    def run():
        started.set()
        if work == "decode":
            image.to_numpy(packed=True)
        else:
            _quib.encode_packed(packed, width, height, False, 2, 0, False, None)
        state["done"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        started.wait()
        ran_during_work = not state["done"]
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_work
