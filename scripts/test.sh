#!/usr/bin/env bash
# Builds and runs every test: the release build with the benchmarks (which
# are not run) and the .deb made from it, the debug build with the end-to-end
# tests, the unit and integration tests under AddressSanitizer and
# ThreadSanitizer, then every fuzzer for 30 seconds (scripts/fuzz.sh), then the Windows
# build's tests under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The compiler cache (the build files use it when it is there) shares its
# entries between clones in different folders: paths under the clone are
# hashed relative to it.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

run_preset() {
  local preset=$1
  echo "=== $preset build $(date +%T) ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset tests $(date +%T) ==="
  # Most tests wait on the tools, browsers and servers they start, so they
  # run side by side, one per core.
  ctest --preset "$preset" --timeout 900 --parallel "$(nproc)"
}

# The .deb a user installs, unpacked and started, and the benchmarks, whose
# build at -O3 with warnings as errors is checked so that it keeps building
# (they are run by hand: docs/benchmarks.md). One build serves both: the
# bench preset is the release preset with the benchmarks added.
if [ "$#" -eq 0 ]; then
  echo "=== release build, with the benchmarks $(date +%T) ==="
  cmake --preset bench >/dev/null
  cmake --build --preset bench
  echo "=== release package $(date +%T) ==="
  ctest --test-dir build/bench -L package --output-on-failure
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(debug asan tsan fuzz windows)
for p in "${presets[@]}"; do
  # The fuzzers and the Windows build (under Wine) have scripts of their own.
  if [ "$p" = fuzz ]; then scripts/fuzz.sh
  elif [ "$p" = windows ]; then scripts/test-windows.sh
  else run_preset "$p"; fi
done
