#!/usr/bin/env python3
"""Headless Chromium fills in and submits the form example's page, served by
a real lighttpd; browser/form.js does the clicking and checks the answer.

    browser_test.py [--hello PATH] --form PATH [--library PATH] --work DIR
                    [--script NAME]

NAME is the script in browser/ that drives the browser (form.js).

playwright-core is installed with `npm ci` into DIR (the build tree) the
first time, and again whenever browser/package-lock.json changes.  It drives
the system's Chromium; no browser is downloaded.
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "browser")


def install_driver(work):
    """Makes DIR/node_modules match the lock file; returns its path."""
    os.makedirs(work, exist_ok=True)
    lock = os.path.join(SOURCE, "package-lock.json")
    stamp = os.path.join(work, "package-lock.json")
    modules = os.path.join(work, "node_modules")
    if (os.path.isdir(os.path.join(modules, "playwright-core"))
            and os.path.exists(stamp) and filecmp.cmp(lock, stamp, shallow=False)):
        return modules
    npm = harness.find_program("npm")
    if npm is None:
        harness.missing("npm")
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(SOURCE, name), work)
    result = subprocess.run([npm, "ci", "--no-audit", "--no-fund", "--ignore-scripts"],
                            cwd=work, stdin=subprocess.DEVNULL, timeout=240,
                            capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout + result.stderr, file=sys.stderr)
        if os.environ.get("CI"):
            harness.fail("npm ci failed")
        print("SKIP: npm ci could not install playwright-core", file=sys.stderr)
        sys.exit(harness.SKIP)
    return modules


def find_browser():
    """The paths of Chromium and Node.js; a missing one skips the test."""
    chromium = harness.find_program("chromium", "chromium-browser")
    if chromium is None:
        harness.missing("chromium")
    node = harness.find_program("node", "nodejs")
    if node is None:
        harness.missing("node")
    return chromium, node


def run_script(node, script, url, env):
    """Runs browser/SCRIPT on URL; its failure, or a run of more than 150 s,
    fails the test."""
    try:
        result = subprocess.run([node, os.path.join(SOURCE, script), url],
                                env=env, stdin=subprocess.DEVNULL, timeout=150)
    except subprocess.TimeoutExpired:
        harness.fail("the browser did not finish within 150 s")
    if result.returncode != 0:
        raise SystemExit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hello")  # not used: the browser fills in the form
    parser.add_argument("--form", required=True)
    parser.add_argument("--upload")  # not used: the browser fills in the form
    parser.add_argument("--library")
    parser.add_argument("--work", required=True)
    parser.add_argument("--script", default="form.js")
    args = parser.parse_args()

    chromium, node = find_browser()
    if harness.find_program("lighttpd") is None:
        harness.missing("lighttpd")
    modules = install_driver(os.path.abspath(args.work))

    env = dict(os.environ, NODE_PATH=modules, CHROMIUM=chromium,
               SCREENSHOT=os.path.join(os.path.abspath(args.work), "answer.png"))
    with harness.Lighttpd({"form": args.form}, args.library) as server:
        url = "http://%s:%d%s" % (harness.HOST, server.port, server.url("form"))
        print("Chromium at " + url)
        run_script(node, args.script, url, env)
    return 0


if __name__ == "__main__":
    sys.exit(main())
