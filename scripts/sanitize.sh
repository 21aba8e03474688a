#!/usr/bin/env bash
# Builds the test suite under sanitizers and runs it; any report fails.
#
#   1. AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
#      (build-asan): the in-process tests and the black-box tests of the
#      built program (fixed port).
#   2. ThreadSanitizer (build-tsan): the in-process tests, the server's
#      among them.
#
# JOBS sets the build jobs (default 2). ASAN_BUILD_DIR and TSAN_BUILD_DIR
# move the build folders.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
asan_dir=${ASAN_BUILD_DIR:-$source_dir/build-asan}
tsan_dir=${TSAN_BUILD_DIR:-$source_dir/build-tsan}

configure() {  # build dir, sanitizers
  cmake -S "$source_dir" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DLUMVERA_SANITIZE="$2" >/dev/null
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure "$asan_dir" "address;undefined"
cmake --build "$asan_dir" -j "$jobs" --target lumvera_tests lumvera
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$asan_dir/tests/lumvera_tests" --gtest_brief=1 --gtest_filter=-ReplySenderLargeFiles.*
# These hold the server to a memory budget of a few MiB while it sends a
# large file. AddressSanitizer's allocator (freed blocks kept back, red zones)
# moves the resident size by about as much, so the budget is left to the other
# builds; the large-file paths themselves still run here.
ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=0 "$asan_dir/tests/lumvera_tests" --gtest_brief=1 \
  --gtest_filter=ReplySenderLargeFiles.*-ReplySenderLargeFiles.GibibyteFileArrivesWholeWithoutGrowingTheServer
cmake --build "$asan_dir" -j "$jobs" --target lumvera_blackbox_tests
"$asan_dir/tests/lumvera_blackbox_tests" --gtest_brief=1
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== ThreadSanitizer"
configure "$tsan_dir" "thread"
cmake --build "$tsan_dir" -j "$jobs" --target lumvera_tests
# ThreadSanitizer's shadow memory wants the fixed layout; newer kernels'
# wider address randomisation breaks it, so run without randomisation.
run_tsan=("$tsan_dir/tests/lumvera_tests" --gtest_brief=1)
if command -v setarch >/dev/null; then run_tsan=(setarch "$(uname -m)" -R "${run_tsan[@]}"); fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "${run_tsan[@]}"
echo "sanitizers: no reports"
