"""The update server of test builds (https://127.0.0.1:8444): a release 0.8.0 whose installer is a
harmless stand-in (the "MZ" mark of a Windows executable, then text: no program runs it), signed with the test release key that
scripts/test-settings.sh makes and builds in."""
import base64
import json
import os
import ssl
import subprocess
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

UPDATE_ORIGIN = "https://127.0.0.1:8444"  # ORVANE_UPDATE_ORIGIN of test builds
VERSION = "0.8.0"
INSTALLER = (b"MZ Orvane Voice 0.8.0 test release: a harmless stand-in for the installer.\n"
             b"It is never run on Linux and installs nothing.\n")


def sign(secret_key, data, trusted_comment):
    """base64 text of a minisign signature file over `data`."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "installer")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", secret_key, "-m", path, "-x", path + ".sig", "-t", trusted_comment],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path + ".sig", "rb") as f:
            return base64.b64encode(f.read()).decode()


class UpdateServer:
    def __init__(self, pki_dir):
        secret_key = os.path.join(pki_dir, "update-key.sec")
        if not os.path.isfile(secret_key):
            raise RuntimeError(f"{secret_key} is missing: source scripts/test-settings.sh to make the test release key")
        manifest = {
            "version": VERSION,
            "notes": "Test release of the demonstration",
            "pub_date": "2026-01-01T00:00:00Z",
            "platforms": {"windows-x86_64-nsis": {
                "url": f"{UPDATE_ORIGIN}/OrvaneVoice-Setup.exe",
                "signature": sign(secret_key, INSTALLER, f"timestamp:0\tversion:{VERSION}"),
            }},
        }
        files = {"/latest.json": (json.dumps(manifest).encode(), "application/json"),
                 "/OrvaneVoice-Setup.exe": (INSTALLER, "application/octet-stream")}
        self.requests = []

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(handler):
                self.requests.append(handler.path)
                body, content_type = files.get(handler.path, (b"not found", "text/plain"))
                handler.send_response(200 if handler.path in files else 404)
                handler.send_header("Content-Type", content_type)
                handler.send_header("Content-Length", str(len(body)))
                handler.end_headers()
                handler.wfile.write(body)

        self.https = ThreadingHTTPServer(("127.0.0.1", 8444), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(pki_dir, "cert.pem"), os.path.join(pki_dir, "key.pem"))
        self.https.socket = ctx.wrap_socket(self.https.socket, server_side=True, do_handshake_on_connect=False)
        self.thread = threading.Thread(target=self.https.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.https.shutdown()
        self.https.server_close()
