#!/usr/bin/env bash
# Sets up the machine, builds the program with the test settings and runs it against the
# demonstration page of demo/ (https://127.0.0.1:8443, whose certificate the test build trusts) and
# a local update server with a signed test release (https://127.0.0.1:8444).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/test-settings.sh
cmake --preset linux "${ORVANE_TEST_CMAKE_ARGS[@]}"
# Only the program and what it needs; the tests are built by scripts/test.sh.
cmake --build build/linux --target orvane-voice -j"$(nproc)"

# Debian's interpreter, as the end-to-end tests use it.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
ready=$(mktemp)
"$python" tests/e2e/serve.py --demo --pki-dir "$ORVANE_TEST_DIR" >"$ready" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$ready"' EXIT
# The servers print their line once they listen.
for _ in $(seq 100); do
  [ -s "$ready" ] && break
  kill -0 "$server" 2>/dev/null || { echo "the demonstration servers did not start" >&2; exit 1; }
  sleep 0.1
done
cat "$ready"

if [ "$(id -u)" -eq 0 ]; then
  # WebKit's web-process sandbox (bubblewrap) does not start for root; only then is it turned off.
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

run=(build/linux/orvane-voice)
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || run=(dbus-run-session -- "${run[@]}")
[ -n "${DISPLAY:-}" ] || run=(xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}")
status=0
"${run[@]}" || status=$?
exit "$status"
