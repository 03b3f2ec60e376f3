#!/usr/bin/env bash
# make check: the test suite under AddressSanitizer + UndefinedBehaviorSanitizer
# and under ThreadSanitizer, each fuzz target for a bounded time, the interop
# test against softflowd, nfreplay, tcpdump and tshark, and the program read
# through the accessibility bus, and the Debian package (tools/check-package.sh).
# Any finding fails it.
#
# Variables (all optional):
#   FUZZ_SECONDS  time per fuzz target (default 60)
#   JOBS          parallel build jobs (default: number of cores)
#   BUILD_ASAN, BUILD_TSAN, BUILD_FUZZ  build folders
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
BUILD_ASAN=${BUILD_ASAN:-build-asan}
BUILD_TSAN=${BUILD_TSAN:-build-tsan}
BUILD_FUZZ=${BUILD_FUZZ:-build-fuzz}
SANITIZER_OPTIONS_DIR=$PWD/tools/check

step() { printf '\n=== %s (%ds so far)\n' "$*" "$SECONDS"; }

step "ASan + UBSan: build"
cmake -S . -B "$BUILD_ASAN" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD_ASAN" -j "$JOBS"

step "ASan + UBSan: test suite, interop and accessibility bus included"
(cd "$BUILD_ASAN" &&
    ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    TREVANIX_REQUIRE_INTEROP=1 TREVANIX_REQUIRE_ATSPI=1 \
    ctest --output-on-failure -j "$JOBS")

step "TSan: build the tests labelled threads"
cmake -S . -B "$BUILD_TSAN" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
# A test's program is named after it (tests/CMakeLists.txt, trevanix_test).
mapfile -t TSAN_TESTS < <(cd "$BUILD_TSAN" && ctest -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ "${#TSAN_TESTS[@]}" -eq 0 ]; then
    echo "no test is labelled threads" >&2
    exit 1
fi
echo "${TSAN_TESTS[*]}"
cmake --build "$BUILD_TSAN" -j "$JOBS" --target "${TSAN_TESTS[@]}"

step "TSan: run"
# die_after_fork=0: tests start nfsim with QProcess, whose child only execs.
(cd "$BUILD_TSAN" &&
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$SANITIZER_OPTIONS_DIR/tsan.supp" \
    ctest --output-on-failure -j "$JOBS" -L threads)

step "Fuzz targets: build"
CXX=clang++ cmake -S fuzz -B "$BUILD_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_FUZZ" -j "$JOBS"

for target in datagramreport templatedreport sflowdecoder exporteraccounting templatecatalog findings timeverdict settingsfile inivalue capturereader; do
    step "Fuzz $target for ${FUZZ_SECONDS}s"
    work="$BUILD_FUZZ/work/$target"
    mkdir -p "$work"
    options=()
    [ -f "fuzz/$target.dict" ] && options+=("-dict=fuzz/$target.dict")
    # New inputs go to the work folder; the committed seeds stay as they are.
    "$BUILD_FUZZ/${target}_fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
        -artifact_prefix="$BUILD_FUZZ/work/$target-" "${options[@]}" \
        "$work" "fuzz/corpus/$target" 2>"$BUILD_FUZZ/$target.log" || {
        tail -n 60 "$BUILD_FUZZ/$target.log"
        echo "fuzz target $target found a fault; the input is in $BUILD_FUZZ/work/" >&2
        exit 1
    }
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
        "$BUILD_FUZZ/$target.log"
done

step "Debian package: fresh clone, lintian, validators, install, use, removal"
JOBS="$JOBS" tools/check-package.sh

step "make check passed"
