#!/usr/bin/env python3
"""Serves the folder of the test pages over HTTPS, as the hosted front end is served.
Usage: https_pages.py ADDRESS PORT CERT.pem KEY.pem FOLDER"""
import functools
import http.server
import ssl
import sys

address, port, cert, key, folder = sys.argv[1:]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
server = http.server.ThreadingHTTPServer((address, int(port)), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
