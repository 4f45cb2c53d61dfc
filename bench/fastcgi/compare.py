#!/usr/bin/env python3
"""The hello answer under one nginx, side by side, 8 connections, 8 backend
processes each:

    plaincgi   examples/hello in the persistent mode, under spawn-fcgi -F 8
    libfcgi    bench/fastcgi/hello_libfcgi.c (FCGI_Accept), spawn-fcgi -F 8
    cgi        examples/hello as CGI through fcgiwrap -c 8

Each is loaded with wrk (8 threads, 8 connections) for --seconds, one after
the other; requests/s and the latency percentiles are printed as a table.

    compare.py --hello PATH --libfcgi PATH --library PATH [--seconds 10]

Uses the end-to-end tests' harness (private directory, 127.0.0.1, servers
stopped by process id).
"""

import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402

QUERY = "name=bench"


class Site(harness.Nginx):
    """nginx with the three locations; the backends are its helpers."""

    def __init__(self, programs, library):
        super().__init__(programs, library)
        self.spawned = []

    def start_helpers(self):
        super().start_helpers()  # fcgiwrap, on self.socket
        env = dict(os.environ, LD_LIBRARY_PATH=self.lib_dir)
        account = []
        if os.geteuid() == 0:
            user, group = harness.unprivileged_user()
            account = ["-u", user, "-U", user, "-G", group]
        for name in ("plaincgi", "libfcgi"):
            socket_path = os.path.join(self.log_dir, name + ".sock")
            pidfile = os.path.join(self.log_dir, name + ".pid")
            subprocess.run(["spawn-fcgi", "-s", socket_path, "-M", "0660",
                            "-F", "8", "-P", pidfile] + account +
                           ["--", os.path.join(self.cgi_dir, name)],
                           env=env, check=True, stdout=subprocess.DEVNULL)
            with open(pidfile) as f:
                self.spawned += [int(p) for p in f.read().split()]

    def stop_helpers(self):
        super().stop_helpers()
        for pid in self.spawned:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        self.spawned = []

    def config(self):
        text = super().config()
        # The fcgiwrap location stays for /cgi-bin/; two more for the
        # persistent programs.
        extra = []
        for name in ("plaincgi", "libfcgi"):
            extra += ["    location = /%s {" % name]
            extra += ["      fastcgi_param %s %s;" % p for p in self.PARAMS]
            extra += ['      fastcgi_pass "unix:%s/%s.sock";' % (self.log_dir, name),
                      "    }"]
        marker = "    location /cgi-bin/ {"
        return text.replace(marker, "\n".join(extra) + "\n" + marker, 1)


def wrk(port, path, seconds):
    out = subprocess.run(
        ["wrk", "-t", "8", "-c", "8", "-d", "%ds" % seconds, "--latency",
         "http://%s:%d%s" % (harness.HOST, port, path)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True).stdout.decode()
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def percentile(p):
        m = re.search(r"^\s+%s%%\s+([\d.]+)(us|ms|s)" % p, out, re.M)
        value, unit = float(m.group(1)), m.group(2)
        return value * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]

    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rate, percentile(50), percentile(99), int(errors.group(1)) if errors else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hello", required=True)
    parser.add_argument("--libfcgi", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    for tool in ("nginx", "spawn-fcgi", "wrk", "fcgiwrap"):
        if harness.find_program(tool) is None:
            harness.missing(tool)
    programs = {"hello": args.hello, "plaincgi": args.hello,
                "libfcgi": args.libfcgi}
    rows = []
    with Site(programs, args.library) as site:
        for label, path in (("plaincgi", "/plaincgi?" + QUERY),
                            ("libfcgi", "/libfcgi?" + QUERY),
                            ("cgi (fcgiwrap)", "/cgi-bin/hello?" + QUERY)):
            answer = harness.exchange(site.port, [harness.request(
                "GET", path, None, (), site.port)[0]])
            if "Hello, bench!" not in answer.text:
                harness.fail("%s answered %r" % (label, answer.raw[:200]))
            wrk(site.port, path, 1)  # warm up
            rows.append((label,) + wrk(site.port, path, args.seconds))
            time.sleep(1)
    base = dict((r[0], r[1]) for r in rows)
    print("%-16s %12s %10s %10s %8s" % ("", "requests/s", "p50 ms", "p99 ms", "non-2xx"))
    for label, rate, p50, p99, errors in rows:
        print("%-16s %12.0f %10.3f %10.3f %8d" % (label, rate, p50, p99, errors))
    print("plaincgi / libfcgi: %.2fx; plaincgi / cgi: %.2fx"
          % (base["plaincgi"] / base["libfcgi"], base["plaincgi"] / base["cgi (fcgiwrap)"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
