#!/usr/bin/python3
"""A time-stamp server (RFC 3161 over HTTP) for the signing test, on
127.0.0.1 and a free port, which it prints; it answers with `openssl ts`
and the test's own time-stamping certificate:
  release_packages_test_tsa.py FOLDER
FOLDER holds tsa.cnf, tsa.pem, tsa.key and root.pem.
"""
import http.server
import os
import subprocess
import sys
import tempfile

folder = sys.argv[1]


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as scratch:
            query_file = os.path.join(scratch, "query")
            reply_file = os.path.join(scratch, "reply")
            with open(query_file, "wb") as stream:
                stream.write(query)
            result = subprocess.run(
                ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query_file,
                 "-signer", "tsa.pem", "-inkey", "tsa.key", "-chain", "root.pem",
                 "-out", reply_file],
                cwd=folder, capture_output=True, text=True)
            if result.returncode != 0:
                sys.stderr.write(result.stderr)
                self.send_error(500)
                return
            with open(reply_file, "rb") as stream:
                reply = stream.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampHandler)
print(server.server_address[1], flush=True)
server.serve_forever()
