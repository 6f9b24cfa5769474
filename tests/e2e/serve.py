"""Serves the end-to-end fixture on its own (https://127.0.0.1:8443, http://127.0.0.1:8480) until
interrupted: for scripts/run.sh and for trying the program by hand. With --demo the web
application's addresses serve the demonstration page (demo/), and the update server runs beside it."""
import argparse
import signal
import threading

import harness
from update_server import UpdateServer

parser = argparse.ArgumentParser()
parser.add_argument("--pki-dir", required=True)
parser.add_argument("--demo", action="store_true")
options = parser.parse_args()
servers = [harness.FixtureServer(f"{options.pki_dir}/cert.pem", f"{options.pki_dir}/key.pem")]
if options.demo:
    servers[0].serve_demo()
    servers.append(UpdateServer(options.pki_dir))
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
print("fixture server on https://127.0.0.1:8443" + (", update server on https://127.0.0.1:8444" if options.demo else ""),
      flush=True)
stop.wait()
for server in servers:
    server.close()
