"""Batch conversion on Dask: a LocalCluster of three worker processes, one of
them killed mid-run, converts the corpus; every file once, as quib convert
converts it. Then the run's resumption, its failures and its command line."""

import logging
import os
import re
import signal
import subprocess
import sys
import threading

import pytest

from quib import convert
from conftest import CORPUS


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.CRITICAL)
    client = Client(cluster)
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def reference(tmp_path_factory, quib_cli):
    """The corpus converted by quib convert."""
    out = tmp_path_factory.mktemp("reference")
    subprocess.run([quib_cli, "convert", "--to", "quib", "--out", str(out), "-j", "2",
                    str(CORPUS)], check=True, capture_output=True)
    return out


def corpus():
    return sorted(str(p) for p in CORPUS.glob("*.pbm"))


def test_a_killed_worker_loses_no_file(client, reference, tmp_path):
    out = tmp_path / "out"
    pids = client.run(os.getpid)
    killed = []
    lock = threading.Lock()

    def kill_one_that_works(outcome):
        # At the first outcome, kill a worker that has tasks in hand.
        with lock:
            if killed:
                return
            busy = [w for w, keys in client.processing().items() if keys and w in pids]
            if busy:
                os.kill(pids[busy[0]], signal.SIGKILL)
                killed.append(busy[0])

    # A window of 4 tasks: the rest go out as tasks end, across the loss.
    summary = convert.run(client, corpus(), str(out), convert.Settings("quib"),
                          on_outcome=kill_one_that_works, window=4)
    assert killed, "no worker had work at the first outcome"
    inputs = [o.input for o in summary.outcomes]
    assert sorted(inputs) == corpus()  # each input reported once
    assert [o.status for o in summary.outcomes] == ["converted"] * len(inputs), summary.text()
    assert f"worker {killed[0]}: lost during the run" in summary.text()
    names = sorted(os.listdir(out))
    assert names == sorted(os.listdir(reference))  # no temporary left behind
    for name in names:
        assert (out / name).read_bytes() == (reference / name).read_bytes(), name
        assert os.stat(out / name).st_nlink == 1


