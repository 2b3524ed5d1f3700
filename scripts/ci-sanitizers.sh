#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (no recovery), then the concurrency tests built with ThreadSanitizer.
#   ci-sanitizers.sh [asan|tsan]...   (both when no argument)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizers/env.sh
jobs="${JOBS:-$(nproc)}"
# g++'s "undefined" leaves out float-to-int conversions that overflow.
ubsan=address,undefined,float-cast-overflow

asan() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_SANITIZE="$ubsan" -DVQ_BUILD_BENCH=OFF
  cmake --build build-asan -j"$jobs"
  ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs"
}

tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_SANITIZE=thread \
    -DVQ_BUILD_BENCH=OFF -DVQ_BUILD_TOOLS=OFF
  cmake --build build-tsan -j"$jobs" --target bundle_tests
  ctest --test-dir build-tsan --no-tests=error --output-on-failure -j"$jobs" -L bundle -R '^Concurren'
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan)
for step in "${steps[@]}"; do
  case "$step" in
    asan | tsan) "$step" ;;
    *) echo "usage: $0 [asan|tsan]..." >&2; exit 2 ;;
  esac
done
