"""Serves the end-to-end fixture on its own (https://127.0.0.1:8443, http://127.0.0.1:8480) until
interrupted: for scripts/run.sh and for trying the program by hand."""
import argparse
import signal
import threading

import harness

parser = argparse.ArgumentParser()
parser.add_argument("--pki-dir", required=True)
options = parser.parse_args()
server = harness.FixtureServer(f"{options.pki_dir}/cert.pem", f"{options.pki_dir}/key.pem")
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
print("fixture server on https://127.0.0.1:8443", flush=True)
stop.wait()
server.close()
