#!/usr/bin/env python3
"""The hello answer and a 4 KiB form POST under one nginx, side by side,
8 connections, 8 backend processes each:

    plaincgi        examples/hello in the persistent mode, spawn-fcgi -F 8
    libfcgi         bench/fastcgi/hello_libfcgi.c (FCGI_Accept), -F 8
    cgi             examples/hello as CGI through fcgiwrap -c 8
    plaincgi form   bench/fastcgi/fcgi_form_plaincgi.c, spawn-fcgi -F 8
    libfcgi form    bench/fastcgi/fcgi_form_libfcgi.c, spawn-fcgi -F 8

The form rows POST one body of 4,096 bytes (FORM below: 24 named fields of
text, about 10 % of it "+" or "%XX", a few markup characters), which both
programs split, decode and list escaped: the same answer bytes, checked
before the load.  Each row is loaded with wrk (8 threads, 8 connections)
for --seconds, one after the other, --rounds times (the rows' order
rotated each round); the table gives each row's median over the rounds.

    compare.py --hello PATH --libfcgi PATH --library PATH
               [--form PATH --libfcgi-form PATH] [--seconds 10] [--rounds 1]
               [--nginx-workers 2] [--nginx-cpus LIST] [--wrk-cpus LIST]
               [--backend-cpus LIST] [--no-cgi] [--strace]

Pin the whole run to some CPUs with taskset on a shared machine.  The
three --*-cpus options (taskset lists, e.g. "8-10") pin nginx, wrk and
every backend pool to CPUs of their own: with the backends on fewer CPUs
than the rest, the backends are what limits the rate, so the rows compare
the programs rather than nginx.  Each row also gives the CPU time its 8
backend processes used over the measured run (utime + stime from
/proc/PID/stat) per request served, and nginx's the same way: the cost of
a request in each, whatever the limit.  --strace traces one backend
process of each pool with strace -c for one more run of each row and
prints its system calls per request (counted as the connections it
accepted, since nginx opens one per request).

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


def form_body(size=4096):
    """A deterministic urlencoded form of `size` bytes: named fields with
    20-300 bytes of text each, about 10 % of it "+" or an escape (some of
    them markup characters the answer escapes)."""
    import random
    rng = random.Random(4096)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    escapes = ["%2C", "%2E", "%27", "%0A", "%3F", "%26", "%3D", "%3C", "%22"]
    parts = []
    total = 0
    field = 0
    while True:
        key = "field%d=" % field
        field += 1
        length = rng.randint(20, 300)
        value = ""
        while len(value) < length:
            roll = rng.randrange(100)
            if roll < 7:
                value += "+"
            elif roll < 10:
                value += rng.choice(escapes)
            else:
                value += rng.choice(letters)
        segment = ("&" if parts else "") + key + value
        if total + len(segment) >= size - 16:
            tail = ("&" if parts else "") + "last="
            parts.append(tail + "x" * (size - total - len(tail)))
            break
        parts.append(segment)
        total += len(segment)
    body = "".join(parts)
    assert len(body) == size, len(body)
    return body


FORM = form_body()


class Site(harness.Nginx):
    """nginx with the three locations; the backends are its helpers."""

    def __init__(self, programs, library, pools, workers=2, nginx_cpus=None,
                 backend_cpus=None):
        super().__init__(programs, library)
        self.pools = pools
        self.spawned = []
        self.pool_pids = {}
        self.workers = workers
        self.nginx_cpus = nginx_cpus
        self.backend_cpus = backend_cpus

    def command(self, conf):
        pin = ["taskset", "-c", self.nginx_cpus] if self.nginx_cpus else []
        return pin + super().command(conf)

    def nginx_pids(self):
        """nginx's master and its workers."""
        master = self.process.pid
        with open("/proc/%d/task/%d/children" % (master, master)) as f:
            return [master] + [int(p) for p in f.read().split()]

    def start_helpers(self):
        super().start_helpers()  # fcgiwrap, on self.socket
        env = dict(os.environ, LD_LIBRARY_PATH=self.lib_dir)
        account = []
        if os.geteuid() == 0:
            user, group = harness.unprivileged_user()
            account = ["-u", user, "-U", user, "-G", group]
        for name in self.pools:
            socket_path = os.path.join(self.log_dir, name + ".sock")
            pidfile = os.path.join(self.log_dir, name + ".pid")
            pin = ["taskset", "-c", self.backend_cpus] if self.backend_cpus else []
            subprocess.run(pin + ["spawn-fcgi", "-s", socket_path, "-M", "0660",
                            "-F", "8", "-P", pidfile] + account +
                           ["--", os.path.join(self.cgi_dir, name)],
                           env=env, check=True, stdout=subprocess.DEVNULL)
            with open(pidfile) as f:
                self.pool_pids[name] = [int(p) for p in f.read().split()]
            self.spawned += self.pool_pids[name]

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
        for name in self.pools:
            extra += ["    location = /%s {" % name]
            extra += ["      fastcgi_param %s %s;" % p for p in self.PARAMS]
            extra += ['      fastcgi_pass "unix:%s/%s.sock";' % (self.log_dir, name),
                      "    }"]
        marker = "    location /cgi-bin/ {"
        text = text.replace(marker, "\n".join(extra) + "\n" + marker, 1)
        text = text.replace("worker_processes 2;",
                            "worker_processes %d;" % self.workers, 1)
        return text.replace("worker_connections 64;", "worker_connections 256;", 1)


