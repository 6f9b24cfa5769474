# A local HTTPS server for the update tests: serves the files of a directory. "<name>.status"
# answers that status without a body (with the Location that "<name>.location" holds); "/slow"
# waits before answering; "/trickle" sends a byte every 50 ms; "/endless" sends without end and
# "/endless-announced" does so after announcing 600 MiB; "/drip-head" sends its status line and
# headers a byte a second, "/drip-body" its body. Each request's path, Accept and User-Agent are
# added to "requests.log". A second port, written to "<port file>-silent", accepts connections and
# never answers, not even the TLS handshake.
import http.server, os, socket, ssl, sys, threading, time
root, cert, key, port_file = sys.argv[1:5]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def endless(self, announced):
        self.send_response(200)
        if announced:
            self.send_header('Content-Length', str(600 << 20))
        self.end_headers()
        chunk = b'MZ' + b'x' * 65534
        try:
            while True:
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
    def drip(self, data):
        try:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(1)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
    def do_GET(self):
        path = self.path.split('?')[0]
        with open(os.path.join(root, 'requests.log'), 'a') as log:
            log.write('%s\t%s\t%s\n' % (path, self.headers.get('Accept'), self.headers.get('User-Agent')))
        if path in ('/endless', '/endless-announced'):
            return self.endless(path == '/endless-announced')
        if path == '/drip-head':
            return self.drip(b'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}')
        if path == '/drip-body':
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n')
            return self.drip(b'{' * 100)
        if path == '/trickle':
            self.send_response(200)
            self.send_header('Content-Length', '100000')
            self.end_headers()
            try:
                for _ in range(100000):
                    self.wfile.write(b'{')
                    self.wfile.flush()
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass
            return
        name = os.path.join(root, path.lstrip('/'))
        if path == '/slow':
            time.sleep(5)
        if os.path.exists(name + '.status'):
            self.send_response(int(open(name + '.status').read()))
            if os.path.exists(name + '.location'):
                self.send_header('Location', open(name + '.location').read())
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if not os.path.isfile(name):
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        body = open(name, 'rb').read()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
s.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
s.socket = ctx.wrap_socket(s.socket, server_side=True)
silent = socket.socket()
silent.bind(('127.0.0.1', 0))
silent.listen(16)
held = []
def hold():
    while True:
        held.append(silent.accept()[0])
threading.Thread(target=hold, daemon=True).start()
open(port_file + '-silent', 'w').write(str(silent.getsockname()[1]))
open(port_file + '.tmp', 'w').write(str(s.server_address[1]))
os.rename(port_file + '.tmp', port_file)
s.serve_forever()
