"""The client of test_hosts.py, run on the scheduler's host: converts the
pages over TLS, kills one worker's process and cuts the other's network
mid-run, and prints the run as JSON.

Arguments: the scheduler's address, the certificates' folder, the inputs'
folder, the outputs' folder, then for the worker to kill and the worker to cut
their host's address and network namespace."""

import json
import os
import signal
import subprocess
import sys
import threading

from distributed import Client
from distributed.security import Security

from quib import convert

# nftables rules that drop everything in and out but the loopback: a host
# whose cable is pulled, its processes still running.
CUT = """table inet quib_cut {
  chain input { type filter hook input priority -300; policy drop; iif "lo" accept; }
  chain output { type filter hook output priority -300; policy drop; oif "lo" accept; }
}
"""


def main():
    address, certificates, inputs, out, kill_host, kill_namespace, cut_host, cut_namespace = \
        sys.argv[1:]
    security = Security(tls_ca_file=os.path.join(certificates, "ca.pem"),
                        tls_client_cert=os.path.join(certificates, "client.pem"),
                        tls_client_key=os.path.join(certificates, "client.key"),
                        require_encryption=True)
    client = Client(address, security=security, timeout=60)
    client.wait_for_workers(2, timeout=60)
    pids = client.run(os.getpid)
    worker = {host: next(w for w in pids if w.split("://")[1].rsplit(":", 1)[0] == host)
              for host in (kill_host, cut_host)}
    count = 0
    done = []
    lock = threading.Lock()
    total = len(os.listdir(inputs))

    def interrupt(outcome):
        nonlocal count
        with lock:
            count += 1
            if count == total // 8:
                os.kill(pids[worker[kill_host]], signal.SIGKILL)
                done.append("killed")
            elif count == total // 3:
                subprocess.run(["ip", "netns", "exec", cut_namespace, "nft", "-f", "-"],
                               input=CUT, text=True, check=True)
                done.append("cut")

    summary = convert.run(client, [inputs], out, convert.Settings("quib"), on_outcome=interrupt)
    print(json.dumps({"text": summary.text(), "statuses": [o.status for o in summary.outcomes],
                      "killed": worker[kill_host], "cut": worker[cut_host], "done": done}))
    client.close()


if __name__ == "__main__":
    main()
