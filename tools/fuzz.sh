#!/bin/sh
# Builds the libFuzzer targets with clang (through ccache) and runs each for SECONDS (default 60)
# from a copy of its seed folder; the committed seeds are never written. Finds land in
# <build>/fuzz-runs/<target>/ as crash-*, leak-*, timeout-* or oom-* files; the script fails when
# any target found one.
#   tools/fuzz.sh [SECONDS]
# Environment: VK_FUZZ_BUILD_DIR (build-fuzz), VK_FUZZ_JOBS (targets run side by side, default 1),
# VK_FUZZ_FILTER (a grep pattern on the target names), VK_FUZZ_BUILD_JOBS (build parallelism),
# VK_FUZZ_SEED (libFuzzer's random seed, for runs that repeat; random when unset), VK_FUZZ_OPT
# (compiler optimisation and debug flags, default "-O2 -g"; CI builds with "-O1 -g0", which
# compiles and links faster).
set -e
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
BUILD=${VK_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${VK_FUZZ_JOBS:-1}
FILTER=${VK_FUZZ_FILTER:-.}

# The cache serves any clone of the repository: paths below it are hashed relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
OPT=${VK_FUZZ_OPT:--O2 -g}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$OPT" \
    -DCMAKE_CXX_FLAGS="$OPT" -DVK_FUZZ=ON -DVK_TESTS=OFF -DVK_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target fuzzers --parallel "${VK_FUZZ_BUILD_JOBS:-$(nproc)}"

RUNS="$BUILD/fuzz-runs"
mkdir -p "$RUNS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# Settings, logs and locks of the code under test stay in the run folder.
export HOME="$PWD/$RUNS/home" XDG_RUNTIME_DIR="$PWD/$RUNS/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# run_one NAME EXECUTABLE SEEDS: one target; its log is <run>/log.txt.
run_one() {
    dir="$RUNS/$1"
    mkdir -p "$dir/corpus"
    # The corpus of an earlier run stays and grows; the seeds are copied in each time.
    cp -R "$3/." "$dir/corpus/"
    rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
    # libcups takes a line buffer of whatever a page header asks for (up to 4 GiB, never touched
    # beyond the data) before the filter sees the header: only that target may ask that much.
    limit=""
    [ "$1" = fuzz_raster_filter ] && limit="-malloc_limit_mb=10240"
    set +e
    "$2" $limit -max_total_time="$SECONDS_EACH" -timeout=25 -seed="${VK_FUZZ_SEED:-0}" -print_final_stats=1 \
        -artifact_prefix="$dir/" \
        "$dir/corpus" </dev/null >"$dir/log.txt" 2>&1
    rc=$?
    set -e
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt")
    finds=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-28s %10s execs  %s finds  exit %s\n' "$1" "${execs:-?}" "$finds" "$rc"
    [ "$rc" -eq 0 ] && [ "$finds" -eq 0 ]
}

failed=0
LIST="$BUILD/fuzz-targets.txt"
grep -e "$FILTER" "$LIST" > "$RUNS/selected.txt" || true
if [ "$JOBS" -le 1 ]; then
    while read -r name exe seeds; do
        run_one "$name" "$exe" "$seeds" || failed=$((failed + 1))
    done < "$RUNS/selected.txt"
else
    # Side by side: each target in the background, at most JOBS at once.
    # The running targets are counted by their process ids: `jobs` in a command substitution runs
    # in a subshell of its own, which has none, and every target started at once.
    rm -f "$RUNS"/*.failed
    running=""
    while read -r name exe seeds; do
        while :; do
            alive=""
            count=0
            for pid in $running; do
                if kill -0 "$pid" 2>/dev/null; then
                    alive="$alive $pid"
                    count=$((count + 1))
                fi
            done
            running=$alive
            [ "$count" -lt "$JOBS" ] && break
            sleep 1
        done
        (run_one "$name" "$exe" "$seeds" || touch "$RUNS/$name.failed") &
        running="$running $!"
    done < "$RUNS/selected.txt"
    wait
    failed=$(find "$RUNS" -maxdepth 1 -name '*.failed' | wc -l)
fi
total=$(wc -l < "$RUNS/selected.txt")
echo "fuzz: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
