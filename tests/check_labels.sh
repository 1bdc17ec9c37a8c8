#!/bin/bash
# Every test of a build directory carries exactly one group label (codec,
# host, api, cli, robustness, bindings); "threads" and "wine" come besides it,
# never alone. Prints each test that breaks this, and how many tests each
# label has.
set -euo pipefail
build=${1:?usage: check_labels.sh BUILD_DIR}
ctest --test-dir "$build" --show-only=json-v1 | /usr/bin/python3 -c '
import collections, json, sys
groups = {"codec", "host", "api", "cli", "robustness", "bindings"}
extra = {"threads", "wine"}
counts = collections.Counter()
bad = 0
tests = json.load(sys.stdin)["tests"]
for test in tests:
    labels = []
    for p in test.get("properties", []):
        if p["name"] == "LABELS":
            labels = p["value"]
    counts.update(labels)
    own = [l for l in labels if l in groups]
    unknown = [l for l in labels if l not in groups | extra]
    if len(own) != 1 or unknown:
        print("%s: labels %s, not one group of %s" % (test["name"], labels or "none", sorted(groups)))
        bad += 1
for label, n in sorted(counts.items()):
    print("check_labels: %-10s %d" % (label, n))
print("check_labels: %d tests, %d without exactly one group" % (len(tests), bad))
sys.exit(1 if bad else 0)
'
