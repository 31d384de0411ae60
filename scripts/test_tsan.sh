#!/usr/bin/env bash
# Builds the tests of the threaded code (TCP client, scan worker, worker
# threads) under ThreadSanitizer in build-tsan/ and runs them. Any report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TSAN_BUILD_DIR:-build-tsan}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUELT_SANITIZE_THREAD=ON -DQUELT_BUILD_BENCH=OFF
fi
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target test_threads
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# The tests run in an isolated home of their own (test_main.cc).
exec "$BUILD_DIR/tests/test_threads" "$@"
