"""JUnit reports for scripts/test.sh: counts the test cases of reports, and writes
one for a job whose tool writes none.

  junit.py count REPORT...   prints "passed failed skipped" over the reports' test
                             cases (a missing report counts nothing)
  junit.py write REPORT SUITE
                             writes REPORT from lines "name<TAB>pass|fail|skip<TAB>detail"
                             on standard input

A case fails when it holds a <failure> or an <error>, and is skipped when it holds
<skipped> or CTest marks it not run; every other case passed.
"""

import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def count(paths):
    passed = failed = skipped = 0
    for path in paths:
        if not Path(path).is_file():
            continue
        for case in ET.parse(path).getroot().iter("testcase"):
            if case.find("failure") is not None or case.find("error") is not None:
                failed += 1
            elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
                skipped += 1
            else:
                passed += 1
    print(passed, failed, skipped)


def write(path, suite):
    root = ET.Element("testsuites")
    cases = ET.SubElement(root, "testsuite", name=suite)
    total = failures = skips = 0
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        name, status, detail = (line.split("\t", 2) + ["", ""])[:3]
        case = ET.SubElement(cases, "testcase", name=name, classname=suite)
        total += 1
        if status == "fail":
            failures += 1
            ET.SubElement(case, "failure", message=detail or "failed")
        elif status == "skip":
            skips += 1
            ET.SubElement(case, "skipped", message=detail or "skipped")
        elif status != "pass":
            raise SystemExit(f"junit.py: {name}: status {status!r} is not pass, fail or skip")
    cases.set("tests", str(total))
    cases.set("failures", str(failures))
    cases.set("skipped", str(skips))
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def main(argv):
    if len(argv) >= 2 and argv[1] == "count":
        count(argv[2:])
    elif len(argv) == 4 and argv[1] == "write":
        write(argv[2], argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
