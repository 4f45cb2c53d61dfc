#!/usr/bin/env python3
"""Headless Chromium uploads a 1 MiB binary file and two text fields through
the form example's page, whose upload form posts to the upload example,
both served by a real web server; the answer page must show the file's size
and SHA-256 and both fields.

    upload_test.py SERVER [--hello PATH] --form PATH --upload PATH
                   [--library PATH] --work DIR

SERVER is lighttpd, apache or nginx (any name in harness.SERVERS).  The browser
driver is installed into DIR as browser_test.py does it.
"""

import argparse
import hashlib
import os
import random
import sys

import browser_test
import harness

SIZE = 1024 * 1024


def upload_file(path):
    """1 MiB of reproducible random bytes, with the bytes a careless parser
    trips over near the start: zero bytes, CRs, a CR LF "--" line."""
    data = bytearray(random.Random(20261224).randbytes(SIZE))
    spice = b"\x00\r\n--\r\n\r\n\x00\r"
    data[100:100 + len(spice)] = spice
    with open(path, "wb") as f:
        f.write(data)
    return hashlib.sha256(data).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server", choices=sorted(harness.SERVERS))
    parser.add_argument("--hello")  # not used
    parser.add_argument("--form", required=True)
    parser.add_argument("--upload", required=True)
    parser.add_argument("--library")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    chromium, node = browser_test.find_browser()
    work = os.path.abspath(args.work)
    modules = browser_test.install_driver(work)
    path = os.path.join(work, "upload.bin")
    sha256 = upload_file(path)

    env = dict(os.environ, NODE_PATH=modules, CHROMIUM=chromium,
               UPLOAD=path, UPLOAD_SIZE=str(SIZE), UPLOAD_SHA256=sha256,
               SCREENSHOT=os.path.join(work, "upload.png"))
    with harness.SERVERS[args.server](
            {"form": args.form, "upload": args.upload}, args.library) as server:
        url = "http://%s:%d%s" % (harness.HOST, server.port, server.url("form"))
        print("Chromium uploads through %s at %s" % (args.server, url))
        browser_test.run_script(node, "upload.js", url, env)
    return 0


if __name__ == "__main__":
    sys.exit(main())
