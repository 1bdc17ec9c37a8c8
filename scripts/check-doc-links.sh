#!/usr/bin/env bash
# Checks what README.md and docs/*.md point at: every relative link and
# picture resolves to a file of the repository, every #anchor to a heading of
# the page it names, and every path in code (`lib/host/host_records.hpp`)
# that starts with one of the repository's top folders names a file or
# folder that exists, or a program the build makes in that folder
# (`bench/quib-bench`: a target of the CMake files). Paths with placeholders
# (<triplet>, *, $VAR) and those of build trees (build/...) are not checked. The pages that other work brings,
# listed in $pending, may be missing: they are reported, not failed.
# Prints each broken reference as FILE:LINE: and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

pending="docs/api.md docs/packaging.md docs/cluster.md"

QUIB_PENDING_DOCS="$pending" /usr/bin/python3 - README.md docs/*.md <<'EOF'
import os
import re
import sys

pending = set(os.environ["QUIB_PENDING_DOCS"].split())
top = {e for e in os.listdir(".") if os.path.isdir(e) and not e.startswith(".") and e != "build"}
link = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
code = re.compile(r"`([^`\n]+)`")
fence = re.compile(r"^\s*```")
targets = set()
for folder, dirs, files in os.walk("."):
    dirs[:] = [d for d in dirs if not d.startswith(".") and d not in ("build", "node_modules")]
    if "CMakeLists.txt" in files:
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
            targets |= set(re.findall(r"add_(?:executable|library)\(\s*([\w.-]+)", f.read()))


def slug(heading):
    """A heading's anchor as GitHub makes it."""
    text = re.sub(r"`|\*\*?|_(?=\w)|(?<=\w)_", "", heading.strip().lower())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, seen, inside = set(), {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if fence.match(line):
                inside = not inside
                continue
            m = None if inside else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if m:
                base = slug(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
    return found


broken = 0
checked = 0
missing_pending = set()


def fail(where, message):
    global broken
    broken += 1
    print(f"{where}: {message}")


for page in sys.argv[1:]:
    here = os.path.dirname(page)
    inside = False
    with open(page, encoding="utf-8") as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        where = f"{page}:{number}"
        if fence.match(line):
            inside = not inside
            continue
        if inside:
            continue
        for target in link.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # http:, https:, mailto:
            checked += 1
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(here, path)) if path else page
            if not os.path.exists(resolved):
                if resolved in pending:
                    missing_pending.add(resolved)
                else:
                    fail(where, f"link to {target}: no file {resolved}")
                continue
            if anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                fail(where, f"link to {target}: no heading #{anchor} in {resolved}")
        for span in code.findall(re.sub(link, "", line)):
            for word in span.split():
                word = word.rstrip(",;:.)").lstrip("(")
                first = word.split("/", 1)[0]
                if "/" not in word or first not in top or re.search(r"[<>*${}|=\[\]]", word):
                    continue
                checked += 1
                made = os.path.basename(word) in targets and os.path.isdir(os.path.dirname(word))
                if not os.path.exists(word) and not made and word not in pending:
                    fail(where, f"path {word} does not exist")

for name in sorted(missing_pending):
    print(f"check-doc-links: {name} is not written yet (other work brings it)")
print(f"check-doc-links: {checked} links and paths in {len(sys.argv) - 1} pages, {broken} broken")
sys.exit(1 if broken else 0)
EOF
