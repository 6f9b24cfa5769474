#!/usr/bin/env bash
# Sets up and runs every test: Linux unit, integration and end-to-end tests (under Xvfb), the
# Windows build and its tests under Wine, the unit tests again with the address and
# undefined-behaviour sanitizers, and the unit and integration tests with the thread sanitizer.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/setup.sh || exit 1
bash scripts/setup-windows-deps.sh || exit 1
source scripts/test-settings.sh

passed=0
failed=0
failures=()
# Runs ctest with the given arguments and adds its counts to the summary.
count_ctest() {
  local phase=$1
  shift
  local log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  local line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$log"; then rm -f "$log"; return; fi
    failed=$((failed + 1))
    failures+=("$phase: ctest did not finish")
  else
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ "$bad" -gt 0 ] && failures+=("$phase: $bad failed")
  fi
  rm -f "$log"
}
fail_phase() {
  failed=$((failed + 1))
  failures+=("$1")
}

echo "== Linux build"
# The benches too, so that they keep building.
if cmake --preset linux "${ORVANE_TEST_CMAKE_ARGS[@]}" -DORVANE_BUILD_BENCHES=ON >/dev/null &&
   cmake --build build/linux -j"$jobs"; then
  echo "== Linux unit, integration and end-to-end tests"
  count_ctest linux xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    ctest --test-dir build/linux -j"$jobs" --output-on-failure --timeout 300
else
  fail_phase "Linux build failed"
fi

echo "== Windows build"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$PWD/build/wineprefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
if cmake --preset windows >/dev/null && cmake --build build/windows -j"$jobs"; then
  echo "== Windows tests under Wine"
  count_ctest windows xvfb-run -a ctest --test-dir build/windows -j"$jobs" --output-on-failure --timeout 300
else
  fail_phase "Windows build failed"
fi
wineserver -k 2>/dev/null || true

echo "== Linux unit tests with address and undefined-behaviour sanitizers"
if cmake --preset linux-sanitize "${ORVANE_TEST_CMAKE_ARGS[@]}" >/dev/null &&
   cmake --build build/linux-sanitize -j"$jobs" --target unit_tests linux_tests; then
  count_ctest sanitize env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    xvfb-run -a ctest --test-dir build/linux-sanitize -j"$jobs" -L 'unit_tests|linux_tests' --output-on-failure --timeout 300
else
  fail_phase "sanitizer build failed"
fi

echo "== Linux unit and integration tests with the thread sanitizer"
if cmake --preset linux-tsan "${ORVANE_TEST_CMAKE_ARGS[@]}" >/dev/null &&
   cmake --build build/linux-tsan -j"$jobs" --target unit_tests linux_tests integration_tests; then
  count_ctest tsan env TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp" \
    xvfb-run -a dbus-run-session -- \
    ctest --test-dir build/linux-tsan -j"$jobs" -L 'unit_tests|linux_tests|integration_tests' --output-on-failure --timeout 300
else
  fail_phase "thread-sanitizer build failed"
fi

for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
