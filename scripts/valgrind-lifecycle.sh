#!/usr/bin/env bash
# valgrind memcheck over one short whole lifecycle through the built bundle
# (load, describe, create, render, destroy, unload). Fails on any memory
# error and on definite or indirect leaks; "possibly lost" blocks (TBB's
# thread storage) are not counted.
#   valgrind-lifecycle.sh [build folder]   (build by default, as test.sh leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if [ ! -x "$build/tests/bundle_tests" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target bundle_tests
fi
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  --keep-debuginfo=yes --track-origins=yes --num-callers=30 \
  --suppressions=scripts/sanitizers/valgrind.supp \
  "$build/tests/bundle_tests" --gtest_filter='Lifecycle.*'