def cpu_seconds(pids, user_only=False):
    """utime + stime (or utime alone) of the processes, in seconds."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        total += int(fields[11]) + (0 if user_only else int(fields[12]))
    return total / os.sysconf("SC_CLK_TCK")


def wrk(port, path, seconds, script=None, cpus=None):
    pin = ["taskset", "-c", cpus] if cpus else []
    out = subprocess.run(
        pin + ["wrk", "-t", "8", "-c", "8", "-d", "%ds" % seconds, "--latency"] +
        (["-s", script] if script else []) +
        ["http://%s:%d%s" % (harness.HOST, port, path)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True).stdout.decode()
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def percentile(p):
        m = re.search(r"^\s+%s%%\s+([\d.]+)(us|ms|s)" % p, out, re.M)
        value, unit = float(m.group(1)), m.group(2)
        return value * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]

    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    count = int(re.search(r"(\d+) requests in", out).group(1))
    return (rate, percentile(50), percentile(99),
            int(errors.group(1)) if errors else 0, count)


def strace_row(site, pool, port, path, seconds, script, cpus):
    """System calls per request of one process of `pool`, traced over a
    wrk run: strace -c's table, each count divided by the connections the
    process accepted."""
    pid = site.pool_pids[pool][0]
    out = os.path.join(site.log_dir, "strace-%s.txt" % pool)
    tracer = subprocess.Popen(["strace", "-c", "-f", "-o", out, "-p", str(pid)],
                              stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    wrk(port, path, seconds, script, cpus)
    tracer.send_signal(2)
    tracer.wait()
    calls = {}
    with open(out) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
            if m:
                calls[m.group(2)] = int(m.group(1))
    accepted = calls.get("accept", 0) + calls.get("accept4", 0)
    return accepted, calls


def post_script(directory):
    """wrk's Lua script that POSTs FORM."""
    path = os.path.join(directory, "post.lua")
    with open(path, "w") as f:
        f.write('wrk.method = "POST"\n'
                'wrk.headers["Content-Type"] = '
                '"application/x-www-form-urlencoded"\n'
                'wrk.body = "%s"\n' % FORM)
    return path


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hello", required=True)
    parser.add_argument("--libfcgi", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--form")
    parser.add_argument("--libfcgi-form")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--nginx-workers", type=int, default=2)
    parser.add_argument("--nginx-cpus")
    parser.add_argument("--wrk-cpus")
    parser.add_argument("--backend-cpus")
    parser.add_argument("--no-cgi", action="store_true")
    parser.add_argument("--strace", action="store_true")
    args = parser.parse_args()
    for tool in ("nginx", "spawn-fcgi", "wrk", "fcgiwrap"):
        if harness.find_program(tool) is None:
            harness.missing(tool)
    programs = {"hello": args.hello, "plaincgi": args.hello,
                "libfcgi": args.libfcgi}
    pools = ["plaincgi", "libfcgi"]
    # label, path, POSTs the form, the pool serving it (None: fcgiwrap)
    rows = [("plaincgi", "/plaincgi?" + QUERY, False, "plaincgi"),
            ("libfcgi", "/libfcgi?" + QUERY, False, "libfcgi")]
    if not args.no_cgi:
        rows += [("cgi (fcgiwrap)", "/cgi-bin/hello?" + QUERY, False, None)]
    if args.form and args.libfcgi_form:
        programs.update({"plaincgi-form": args.form,
                         "libfcgi-form": args.libfcgi_form})
        pools += ["plaincgi-form", "libfcgi-form"]
        rows += [("plaincgi form", "/plaincgi-form", True, "plaincgi-form"),
                 ("libfcgi form", "/libfcgi-form", True, "libfcgi-form")]
    results = dict((r[0], []) for r in rows)
    traced = {}
    with Site(programs, args.library, pools, args.nginx_workers,
              args.nginx_cpus, args.backend_cpus) as site:
        script = post_script(site.log_dir)
        form_answers = {}
        for label, path, post, _ in rows:
            if post:
                pieces = list(harness.request(
                    "POST", path, FORM.encode(),
                    ["Content-Type: application/x-www-form-urlencoded"],
                    site.port))
            else:
                pieces = [harness.request("GET", path, None, (), site.port)[0]]
            answer = harness.exchange(site.port, pieces)
            if post:
                if answer.status != 200 or "<li>last: xxx" not in answer.text:
                    harness.fail("%s answered %r" % (label, answer.raw[:300]))
                form_answers[label] = answer.body
            elif "Hello, bench!" not in answer.text:
                harness.fail("%s answered %r" % (label, answer.raw[:200]))
        if len(set(form_answers.values())) > 1:
            harness.fail("the two form programs answer different bytes")
        for round_number in range(args.rounds):
            shift = round_number % len(rows)
            for label, path, post, pool in rows[shift:] + rows[:shift]:
                body = script if post else None
                wrk(site.port, path, 1, body, args.wrk_cpus)  # warm up
                backends = site.pool_pids.get(pool, [])
                servers = site.nginx_pids()
                before = (cpu_seconds(backends), cpu_seconds(backends, True),
                          cpu_seconds(servers))
                run = wrk(site.port, path, args.seconds, body, args.wrk_cpus)
                after = (cpu_seconds(backends), cpu_seconds(backends, True),
                         cpu_seconds(servers))
                per = [1e6 * (a - b) / max(run[4], 1) for a, b in zip(after, before)]
                results[label].append(run + tuple(per))
                time.sleep(1)
        if args.strace:
            for label, path, post, pool in rows:
                if pool is not None:
                    traced[label] = strace_row(site, pool, site.port, path,
                                               args.seconds,
                                               script if post else None,
                                               args.wrk_cpus)
    print("nginx: %d workers, CPUs %s; wrk: CPUs %s; backends: CPUs %s"
          % (args.nginx_workers, args.nginx_cpus or "any", args.wrk_cpus or "any",
             args.backend_cpus or "any"))
    print("%-16s %12s %10s %10s %8s %11s %9s %9s   (medians of %d rounds)"
          % ("", "requests/s", "p50 ms", "p99 ms", "non-2xx", "backend us",
             "of it user", "nginx us", args.rounds))
    rate = {}
    for label, _, _, _ in rows:
        runs = results[label]
        rate[label] = median([r[0] for r in runs])
        print("%-16s %12.0f %10.3f %10.3f %8d %11.1f %9.1f %9.1f"
              % (label, rate[label], median([r[1] for r in runs]),
                 median([r[2] for r in runs]), sum(r[3] for r in runs),
                 median([r[5] for r in runs]), median([r[6] for r in runs]),
                 median([r[7] for r in runs])))
        if args.rounds > 1:
            print("%-16s %s" % ("", " ".join("%.0f/%.3f" % (r[0], r[2]) for r in runs)))
    print("(backend us, nginx us: CPU time per request of the row's 8 "
          "backend processes, of nginx; of it user: the backends' time in "
          "user space)")
    for label, (accepted, calls) in traced.items():
        print("%s, system calls per request (%d requests traced in one process): %s"
              % (label, accepted, ", ".join(
                  "%s %.2f" % (name, count / max(accepted, 1))
                  for name, count in sorted(calls.items(), key=lambda c: -c[1]) if name != "total")))
    if "cgi (fcgiwrap)" in rate:
        print("plaincgi / cgi: %.2fx" % (rate["plaincgi"] / rate["cgi (fcgiwrap)"]))
    print("plaincgi / libfcgi: %.2fx" % (rate["plaincgi"] / rate["libfcgi"]))
    if "plaincgi form" in rate:
        print("form: plaincgi / libfcgi: %.2fx"
              % (rate["plaincgi form"] / rate["libfcgi form"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
