#!/usr/bin/env python3
"""Headless Chromium uploads a file through the form example's page with
nginx in front of the examples running as FastCGI programs under
spawn-fcgi (README.md's texts, as fastcgi_test.py sets them up); the upload
example's answer must show the file's size and SHA-256 and both text
fields, as under CGI (browser/upload.js checks the page).

    fastcgi_browser_test.py --hello PATH --form PATH --upload PATH
                            [--library PATH] --work DIR
"""

import argparse
import os
import sys

import browser_test
import fastcgi_test
import upload_test


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hello", required=True)
    parser.add_argument("--form", required=True)
    parser.add_argument("--upload", required=True)
    parser.add_argument("--library")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    chromium, node = browser_test.find_browser()
    work = os.path.abspath(args.work)
    modules = browser_test.install_driver(work)
    path = os.path.join(work, "upload.bin")
    sha256 = upload_test.upload_file(path)
    env = dict(os.environ, NODE_PATH=modules, CHROMIUM=chromium,
               UPLOAD=path, UPLOAD_SIZE=str(upload_test.SIZE),
               UPLOAD_SHA256=sha256,
               SCREENSHOT=os.path.join(work, "upload.png"))
    programs = {"hello": args.hello, "form": args.form, "upload": args.upload}
    with fastcgi_test.Nginx(programs, args.library, "browser") as server:
        before = server.backends.alive()
        url = "http://%s:%d/form" % (fastcgi_test.harness.HOST, server.port)
        print("Chromium uploads through nginx and FastCGI at " + url)
        browser_test.run_script(node, "upload.js", url, env)
        fastcgi_test.expect_persistent(before, server.backends.alive(), "backend")
    return 0


if __name__ == "__main__":
    sys.exit(main())
