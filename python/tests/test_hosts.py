"""Three hosts in network namespaces on a bridge of their own: a scheduler
(the client beside it) and two workers, TLS required, converting a few
hundred pages; one worker's process is killed mid-run (its nanny starts
another) and the other's network is cut with nftables. Every output exists
once, as quib convert makes it, no temporary is left, and the summary names
the lost workers. Needs root with ip netns and nft; skips saying why
elsewhere. The namespaces and the bridge go, whatever happens."""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import CORPUS
from test_tls import make_certificates, stop

HERE = Path(__file__).resolve().parent
COPIES = 15  # the corpus 15 times: 300 pages
TAG = f"q{os.getpid() % 100000}"
SUBNET = f"10.213.{os.getpid() % 250}"
HOSTS = {"scheduler": 1, "a": 2, "b": 3}


def ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check)


def namespace(role):
    return f"quib-{role}-{TAG}"


def why_not():
    """Why hosts cannot be made here, or None."""
    if os.geteuid() != 0:
        return "not root: network namespaces cannot be made"
    for tool in ("ip", "nft"):
        if shutil.which(tool) is None:
            return f"no {tool} (iproute2, nftables: scripts/deps.sh python installs them)"
    probe = ip("netns", "add", f"quib-probe-{TAG}", check=False)
    if probe.returncode != 0:
        return f"ip netns add fails: {probe.stderr.strip()}"
    ip("netns", "del", f"quib-probe-{TAG}", check=False)
    return None


def make_hosts():
    bridge = f"qbr{TAG}"
    ip("link", "add", bridge, "type", "bridge")
    ip("link", "set", bridge, "up")
    for role, number in HOSTS.items():
        ns, veth = namespace(role), f"qv{role[0]}{TAG}"
        ip("netns", "add", ns)
        ip("link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", ns)
        ip("link", "set", veth, "master", bridge, "up")
        ip("-n", ns, "addr", "add", f"{SUBNET}.{number}/24", "dev", "eth0")
        ip("-n", ns, "link", "set", "eth0", "up")
        ip("-n", ns, "link", "set", "lo", "up")


def remove_hosts():
    for role in HOSTS:
        ip("netns", "del", namespace(role), check=False)
    ip("link", "del", f"qbr{TAG}", check=False)


def start(role, *args, env=None):
    return subprocess.Popen(["ip", "netns", "exec", namespace(role), sys.executable, "-m", *args],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True, env={**os.environ, **(env or {})})


def temporaries(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")]


def test_a_cut_worker_and_a_killed_one_lose_no_file(tmp_path, quib_cli):
    reason = why_not()
    if reason:
        pytest.skip(reason)
    certificates = make_certificates(tmp_path / "tls")
    pages = tmp_path / "pbm"
    pages.mkdir()
    for k in range(COPIES):
        for page in sorted(CORPUS.glob("*.pbm")):
            (pages / f"r{k}-{page.name}").symlink_to(page)
    reference = tmp_path / "reference"
    subprocess.run([quib_cli, "convert", "--to", "quib", "--out", str(reference), str(CORPUS)],
                   check=True, capture_output=True)
    out = tmp_path / "out"
    tls = {"DASK_DISTRIBUTED__COMM__TLS__CA_FILE": str(certificates / "ca.pem")}
    processes = []
    try:
        make_hosts()
        scheduler = f"tls://{SUBNET}.1:8786"
        # A host that stops answering is dropped after 5 s without a heartbeat.
        processes.append(start("scheduler", "distributed.cli.dask_scheduler", "--host",
                               f"tls://{SUBNET}.1", "--port", "8786", "--no-dashboard",
                               "--dashboard-address", "127.0.0.1:0", "--tls-ca-file",
                               tls["DASK_DISTRIBUTED__COMM__TLS__CA_FILE"], "--tls-cert",
                               str(certificates / "scheduler.pem"), "--tls-key",
                               str(certificates / "scheduler.key"),
                               env={"DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL": "5s"}))
        for role in ("a", "b"):
            processes.append(start(role, "distributed.cli.dask_worker", scheduler, "--host",
                                   f"{SUBNET}.{HOSTS[role]}", "--nthreads", "1", "--no-dashboard",
                                   "--local-directory", str(tmp_path / role), "--tls-ca-file",
                                   str(certificates / "ca.pem"), "--tls-cert",
                                   str(certificates / "worker.pem"), "--tls-key",
                                   str(certificates / "worker.key"),
                                   env={"DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "60s"}))
        client = subprocess.run(["ip", "netns", "exec", namespace("scheduler"), sys.executable,
                                 str(HERE / "hosts_client.py"), scheduler, str(certificates),
                                 str(pages), str(out), f"{SUBNET}.2", namespace("a"),
                                 f"{SUBNET}.3", namespace("b")],
                                capture_output=True, text=True, timeout=600)
        assert client.returncode == 0, client.stderr[-3000:]
        run = json.loads(client.stdout.strip().splitlines()[-1])
        # The cut worker finishes what it had in hand, unheard: once it is
        # idle, nothing of its attempts may be left.
        deadline = time.monotonic() + 60
        while temporaries(out) and time.monotonic() < deadline:
            time.sleep(0.5)
    finally:
        for process in processes:
            stop(process)
        remove_hosts()
    assert run["done"] == ["killed", "cut"], run
    assert run["statuses"] == ["converted"] * len(os.listdir(pages)), run["text"]
    assert f"worker {run['killed']}: lost during the run" in run["text"], run["text"]
    assert f"worker {run['cut']}: lost during the run" in run["text"], run["text"]
    assert temporaries(out) == []
    names = sorted(os.listdir(out))
    assert names == sorted(p.name[:-4] + ".quib" for p in pages.iterdir())
    for name in names:
        assert os.stat(out / name).st_nlink == 1
        assert (out / name).read_bytes() == (reference / name.split("-", 1)[1]).read_bytes(), name
