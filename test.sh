#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test.  Exits non-zero on a failure.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
ktv_install_missing "${KTV_PACKAGES[@]}" "${KTV_TEST_PACKAGES[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$KTV_ROOT/tests/lsan.supp:print_suppressions=0"

# KTV_WERROR=1 (set by CI, .ci/run): a compiler warning fails the build.
# The warnings are read from the build's output rather than made errors by a
# flag, so that the compile commands, and with them the ccache entries, are
# the same with and without it (a hit replays the compiler's warnings).
ktv_build() {
  local log rc warning='^[^ ]+:[0-9]+:([0-9]+:)? warning:'
  log=$(mktemp)
  set +e
  cmake --build "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -eq 0 ] && [ "${KTV_WERROR:-0}" = 1 ] &&
     grep -Eq "$warning" "$log"; then
    echo "The build printed compiler warnings (KTV_WERROR=1):" >&2
    grep -E "$warning" "$log" | sort -u >&2
    rc=1
  fi
  rm -f "$log"
  return "$rc"
}

# Shared libraries: some two hundred test programs linking every library
# statically would take over 20 GB of disk.
# No test runs a benchmark program: they are built here (a check that they
# still compile) where there is time for it, KTV_BUILD_BENCH=1, the default
# on machines of eight cores or more; the Release builds build them anyway.
bench=$([ "${KTV_BUILD_BENCH:-$([ "$KTV_JOBS" -ge 8 ] && echo 1 || echo 0)}" = 1 ] && echo ON || echo OFF)
build="$KTV_ROOT/build-asan"
ktv_configure "$build" -DCMAKE_BUILD_TYPE=Debug -DKTV_SANITIZE=ON -DKTV_TESTS=ON -DKTV_BENCH="$bench" -DKTV_SHARED_LIBS=ON
ktv_build "$build" -j "$KTV_JOBS"

# The sanitizer build replays every fuzz corpus itself (its fuzz targets
# link replay_main.cpp).  The libFuzzer build of the same targets (clang)
# compiles every reader a second time, so it runs where there is time for
# it: KTV_RUN_FUZZ=1, the default on machines of eight cores or more.
if [ "${KTV_RUN_FUZZ:-$([ "$KTV_JOBS" -ge 8 ] && echo 1 || echo 0)}" = 1 ] &&
   command -v clang++ >/dev/null 2>&1; then
  fuzz="$KTV_ROOT/build-fuzz"
  ktv_configure "$fuzz" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKTV_SANITIZE=ON -DKTV_FUZZ=ON -DKTV_TESTS=ON -DKTV_BENCH=OFF
  ktv_build "$fuzz" -j "$KTV_JOBS" --target ktv_fuzz_all
  ctest --test-dir "$fuzz" --output-on-failure -j "$KTV_JOBS" -R '^fuzz_'
fi

ctest --test-dir "$build" --output-on-failure -j "$KTV_JOBS"

# The threaded parts under ThreadSanitizer, in a build of their own:
# tests/tsan.sh (its head lists the tests it runs), run here when
# KTV_RUN_TSAN=1 or on its own; KTV_TSAN_JOBS bounds its parallel jobs.
if [ "${KTV_RUN_TSAN:-0}" = 1 ]; then
  "$KTV_ROOT/tests/tsan.sh"
fi
