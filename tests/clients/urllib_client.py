#!/usr/bin/env python3
"""One request through Python's urllib.request: the answer's body on standard output, exit status
0 only for a 200.

Usage: urllib_client.py METHOD URL [BODY_FILE]
"""
import sys
import urllib.error
import urllib.request

if len(sys.argv) not in (3, 4):
    sys.exit(__doc__)
method, url = sys.argv[1:3]
body = open(sys.argv[3], "rb").read() if len(sys.argv) == 4 else None
request = urllib.request.Request(url, data=body, method=method)
if body is not None:
    request.add_header("Content-Type", "text/xml")
try:
    with urllib.request.urlopen(request, timeout=30) as response:
        sys.stdout.buffer.write(response.read())
        status = response.status
except urllib.error.HTTPError as error:
    sys.stdout.buffer.write(error.read())
    status = error.code
if status != 200:
    sys.exit(f"status {status}")