def test_a_rerun_skips_what_is_there_and_finishes_the_rest(client, reference, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    files = corpus()[:5]
    names = [os.path.basename(f)[:-4] + ".quib" for f in files]
    # A crash left two outputs complete, one half-written temporary, and an
    # output older than the run that is kept as it is.
    for name in names[:2]:
        (out / name).write_bytes((reference / name).read_bytes())
        os.utime(out / name, (1e9, 1e9))
    (out / f".{names[2]}.0{convert._PART}").write_bytes(b"half")
    summary = convert.run(client, files, str(out), convert.Settings("quib"))
    assert [o.status for o in summary.outcomes] == ["skipped"] * 2 + ["converted"] * 3
    assert sorted(os.listdir(out)) == sorted(names)
    for name in names:
        assert (out / name).read_bytes() == (reference / name).read_bytes()
    assert "5 files to QUIB" in summary.text() and "3 converted" in summary.text()
    assert "2 skipped, 0 failed" in summary.text()


def test_back_to_pbm_gives_the_corpus(client, reference, tmp_path):
    summary = convert.run(client, [str(reference)], str(tmp_path), convert.Settings("pbm"))
    assert not summary.failed
    for path in corpus():
        with open(path, "rb") as f:
            assert (tmp_path / os.path.basename(path)).read_bytes() == f.read()


def test_png_and_tiff_outputs_hold_the_pixels(client, reference, tmp_path):
    import numpy as np
    from PIL import Image

    from conftest import read_pbm

    page = corpus()[-1]
    name = os.path.basename(page)[:-4]
    for target, extension in (("png", ".png"), ("tiff", ".tif")):
        summary = convert.run(client, [str(reference / (name + ".quib"))], str(tmp_path),
                              convert.Settings(target))
        assert not summary.failed, summary.text()
        with Image.open(tmp_path / (name + extension)) as picture:
            assert np.array_equal(~np.asarray(picture.convert("1")), read_pbm(page))


def run_command(*args):
    return subprocess.run([sys.executable, "-m", "quib", *args], capture_output=True, text=True)


def test_the_command_reports_failures_with_a_status(tmp_path, reference):
    good = sorted(reference.iterdir())[1]
    bad = tmp_path / "bad.quib"
    bad.write_bytes(good.read_bytes()[:100])
    missing = tmp_path / "none.png"
    result = run_command("convert", "--to", "pbm", "--out", str(tmp_path / "out"),
                         "--local-cluster", "1", str(bad), str(good), str(missing))
    assert result.returncode == 1
    summary, first, second = result.stderr.strip().splitlines()[-3:]
    assert re.fullmatch(r"quib convert: 3 files to PBM in [0-9.]+ s \([0-9.]+ files/s\), "
                        r"1 worker: 1 converted \([0-9.]+ [kM]B in, [0-9.]+ [kM]B out\), "
                        r"0 skipped, 2 failed", summary), summary
    assert re.fullmatch(rf"  {re.escape(str(bad))}: truncated after row \d+ of \d+", first)
    assert second == f"  {missing}: cannot open: No such file or directory"
    assert os.listdir(tmp_path / "out") == [good.stem + ".pbm"]


def test_the_command_runs_on_a_given_scheduler(client, reference, tmp_path):
    client.wait_for_workers(3)  # the one killed above is back, restarted by its nanny
    address = client.scheduler.address
    result = run_command("convert", "--to", "quib", "--out", str(tmp_path), "--scheduler",
                         address, str(CORPUS))
    assert result.returncode == 0, result.stderr
    assert " 3 workers: " in result.stderr.splitlines()[-1]
    for name in os.listdir(reference):
        assert (tmp_path / name).read_bytes() == (reference / name).read_bytes()
    # Run again, everything is there: skipped, not failed, and exit status 0.
    again = run_command("convert", "--to", "quib", "--out", str(tmp_path), "--scheduler",
                        address, str(CORPUS))
    assert again.returncode == 0, again.stderr
    count = len(os.listdir(reference))
    assert f": 0 converted (0.0 kB in, 0.0 kB out), {count} skipped, 0 failed" in \
        again.stderr.splitlines()[-1]


@pytest.mark.parametrize("args", [[], ["convert"], ["convert", "--to", "gif", "--out", "o", "f"],
                                  ["convert", "--to", "quib", "--out", "o", "--local-cluster",
                                   "0", "f"],
                                  ["convert", "--to", "quib", "--out", "o", "--interpolate",
                                   "--pair-flag-word", "1", "f"]])
def test_usage_errors(args):
    result = run_command(*args)
    assert result.returncode == 2
    assert "usage:" in result.stderr


PBM_CASES = [(b"P4\n8 2\n\xff\x00\n\t ", None),
             (b"P4\n8 2\n\xff\x00P4\n8 1\n\x0f", "a PBM stream of more than one image"),
             (b"P4\n8 2\n\xff\x00" + b" " * 4095 + b"P4\n8 1\n\x0f",
              "a PBM stream of more than one image"),
             (b"P4\n8 2\n\xff\x00garbage", "what follows image 1 is not a binary PBM (P4) image")]


@pytest.mark.parametrize("data, failure", PBM_CASES, ids=["space", "two", "two-later", "garbage"])
def test_a_pbm_converts_whole_or_fails(tmp_path, data, failure):
    """A PBM's one image and white space convert; another image after it or
    anything else fails, as with quib convert, rather than dropping it."""
    path = tmp_path / "in.pbm"
    path.write_bytes(data)
    out = tmp_path / "out.pbm"
    got = convert.convert_file(str(path), str(out), convert.Settings("pbm"), 0.0)
    if failure is None:
        assert got.status == "converted", got.failure
        assert out.read_bytes() == b"P4\n8 2\n\xff\x00"
    else:
        assert got.status == "failed"
        assert got.failure == f"{path}: {failure}" or got.failure.startswith(f"{path}: {failure};")
        assert not out.exists()


BOMB_CASES = [(None, "converted"), (10000, "converted"), (5000, "warned"), (4999, "failed")]


@pytest.mark.parametrize("source", ["quib", "png"])
@pytest.mark.parametrize("limit, outcome", BOMB_CASES, ids=[str(c[0]) for c in BOMB_CASES])
def test_what_pillow_holds_whole_keeps_its_bomb_limit(tmp_path, monkeypatch, source, limit,
                                                      outcome):
    """A page of 10000 pixels: a warning past Image.MAX_IMAGE_PIXELS, a failure
    past twice it, as Pillow's own open does; for a PNG input Pillow checks,
    for a PNG output the conversion does, before it decodes a row."""
    import warnings

    import numpy as np
    from PIL import Image

    import quib

    ink = np.eye(100, dtype=bool)
    path = tmp_path / f"page.{source}"
    if source == "quib":
        quib.encode(ink, path)
    else:
        Image.fromarray(~ink).save(path)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", limit)
    target = "png" if source == "quib" else "quib"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = convert.convert_file(str(path), str(tmp_path / f"out.{target}"),
                                   convert.Settings(target), 0.0)
    assert got.status == ("failed" if outcome == "failed" else "converted"), got.failure
    if outcome == "failed":
        assert got.failure.startswith(f"{path}: ") and "exceeds limit of 9998 pixels" in \
            got.failure
    warned = [w for w in caught if issubclass(w.category, Image.DecompressionBombWarning)]
    assert bool(warned) == (outcome == "warned")


def test_names_are_read_as_tasks_go_out(client, reference, tmp_path):
    """A generator of names is read a task at a time, not listed up front:
    at the first outcome no more than the window's names have been read."""
    files = corpus()
    read = []

    def names():
        for name in files:
            read.append(name)
            yield name

    at_first = []
    summary = convert.run(client, names(), str(tmp_path), convert.Settings("quib"),
                          on_outcome=lambda o: at_first or at_first.append(len(read)),
                          window=2, files_per_task=2, keep_outcomes=False)
    assert at_first[0] <= 2 * 2 + 2, at_first
    assert summary.converted == len(files) and summary.outcomes == [], summary.text()
    assert sorted(os.listdir(tmp_path)) == sorted(os.listdir(reference))


def test_the_command_reads_names_from_a_list(reference, tmp_path):
    listing = tmp_path / "names"
    listing.write_text("".join(f"{name}\n" for name in corpus()[:3]))
    result = run_command("convert", "--to", "quib", "--out", str(tmp_path / "out"),
                         "--local-cluster", "1", "--files-from", str(listing))
    assert result.returncode == 0, result.stderr
    assert ": 3 converted (" in result.stderr.splitlines()[-1]
    missing = run_command("convert", "--to", "quib", "--out", str(tmp_path / "out"),
                          "--files-from", str(tmp_path / "none"))
    assert missing.returncode == 1
    assert missing.stderr.strip() == (f"python3 -m quib convert: {tmp_path / 'none'}: cannot "
                                      "open: No such file or directory")
