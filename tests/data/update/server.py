# A local HTTPS server for the update tests: serves the files of a directory. "<name>.status"
# answers that status without a body (with the Location that "<name>.location" holds); "/slow"
# waits before answering; "/trickle" sends a byte every 50 ms; "/endless" sends without end and
# "/endless-announced" does so after announcing 600 MiB. Each request's path, Accept and User-Agent
# are added to "requests.log".
import http.server, os, ssl, sys, time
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
    def do_GET(self):
        path = self.path.split('?')[0]
        with open(os.path.join(root, 'requests.log'), 'a') as log:
            log.write('%s\t%s\t%s\n' % (path, self.headers.get('Accept'), self.headers.get('User-Agent')))
        if path in ('/endless', '/endless-announced'):
            return self.endless(path == '/endless-announced')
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
open(port_file + '.tmp', 'w').write(str(s.server_address[1]))
os.rename(port_file + '.tmp', port_file)
s.serve_forever()
