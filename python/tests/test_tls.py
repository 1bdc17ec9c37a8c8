"""A cluster that requires TLS, made by the recipe of docs/cluster.md: a
client with a certificate of the cluster's CA converts, from the command line
or from Dask's configuration in the environment; a client without one, with
one of another CA, or speaking plain TCP, is refused and converts nothing."""

import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time

import pytest

from conftest import CORPUS, REPO

# Refused connections fail after this, not Dask's default 30 s.
QUICK = {"DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "5s"}


def recipe():
    """The first sh block of docs/cluster.md's "Certificates"."""
    text = (REPO / "docs" / "cluster.md").read_text()
    section = text.split("\n## Certificates\n", 1)[1]
    return re.search(r"```sh\n(.*?)```", section, re.S)[1]


def make_certificates(folder):
    if shutil.which("openssl") is None:
        pytest.skip("no openssl: the TLS recipe cannot be run")
    folder.mkdir()
    subprocess.run(["bash", "-euo", "pipefail", "-c", recipe()], cwd=folder, check=True,
                   capture_output=True)
    return folder


@pytest.fixture(scope="module")
def ours(tmp_path_factory):
    return make_certificates(tmp_path_factory.mktemp("tls") / "ours")


@pytest.fixture(scope="module")
def theirs(tmp_path_factory):
    return make_certificates(tmp_path_factory.mktemp("tls") / "theirs")


def start(*args, env=None):
    return subprocess.Popen([sys.executable, "-m", *args], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True,
                            env={**os.environ, **(env or {})})


def stop(process):
    """Ends process and those it started (its own session), by its id."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def scheduler_address(file, process, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"the scheduler ended: {process.stderr.read().decode()[-2000:]}")
        try:
            return json.loads(file.read_text())["address"]
        except (FileNotFoundError, ValueError, KeyError):
            time.sleep(0.1)
    raise RuntimeError("the scheduler did not start")


@pytest.fixture(scope="module")
def cluster(ours, tmp_path_factory):
    """A scheduler on 127.0.0.1 and two workers, TLS required: its address."""
    folder = tmp_path_factory.mktemp("cluster")
    file = folder / "scheduler.json"
    scheduler = start("distributed.cli.dask_scheduler", "--host", "tls://127.0.0.1", "--port",
                      "0", "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                      "--scheduler-file", str(file), "--tls-ca-file", str(ours / "ca.pem"),
                      "--tls-cert", str(ours / "scheduler.pem"), "--tls-key",
                      str(ours / "scheduler.key"))
    workers = None
    try:
        address = scheduler_address(file, scheduler)
        workers = start("distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                        "--nworkers", "2", "--nthreads", "1", "--no-dashboard",
                        "--local-directory", str(folder), "--tls-ca-file", str(ours / "ca.pem"),
                        "--tls-cert", str(ours / "worker.pem"), "--tls-key",
                        str(ours / "worker.key"))
        from distributed import Client
        from distributed.security import Security

        security = Security(tls_ca_file=str(ours / "ca.pem"),
                            tls_client_cert=str(ours / "client.pem"),
                            tls_client_key=str(ours / "client.key"), require_encryption=True)
        with Client(address, security=security, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        yield address
    finally:
        if workers is not None:
            stop(workers)
        stop(scheduler)


def convert(out, *args, env=None):
    return subprocess.run([sys.executable, "-m", "quib", "convert", "--to", "quib", "--out",
                           str(out), *args, str(CORPUS)], capture_output=True, text=True,
                          env={**os.environ, **QUICK, **(env or {})}, timeout=300)


def assert_same_as_quib_convert(out, quib_cli, tmp_path):
    reference = tmp_path / "reference"
    subprocess.run([quib_cli, "convert", "--to", "quib", "--out", str(reference), str(CORPUS)],
                   check=True, capture_output=True)
    assert sorted(os.listdir(out)) == sorted(os.listdir(reference))
    for name in os.listdir(reference):
        assert (out / name).read_bytes() == (reference / name).read_bytes(), name


def test_a_client_of_the_ca_converts(cluster, ours, quib_cli, tmp_path):
    result = convert(tmp_path / "out", "--scheduler", cluster, "--tls-ca", str(ours / "ca.pem"),
                     "--tls-cert", str(ours / "client.pem"), "--tls-key",
                     str(ours / "client.key"))
    assert result.returncode == 0, result.stderr
    assert " 2 workers: " in result.stderr.splitlines()[-1]
    assert_same_as_quib_convert(tmp_path / "out", quib_cli, tmp_path)


def test_a_client_of_the_ca_converts_from_dask_configuration(cluster, ours, quib_cli, tmp_path):
    env = {"DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION": "True",
           "DASK_DISTRIBUTED__COMM__TLS__CA_FILE": str(ours / "ca.pem"),
           "DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT": str(ours / "client.pem"),
           "DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY": str(ours / "client.key")}
    result = convert(tmp_path / "out", "--scheduler", cluster, env=env)
    assert result.returncode == 0, result.stderr
    assert_same_as_quib_convert(tmp_path / "out", quib_cli, tmp_path)


def handshake(address, ca, certificate=None):
    """Whether the scheduler at address accepts a TLS client that trusts ca
    and shows certificate (a (cert, key) pair, or None for none): True when
    the connection stays open, waiting for the client to speak."""
    host, port = address.replace("tls://", "").rsplit(":", 1)
    context = ssl.create_default_context(cafile=str(ca))
    context.check_hostname = False
    if certificate is not None:
        context.load_cert_chain(*map(str, certificate))
    with socket.create_connection((host, int(port)), timeout=10) as raw:
        try:
            with context.wrap_socket(raw) as tls:
                # TLS 1.3 refuses a client's certificate after the handshake,
                # at its first read.
                tls.settimeout(2)
                return tls.recv(1) != b""
        except socket.timeout:
            return True
        except (ssl.SSLError, ConnectionError):
            return False


@pytest.mark.parametrize("client", ["ours", "none", "theirs"])
def test_the_scheduler_refuses_tls_without_a_certificate_of_its_ca(cluster, ours, theirs, client):
    certificate = {"ours": (ours / "client.pem", ours / "client.key"), "none": None,
                   "theirs": (theirs / "client.pem", theirs / "client.key")}[client]
    assert handshake(cluster, ours / "ca.pem", certificate) == (client == "ours")


REFUSED = ["no TLS configuration", "another CA's certificate", "plain TCP"]


@pytest.mark.parametrize("client", REFUSED)
def test_a_client_without_a_certificate_of_the_ca_converts_nothing(cluster, ours, theirs, tmp_path,
                                                                   client):
    if client == "no TLS configuration":
        args = ["--scheduler", cluster]
    elif client == "another CA's certificate":
        # Their CA trusted by the client, so that only the scheduler's check refuses it.
        args = ["--scheduler", cluster, "--tls-ca", str(theirs / "ca.pem"), "--tls-cert",
                str(theirs / "client.pem"), "--tls-key", str(theirs / "client.key")]
    else:
        args = ["--scheduler", cluster.replace("tls://", "tcp://")]
    started = time.monotonic()
    result = convert(tmp_path / "out", *args)
    assert result.returncode == 1, result.stderr
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith(f"python3 -m quib convert: {args[1]}: "), last
    assert not (tmp_path / "out").exists() or not os.listdir(tmp_path / "out")
    assert time.monotonic() - started < 60
