# Sourced: the build settings of test and local-run builds (a local HTTPS origin and a test
# certificate that the shell trusts besides the system store).
ORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ORVANE_TEST_DIR="$ORVANE_ROOT/build/test-pki"
ORVANE_TEST_WEB_ORIGIN="https://127.0.0.1:8443"
ORVANE_TEST_UPDATE_ORIGIN="https://127.0.0.1:8444"
if [ ! -f "$ORVANE_TEST_DIR/cert.pem" ]; then
  mkdir -p "$ORVANE_TEST_DIR"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout "$ORVANE_TEST_DIR/key.pem" -out "$ORVANE_TEST_DIR/cert.pem" >/dev/null 2>&1
fi
# The release key of the local update server (tests/e2e/update_server.py), built in as the key
# that releases must be signed with.
if [ ! -f "$ORVANE_TEST_DIR/update-key.pub" ] && command -v minisign >/dev/null; then
  minisign -G -W -f -p "$ORVANE_TEST_DIR/update-key.pub" -s "$ORVANE_TEST_DIR/update-key.sec" >/dev/null 2>&1
fi
ORVANE_TEST_CMAKE_ARGS=(
  -DORVANE_WEB_ORIGIN="$ORVANE_TEST_WEB_ORIGIN"
  -DORVANE_UPDATE_ORIGIN="$ORVANE_TEST_UPDATE_ORIGIN"
  -DORVANE_TEST_CERT="$ORVANE_TEST_DIR/cert.pem"
)
if [ -f "$ORVANE_TEST_DIR/update-key.pub" ]; then
  ORVANE_TEST_CMAKE_ARGS+=(-DORVANE_UPDATE_PUBKEY="$(base64 -w0 "$ORVANE_TEST_DIR/update-key.pub")")
fi
