#!/bin/sh
# Installs dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer, checks that no
# inline variable has two definitions, and runs the tests,
# all but those labelled corpus-full (the long sweeps: ctest -L corpus-full runs them).
# A run that executes no test fails. VK_JOBS sets the build and test parallelism (default: every
# core), so the suite can run beside other work.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
BUILD=${VK_BUILD_DIR:-build-asan}
JOBS=${VK_JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DASAN=ON -DVK_BENCH=OFF >/dev/null
cmake --build "$BUILD" --parallel "$JOBS"
tools/check-odr.sh "$BUILD"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$JOBS" -LE corpus-full "$@"
