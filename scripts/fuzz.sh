#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzzer over its seed corpus for
# SECONDS seconds each (30 by default), one per core at a time:
# scripts/fuzz.sh [SECONDS]
# Runs them all, then fails when any crashed; the input that crashed is left
# in build/fuzz/crashes/<name>/ and can be replayed with
#   build/fuzz/fuzzers/fuzz_<name> build/fuzz/crashes/<name>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

echo "=== fuzz build $(date +%T) ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# The settings fuzzer writes the file twice per input, each write forced to
# the disk; on a memory file system that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# One fuzzer per core at a time; each one's report is printed when it ends.
run_fuzzer() {
  local fuzzer=$1 name=${1##*/fuzz_}
  # New inputs go to the first folder, under build/: the seeds stay as made.
  local found=build/fuzz/corpus/$name crashes=build/fuzz/crashes/$name
  mkdir -p "$found" "$crashes"
  local status=0
  "$fuzzer" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$found" "tests/fuzz/corpus/$name" >"$crashes.log" 2>&1 || status=$?
  echo "=== fuzz $name (${seconds} s), ended $(date +%T) ==="
  cat "$crashes.log"
  [ "$status" -eq 0 ] || echo "$name" >>build/fuzz/crashed
}

rm -f build/fuzz/crashed
for fuzzer in build/fuzz/fuzzers/fuzz_*; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  run_fuzzer "$fuzzer" &
done
wait

if [ -s build/fuzz/crashed ]; then
  echo "Fuzzers that crashed: $(tr '\n' ' ' <build/fuzz/crashed)(inputs in build/fuzz/crashes/)" >&2
  exit 1
fi
