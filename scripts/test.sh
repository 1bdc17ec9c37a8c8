#!/usr/bin/env bash
# Builds from nothing and runs every test, as independent jobs side by side:
#   release     the Linux build and its tests (workflow preset release)
#   win32-wine  both Win32 DLLs cross-built and tested under wine (win32-wine)
#   win64-wine  the Win64 DLLs cross-built and tested under wine64 (win64-wine),
#               then the zip of every Windows DLL (scripts/package-windows.sh)
#   qt          the Qt image-format plug-in for Qt 5 and Qt 6 and its tests (qt)
#   asan, tsan  the sanitizer builds: every test under ASan and UBSan, the tests
#               labelled threads under TSan (every test while none carries it)
#   fuzz        each fuzz target for QUIB_FUZZ_SECONDS (default 20) after its build
#   python      the Python package (after release, whose libquib.a it links)
#   web         the browser viewer in headless Chromium (after release, whose
#               quib and quib-bench-decode its speed comparison runs)
#   package     the Debian package and the user's checks
#   gimp        the GIMP plug-in built alone (workflow preset gimp) and tested in
#               GIMP's batch mode
#   lint        clang-tidy (.clang-tidy) and cppcheck on the library's sources
#   format      clang-format --dry-run -Werror on every C and C++ source
#   bash scripts/test.sh [JOB...]     (default: every job)
# Installs what is missing first. Runs as many jobs at once as a third of the
# cores (at least 2; QUIB_CI_SLOTS overrides it), each building and testing with
# its share of them: a third of them for each of the three long builds (release,
# asan, tsan), an equal part for the others. Each job's output goes
# to build/ci/logs/JOB.log and its JUnit report to build/ci/junit/; the table
# at the end counts the reports' test cases. Fails when any job failed.
set -euo pipefail
cd "$(dirname "$0")/.."

all_jobs=(release asan tsan win32-wine win64-wine qt gimp package fuzz lint format python web)
declare -A after=([python]=release [web]=release)
# The long builds, which take more of the cores than the other jobs.
heavy=" release asan tsan "
ci=build/ci

sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
  else
    find . \( -path ./build -o -path ./node_modules -o -path ./.git \) -prune -o -type f \
      \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print |
      sed 's|^\./||' | sort
  fi
}

# One case per check; a check's findings are in the job's log.
junit_cases() {
  /usr/bin/python3 scripts/junit.py write "$QUIB_JUNIT_DIR/$1.xml" "$1"
}

job_release() { cmake --workflow --preset release; }
job_win32-wine() { cmake --workflow --preset win32-wine; }
job_qt() { cmake --workflow --preset qt; }
job_win64-wine() {
  local rc=0 zip=pass
  cmake --workflow --preset win64-wine || rc=$?
  bash scripts/package-windows.sh || zip=fail
  printf 'package-windows\t%s\tthe zip and its checks: in the log\n' "$zip" | junit_cases win64-wine-zip
  [ "$rc" -eq 0 ] && [ "$zip" = pass ]
}
job_asan() { cmake --workflow --preset asan; }

job_tsan() {
  cmake --workflow --preset tsan
  read -r passed failed skipped < <(/usr/bin/python3 scripts/junit.py count "$QUIB_JUNIT_DIR/tsan.xml")
  if [ $((passed + failed + skipped)) -eq 0 ]; then
    echo "test.sh: no test carries the label threads: every test runs under ThreadSanitizer" >&2
    ctest --preset tsan-all
  fi
}

