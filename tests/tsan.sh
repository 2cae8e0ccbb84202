#!/usr/bin/env bash
# Builds the tests of every threaded part (the player's demuxer and decoder
# threads, the associations' start-up write, the preferences' owner thread,
# the XML checker thread, the TIFF strip pool, the start-up warm-up, the PDF
# page program's watch thread and the view's wait for it, the archive
# extraction over 7-Zip's threads) under ThreadSanitizer in build-tsan and
# runs them.  Exits non-zero on a report.
# usage: tests/tsan.sh   (test.sh runs it when KTV_RUN_TSAN=1; KTV_TSAN_JOBS
# sets the parallel jobs, all processors by default)
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
ktv_install_missing "${KTV_PACKAGES[@]}" "${KTV_TEST_PACKAGES[@]}"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
# The tests start programs (QProcess, system) from threaded processes, and
# every such child runs another program at once: forks are not refused.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$KTV_ROOT/tests/tsan.supp"
tests=(player_test core_associations_test core_preferences_test xml_dom_test tiff_codec_test app_shell_window_test
       pdfview_test archive_extract_test)
jobs=${KTV_TSAN_JOBS:-$KTV_JOBS}
build="$KTV_ROOT/build-tsan"
ktv_configure "$build" -DCMAKE_BUILD_TYPE=Debug -DKTV_TSAN=ON -DKTV_TESTS=ON -DKTV_BENCH=OFF -DKTV_SHARED_LIBS=ON
cmake --build "$build" -j "$jobs" --target "${tests[@]}"
# A test run in shards is name.1 ... name.n.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "^($(IFS='|'; echo "${tests[*]}"))(\.[0-9]+)?\$"
