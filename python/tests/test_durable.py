"""Durable outputs, seen from the system calls (strace): an output's file is
synced before it is linked or renamed into place and its folder after, both by
the converter and by the library's path output; --no-sync syncs nothing."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import CORPUS

CONVERT = ("from quib import convert; import sys\n"
           "o = convert.convert_file(sys.argv[1], sys.argv[2], "
           "convert.Settings('quib', sync=sys.argv[3] == 'sync'), 0.0)\n"
           "assert o.status == 'converted', o.failure\n")
ENCODE = ("import numpy as np, quib, sys\n"
          "quib.encode(np.eye(64, dtype=bool), sys.argv[2])\n")

# strace -f -y lines: "PID  fsync(3</path>) = 0", "PID linkat(AT_FDCWD</cwd>, "a", AT_FDCWD</cwd>,
# "b", 0) = 0"; strace pads the pid to five columns, so the spaces after it vary.
SYNC = re.compile(r'^\d+ +f(?:data)?sync\(\d+<(.*)>\)\s+= 0')
PUBLISH = re.compile(r'^\d+ +(?:link|linkat|rename|renameat|renameat2)\((?:AT_FDCWD<[^>]*>, )?'
                     r'"([^"]*)", (?:AT_FDCWD<[^>]*>, )?"([^"]*)".*\)\s+= 0')


def calls(code, tmp_path, sync):
    """The syncs and publications of code's run, in order: ("sync", path) and
    ("publish", from, to)."""
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed (scripts/deps.sh python installs it): the order "
                    "of syncs and renames is not checked")
    out = tmp_path / "out.quib"
    log = tmp_path / "strace.log"
    source = sorted(CORPUS.glob("*.pbm"))[0]
    result = subprocess.run(["strace", "-f", "-y", "-qq", "-o", str(log), "-e",
                             "trace=fsync,fdatasync,link,linkat,rename,renameat,renameat2",
                             sys.executable, "-c", code, str(source), str(out),
                             "sync" if sync else "no-sync"], capture_output=True, text=True)
    if result.returncode != 0 and "ptrace" in result.stderr:
        pytest.skip(f"strace cannot trace here: {result.stderr.strip()}")
    assert result.returncode == 0, result.stderr
    assert out.exists()
    events = []
    text = log.read_text()
    for line in text.splitlines():
        if m := SYNC.match(line):
            events.append(("sync", m[1]))
        elif m := PUBLISH.match(line):
            events.append(("publish", m[1], m[2]))
    assert events, f"no sync or publication in strace's log:\n{text}\nits stderr:\n{result.stderr}"
    return str(out), events


@pytest.mark.parametrize("code", [CONVERT, ENCODE], ids=["converter", "library"])
def test_the_file_is_synced_before_it_is_published_and_its_folder_after(tmp_path, code):
    out, events = calls(code, tmp_path, sync=True)
    published = [e for e in events if e[0] == "publish" and e[2] == out]
    assert len(published) == 1, events
    at = events.index(published[0])
    temporary = published[0][1]
    assert os.path.dirname(temporary) == str(tmp_path) and temporary != out
    assert ("sync", temporary) in events[:at], events
    assert ("sync", str(tmp_path)) in events[at + 1:], events


def test_no_sync_syncs_nothing(tmp_path):
    out, events = calls(CONVERT, tmp_path, sync=False)
    assert [e[0] for e in events] == ["publish"], events