job_fuzz() {
  cmake --workflow --preset fuzz
  local rc=0
  bash fuzz/run.sh "${QUIB_FUZZ_SECONDS:-20}" || rc=$?
  # A target fails when it found anything or ran nothing, as fuzz/run.sh judges.
  local logs t runs found
  for logs in build/fuzz/logs/*/; do
    t=$(basename "$logs")
    runs=$(cat "$logs"*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
      awk '{s += $1} END {print s + 0}')
    found=$(find "build/fuzz/artifacts/$t" -type f | wc -l)
    if [ "$found" -ne 0 ]; then
      printf '%s\tfail\t%s inputs in build/fuzz/artifacts/%s\n' "$t" "$found" "$t"
    elif [ "$runs" -eq 0 ]; then
      printf '%s\tfail\tno input ran\n' "$t"
    else
      printf '%s\tpass\t\n' "$t"
    fi
  done | junit_cases fuzz
  return "$rc"
}

job_python() {
  cmake --workflow --preset python
  QUIB_BUILD_DIR=build/ci-release bash scripts/test-python.sh
}

job_web() {
  cmake --workflow --preset web
  QUIB_BUILD_DIR=build/ci-release bash scripts/test-web.sh
}

job_package() { bash scripts/test-package.sh; }
job_gimp() { cmake --workflow --preset gimp; }

job_lint() {
  cmake --preset lint >/dev/null
  # The library's translation units, once each (object libraries share them),
  # without the GCC options that clang's front end refuses.
  local commands=build/lint/library
  mkdir -p "$commands"
  /usr/bin/python3 -c '
import json, sys
gcc_only = {"-fno-gnu-unique"}
seen, kept = set(), []
for entry in json.load(open("build/lint/compile_commands.json")):
    if "/lib/" in entry["file"] and entry["file"] not in seen:
        seen.add(entry["file"])
        if "arguments" in entry:
            entry["arguments"] = [a for a in entry["arguments"] if a not in gcc_only]
        else:
            entry["command"] = " ".join(a for a in entry["command"].split(" ") if a not in gcc_only)
        kept.append(entry)
json.dump(kept, open(sys.argv[1], "w"), indent=1)
print("\n".join(e["file"] for e in kept))
' "$commands/compile_commands.json" >"$commands/files"
  local tidy=pass cppcheck=pass
  xargs <"$commands/files" -P "$CMAKE_BUILD_PARALLEL_LEVEL" -n 2 clang-tidy -p "$commands" --quiet || tidy=fail
  # warning, performance and portability: the classes without false alarms on
  # code whose system headers cppcheck does not read.
  cppcheck --project="$commands/compile_commands.json" -j "$CMAKE_BUILD_PARALLEL_LEVEL" \
    --enable=warning,performance,portability --std=c++20 --inline-suppr --quiet \
    --error-exitcode=1 --template='{file}:{line}: {severity} [{id}] {message}' || cppcheck=fail
  printf 'clang-tidy\t%s\tfindings in the log\ncppcheck\t%s\tfindings in the log\n' \
    "$tidy" "$cppcheck" | junit_cases lint
  [ "$tidy" = pass ] && [ "$cppcheck" = pass ]
}

job_format() {
  local files
  mapfile -t files < <(sources)
  local status=pass
  clang-format --dry-run -Werror "${files[@]}" || status=fail
  printf 'clang-format\t%s\tfiles that differ from .clang-format: in the log\n' "$status" |
    junit_cases format
  [ "$status" = pass ]
}

# One job in the foreground: bash scripts/test.sh --job NAME (how the jobs run).
if [ "${1:-}" = --job ]; then
  "job_$2"
  exit
fi

jobs=("$@")
if [ ${#jobs[@]} -eq 0 ]; then jobs=("${all_jobs[@]}"); fi
for j in "${jobs[@]}"; do
  if ! declare -F "job_$j" >/dev/null; then
    echo "test.sh: unknown job '$j' (${all_jobs[*]})" >&2
    exit 2
  fi
done

source scripts/deps.sh all
cores=$(nproc)
slots="${QUIB_CI_SLOTS:-$(((cores + 2) / 3))}"
if [ "$slots" -lt 2 ]; then slots=2; fi
share=$(((cores + slots - 1) / slots))
heavy_share=$(((cores + 2) / 3))
if [ "$heavy_share" -lt "$share" ]; then heavy_share=$share; fi
rm -rf "$ci"
mkdir -p "$ci/logs" "$ci/junit"
export QUIB_JUNIT_DIR="$PWD/$ci/junit"
echo "test.sh: ${#jobs[@]} jobs, $slots at once, on $cores cores: $heavy_share each for${heavy%" "}," \
  "$share for the others; logs in $ci/logs/" >&2

declare -A state started took pid_job
pending=("${jobs[@]}")
running=0
selected=" ${jobs[*]} "

# Jobs are started in their order as slots free up; a job waits for the one it
# comes after, when that is selected too, and is not run when that failed.
start_ready() {
  local keep=() j dep n
  for j in "${pending[@]}"; do
    dep="${after[$j]:-}"
    if [ -n "$dep" ] && [[ "$selected" == *" $dep "* ]] && [ "${state[$dep]:-}" != passed ]; then
      if [ "${state[$dep]:-}" = failed ] || [ "${state[$dep]:-}" = "not run" ]; then
        state[$j]="not run"
        took[$j]=0
        echo "test.sh: $j not run: $dep failed" >&2
      else
        keep+=("$j")
      fi
      continue
    fi
    if [ "$running" -ge "$slots" ]; then
      keep+=("$j")
      continue
    fi
    # The job's share of the cores: its builds' and tests' parallelism, and
    # what nproc tells the scripts it runs (nproc honours OMP_NUM_THREADS).
    n=$share
    if [[ "$heavy" == *" $j "* ]]; then n=$heavy_share; fi
    CMAKE_BUILD_PARALLEL_LEVEL=$n CTEST_PARALLEL_LEVEL=$((2 * n)) OMP_NUM_THREADS=$n \
      setsid bash scripts/test.sh --job "$j" >"$ci/logs/$j.log" 2>&1 </dev/null &
    pid_job[$!]="$j"
    started[$j]=$SECONDS
    state[$j]=running
    running=$((running + 1))
    echo "test.sh: $(date -u +%T) $j started (-j $n)" >&2
  done
  pending=("${keep[@]}")
}

stop_jobs() {
  local p
  for p in "${!pid_job[@]}"; do kill -- "-$p" 2>/dev/null || true; done
}
trap 'stop_jobs; exit 130' INT TERM

start_ready
while [ "$running" -gt 0 ]; do
  rc=0
  wait -n -p done_pid || rc=$?
  j="${pid_job[$done_pid]:-}"
  if [ -z "$j" ]; then continue; fi
  unset "pid_job[$done_pid]"
  running=$((running - 1))
  took[$j]=$((SECONDS - started[$j]))
  if [ "$rc" -eq 0 ]; then state[$j]=passed; else state[$j]=failed; fi
  echo "test.sh: $(date -u +%T) $j ${state[$j]} in ${took[$j]} s" >&2
  if [ "$rc" -ne 0 ]; then
    echo "---- the end of $ci/logs/$j.log ----" >&2
    tail -n 40 "$ci/logs/$j.log" >&2
    echo "----" >&2
  fi
  start_ready
done

total_passed=0 total_failed=0 total_skipped=0 failed_jobs=0
printf '\n%-11s %-8s %7s %7s %7s %8s\n' job result time passed failed skipped
for j in "${jobs[@]}"; do
  read -r passed failed skipped < <(/usr/bin/python3 scripts/junit.py count "$ci/junit/$j.xml" \
    "$ci/junit/$j"-*.xml)
  if [ "${state[$j]}" != passed ]; then failed_jobs=$((failed_jobs + 1)); fi
  printf '%-11s %-8s %4d:%02d %7d %7d %7d\n' "$j" "${state[$j]}" $((took[$j] / 60)) \
    $((took[$j] % 60)) "$passed" "$failed" "$skipped"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
done
printf '%-11s %-8s %4d:%02d %7d %7d %7d\n' total "" $((SECONDS / 60)) $((SECONDS % 60)) \
  "$total_passed" "$total_failed" "$total_skipped"
echo "test.sh: $total_passed passed, $total_failed failed, $total_skipped skipped (JUnit reports in $ci/junit/); $failed_jobs of ${#jobs[@]} jobs did not pass"
[ "$failed_jobs" -eq 0 ]
