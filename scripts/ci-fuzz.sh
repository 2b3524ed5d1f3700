#!/usr/bin/env bash
# Builds the render-action fuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time from the
# committed seed corpus.
#   ci-fuzz.sh [seconds]   (60 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizers/env.sh
seconds="${1:-60}"
jobs="${JOBS:-$(nproc)}"

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVQ_BUILD_FUZZER=ON -DVQ_SANITIZE=address,undefined \
  -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF -DVQ_BUILD_TOOLS=OFF
cmake --build build-fuzz -j"$jobs" --target render_fuzzer

# New inputs go to a scratch folder; the committed corpus is only read.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
status=0
build-fuzz/fuzz/render_fuzzer -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$work/corpus" fuzz/corpus > "$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 80 "$work/log"
  for f in "$work"/artifacts/*; do
    [ -e "$f" ] && echo "failing input $(basename "$f"): $(base64 -w0 "$f")"
  done
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
tail -n 6 "$work/log"
runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo 0)"
echo "fuzz: $runs renders in ${seconds}s, no invariant broken"
