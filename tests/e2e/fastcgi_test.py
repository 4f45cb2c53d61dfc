#!/usr/bin/env python3
"""The example programs as FastCGI programs behind real web servers, each
set up with the text of docs/persistent.md's "Deploying a FastCGI program" (paths
and ports replaced by private ones in the server's own directory):

    fastcgi_test.py SETUP --hello PATH --form PATH --upload PATH [--library PATH]

SETUP is one of
    nginx-unix      nginx fastcgi_pass to a unix socket, four processes
                    under spawn-fcgi
    nginx-upstream  nginx balancing an upstream of two TCP backends (each
                    under spawn-fcgi, FCGI_WEB_SERVER_ADDRS set); both must
                    be seen serving
    lighttpd        lighttpd mod_fastcgi starting the program (bin-path)
    apache          Apache httpd mod_proxy_fcgi to a TCP backend
    systemd         nginx to a socket held by systemd-socket-activate, the
                    program started on descriptor 3 (LISTEN_FDS)
    load            nginx to spawn-fcgi backends (8 processes of hello):
                    50,000 requests from 8 clients mixing GET, form POSTs,
                    uploads and clients that leave mid-request

Every backend process must still be alive after it served, so that the
answers came from the persistent mode, not from CGI.  Backends are stopped
by their process ids.  Exits 0 on success, 77 when a server or spawn-fcgi is
not installed (outside CI), 1 otherwise.
"""

import argparse
import hashlib
import http.client
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import harness

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "README.md")


def check(condition, message):
    if not condition:
        harness.fail(message)


def snippet(name):
    """The documentation's text marked `<!-- e2e: name -->`."""
    return harness.doc_snippet(name)


def as_root():
    return os.geteuid() == 0


class Placement:
    """Where a README text's paths and ports land in the test's directory."""

    def __init__(self, server, ports=()):
        self.server = server
        self.run_dir = os.path.join(server.root, "run")
        if not os.path.isdir(self.run_dir):
            os.mkdir(self.run_dir, 0o755)
            if as_root():
                user, group = harness.unprivileged_user()
                shutil.chown(self.run_dir, user, group)
        self.ports = list(ports)

    def __call__(self, text, program="hello"):
        text = text.replace("/run/plaincgi/", self.run_dir + "/")
        text = text.replace("/usr/lib/cgi-bin/hello",
                            os.path.join(self.server.cgi_dir, program))
        text = text.replace("/hello", "/" + program) if program != "hello" else text
        for readme_port, port in zip(("9001", "9002"), self.ports):
            text = text.replace(readme_port, str(port))
        if not as_root():
            # Changing accounts needs root; the rest stays as written.
            text = re.sub(r" -[UGu] www-data", "", text)
        return text


class Backends:
    """Processes that spawn-fcgi (or systemd-socket-activate) started,
    stopped by their process ids."""

    def __init__(self, library_dir):
        self.env = dict(os.environ)
        self.env["LD_LIBRARY_PATH"] = library_dir
        self.pidfiles = []
        self.processes = []

    def spawn_fcgi(self, text):
        """Runs a README spawn-fcgi command; its children's ids come from
        the -P file it names."""
        if harness.find_program("spawn-fcgi") is None:
            harness.missing("spawn-fcgi")
        command = text.replace("\\\n", " ")
        pidfile = re.search(r"-P (\S+)", command).group(1)
        done = subprocess.run(["sh", "-c", command], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=30)
        check(done.returncode == 0,
              "spawn-fcgi failed: %s" % done.stdout.decode(errors="replace"))
        self.pidfiles.append(pidfile)
        return self.pids(pidfile)

    @staticmethod
    def pids(pidfile):
        with open(pidfile) as f:
            return [int(line) for line in f.read().split()]

    def all_pids(self):
        found = []
        for pidfile in self.pidfiles:
            found += self.pids(pidfile)
        return found + [p.pid for p in self.processes]

    def start(self, argv):
        out = open(os.devnull, "wb")
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        out.close()
        self.processes.append(process)
        return process

    def alive(self):
        """The backend processes that have not exited."""
        living = []
        for pid in self.all_pids():
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                continue
            try:
                with open("/proc/%d/stat" % pid) as f:
                    if f.read().split(") ")[-1].startswith("Z"):
                        continue  # exited, not yet reaped
            except OSError:
                continue
            living.append(pid)
        return living

    def stop(self):
        for pid in self.all_pids():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while self.alive() and time.monotonic() < deadline:
            for p in self.processes:
                p.poll()
            time.sleep(0.05)
        for pid in self.alive():
            os.kill(pid, signal.SIGKILL)
        for p in self.processes:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self.pidfiles = []
        self.processes = []


# -- the web servers ---------------------------------------------------------

class Nginx(harness.Server):
    """nginx with the README's location (or upstream) text in its server."""

    name = "nginx"

    def __init__(self, programs, library, setup):
        super().__init__(programs, library)
        self.setup = setup
        self.backends = None
        self.ports = []

    def binary(self):
        return harness.find_program("nginx")

    def start_helpers(self):
        os.mkdir(os.path.join(self.root, "temp"), 0o755)
        params = "/etc/nginx/fastcgi_params"
        target = os.path.join(self.root, "fastcgi_params")
        if os.path.exists(params):
            shutil.copy(params, target)
        else:
            with open(target, "w") as f:
                f.writelines("fastcgi_param %s %s;\n" % p
                             for p in harness.Nginx.PARAMS)
        self.ports = [harness.free_port(), harness.free_port()]
        self.place = Placement(self, self.ports)
        self.backends = Backends(self.lib_dir)
        start_backends(self)

    def stop_helpers(self):
        if self.backends is not None:
            self.backends.stop()

    def config(self):
        temp = os.path.join(self.root, "temp")
        lines = ["daemon off;", "worker_processes 2;",
                 'pid "%s/nginx.pid";' % self.log_dir,
                 'error_log "%s/error.log" warn;' % self.log_dir]
        if as_root():
            user, group = harness.unprivileged_user()
            lines += ["user %s %s;" % (user, group)]
        lines += ["events { worker_connections 256; }",
                  "http {",
                  "  access_log off;",
                  '  client_body_temp_path "%s/body";' % temp,
                  '  fastcgi_temp_path "%s/fastcgi";' % temp,
                  '  proxy_temp_path "%s/proxy";' % temp,
                  '  uwsgi_temp_path "%s/uwsgi";' % temp,
                  '  scgi_temp_path "%s/scgi";' % temp,
                  "  client_max_body_size 0;",
                  # Which backend answered, for the upstream test.
                  "  add_header X-Backend $upstream_addr always;"]
        own = ["    listen %s:%d;" % (harness.HOST, self.port),
               "    server_name %s;" % harness.HOST,
               '    root "%s";' % self.www_dir]
        if self.setup == "nginx-upstream":
            text = self.place(snippet("fastcgi-nginx-upstream"))
            text = text.replace("server {\n", "server {\n" + "\n".join(own) + "\n", 1)
            lines.append(text)
        else:
            lines += ["  server {"] + own
            programs = (("hello", "form", "upload")
                        if self.setup in ("load", "browser") else ("hello",))
            for program in programs:
                lines.append(self.place(snippet("fastcgi-nginx-unix"), program))
            lines.append("  }")
        lines.append("}")
        return "\n".join(lines) + "\n"

    def command(self, conf):
        return [self.binary(), "-p", self.root, "-e",
                os.path.join(self.log_dir, "error.log"), "-c", conf]


def start_backends(server):
    setup = server.setup
    place = server.place
    backends = server.backends
    if setup == "nginx-unix":
        backends.spawn_fcgi(place(snippet("fastcgi-spawn-fcgi-unix")))
    elif setup in ("load", "browser"):
        text = snippet("fastcgi-spawn-fcgi-unix")
        backends.spawn_fcgi(place(text.replace("-F 4", "-F 8")))
        backends.spawn_fcgi(place(text.replace("-F 4", "-F 2"), "form"))
        backends.spawn_fcgi(place(text.replace("-F 4", "-F 2"), "upload"))
    elif setup in ("nginx-upstream", "apache"):
        text = snippet("fastcgi-spawn-fcgi-tcp")
        count = 2 if setup == "nginx-upstream" else 1
        for port in server.ports[:count]:
            backends.spawn_fcgi(place(text).replace(str(server.ports[0]), str(port)))
    elif setup == "systemd":
        start_socket_activated(server)


def unit_value(text, key):
    m = re.search(r"^%s=(.*)$" % key, text, re.M)
    return m.group(1).strip() if m else None


def start_socket_activated(server):
    """The README's socket and service units as systemd would run them:
    systemd-socket-activate holds the socket (set to the unit's owner and
    mode) and starts ExecStart as User with the socket as descriptor 3."""
    activate = harness.find_program("systemd-socket-activate")
    if activate is None:
        harness.missing("systemd-socket-activate")
    socket_unit = server.place(snippet("fastcgi-systemd-socket"))
    service_unit = server.place(snippet("fastcgi-systemd-service"))
    path = unit_value(socket_unit, "ListenStream")
    argv = [activate, "-l", path, "-E", "LD_LIBRARY_PATH=" + server.lib_dir]
    user = unit_value(service_unit, "User")
    if as_root() and user:
        argv += ["setpriv", "--reuid", user, "--regid", user, "--clear-groups",
                 "--"]
    argv += shlex.split(unit_value(service_unit, "ExecStart"))
    server.backends.start(argv)
    deadline = time.monotonic() + 10
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)
    check(os.path.exists(path), "systemd-socket-activate made no socket")
    os.chmod(path, int(unit_value(socket_unit, "SocketMode"), 8))
    owner = unit_value(socket_unit, "SocketUser")
    if as_root() and owner:
        shutil.chown(path, owner)
    server.socket_path = path


class Lighttpd(harness.Lighttpd):
    def __init__(self, programs, library):
        super().__init__(programs, library)
        self.backends = None

    def config(self):
        self.place = Placement(self)
        text = self.place(snippet("fastcgi-lighttpd"))
        # The library is staged beside the programs, not installed.
        text = text.replace(
            '"check-local" => "disable",',
            '"check-local" => "disable",\n    "bin-environment" => '
            '("LD_LIBRARY_PATH" => "%s"),' % self.lib_dir)
        lines = ['server.document-root = "%s"' % self.www_dir,
                 'server.bind = "%s"' % harness.HOST,
                 "server.port = %d" % self.port,
                 'server.errorlog = "%s/error.log"' % self.log_dir,
                 "server.modules = ()"]
        if as_root():
            user, group = harness.unprivileged_user()
            lines += ['server.username = "%s"' % user,
                      'server.groupname = "%s"' % group]
        return "\n".join(lines) + "\n" + text

    def backend_pids(self):
        """The programs lighttpd started: its children."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().split(") ")[-1].split()
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    command = f.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            if int(fields[1]) == self.process.pid and command.endswith("/hello"):
                found.append(int(entry))
        return found


class Apache(harness.Apache):
    MODULES = [("mpm_event_module", "mod_mpm_event.so"),
               ("proxy_module", "mod_proxy.so"),
               ("proxy_fcgi_module", "mod_proxy_fcgi.so"),
               ("authz_core_module", "mod_authz_core.so")]

    def __init__(self, programs, library):
        super().__init__(programs, library)
        self.setup = "apache"
        self.backends = None
        self.ports = []

    def _module_dir(self):
        for d in self.MODULE_DIRS:
            if os.path.exists(os.path.join(d, "mod_proxy_fcgi.so")):
                return d
        return None

    def start_helpers(self):
        self.ports = [harness.free_port()]
        self.place = Placement(self, self.ports)
        self.backends = Backends(self.lib_dir)
        start_backends(self)

    def stop_helpers(self):
        if self.backends is not None:
            self.backends.stop()

    def config(self):
        mods = self._module_dir()
        lines = ['ServerRoot "%s"' % self.root,
                 'DefaultRuntimeDir "%s"' % self.log_dir,
                 'PidFile "%s/httpd.pid"' % self.log_dir,
                 'ErrorLog "%s/error.log"' % self.log_dir,
                 "LogLevel warn",
                 "Mutex file:%s default" % self.log_dir,
                 "Listen %s:%d" % (harness.HOST, self.port),
                 "ServerName %s" % harness.HOST]
        lines += ['LoadModule %s "%s/%s"' % (m, mods, f) for m, f in self.MODULES]
        if as_root():
            user, group = harness.unprivileged_user()
            lines += ["User " + user, "Group " + group]
        lines += ['DocumentRoot "%s"' % self.www_dir,
                  "<Location />", "  Require all granted", "</Location>",
                  self.place(snippet("fastcgi-apache")),
                  "StartServers 1", "ServerLimit 2", "ThreadsPerChild 16",
                  "MaxRequestWorkers 32"]
        return "\n".join(lines) + "\n"


# -- the client ----------------------------------------------------------------

def get(port, path, headers=()):
    head, body = harness.request("GET", path, None, headers, port)
    return harness.exchange(port, [head])


def expect_hello(answer, name):
    check(answer.status == 200, "status %d: %r" % (answer.status, answer.raw[:300]))
    check("Hello, %s!" % name in answer.text, "no greeting in %r" % answer.text[:300])


def greetings(port, count=20):
    """`count` greetings, each for its own name; the X-Backend of each."""
    seen = []
    for i in range(count):
        answer = get(port, "/hello?name=" + urllib.parse.quote_plus("n%d <&>" % i))
        expect_hello(answer, "n%d &lt;&amp;&gt;" % i)
        seen.append(answer.header("x-backend"))
    return seen


def expect_persistent(pids_before, pids_after, what):
    check(pids_before, "no %s process found" % what)
    check(sorted(pids_before) == sorted(pids_after),
          "the %s processes changed while serving: %r, then %r"
          % (what, pids_before, pids_after))


def run_setup(setup, args):
    programs = {"hello": args.hello, "form": args.form, "upload": args.upload}
    if setup == "lighttpd":
        with Lighttpd({"hello": args.hello}, args.library) as server:
            # The first request makes lighttpd's processes known.
            greetings(server.port, 1)
            before = server.backend_pids()
            greetings(server.port, 30)
            expect_persistent(before, server.backend_pids(), "hello")
            check(len(before) == 4, "lighttpd started %d processes" % len(before))
        return
    if setup == "apache":
        with Apache({"hello": args.hello}, args.library) as server:
            before = server.backends.alive()
            greetings(server.port, 30)
            expect_persistent(before, server.backends.alive(), "hello")
        return
    if setup == "load":
        with Nginx(programs, args.library, setup) as server:
            before = server.backends.alive()
            load(server.port)
            expect_persistent(before, server.backends.alive(), "backend")
        return
    with Nginx({"hello": args.hello}, args.library, setup) as server:
        if setup == "systemd":
            greetings(server.port, 1)  # the first connection starts it
        before = server.backends.alive()
        seen = greetings(server.port, 40)
        expect_persistent(before, server.backends.alive(), "hello")
        if setup == "nginx-unix":
            check(len(before) == 4, "%d processes under spawn-fcgi" % len(before))
            mode = os.stat(os.path.join(server.place.run_dir, "hello.sock")).st_mode
            check(mode & 0o777 == 0o660, "socket mode %o" % (mode & 0o777))
        if setup == "nginx-upstream":
            ports = set(s.rsplit(":", 1)[-1] for s in seen if s)
            wanted = set(str(p) for p in server.ports)
            check(ports == wanted,
                  "backends seen serving: %r, expected both of %r" % (ports, wanted))
        print("%s: %d greetings from processes %r" % (setup, len(seen), before))


# -- the load run ----------------------------------------------------------------

REQUESTS = 50000
THREADS = 8
DEADLINE = 240.0  # seconds; the run fails if it takes longer


# The forged-post check of the examples: the same token in a cookie and in
# a field of every post.
TOKEN = "T" * 43
TOKEN_COOKIE = {"Cookie": "token=" + TOKEN}


def multipart(name, data):
    boundary = "plaincgi-load-boundary"
    body = ("--%s\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n%s\r\n"
            % (boundary, TOKEN)).encode() + (
            "--%s\r\nContent-Disposition: form-data; name=\"f\"; "
            "filename=\"%s\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            % (boundary, name)).encode() + data + (
            "\r\n--%s\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nx\r\n"
            "--%s--\r\n" % (boundary, boundary)).encode()
    return body, "multipart/form-data; boundary=" + boundary


def leave_midway(port, i):
    """A client that sends the head and half the body, then goes."""
    with socket.create_connection((harness.HOST, port), timeout=10) as s:
        s.sendall(("POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: "
                   "application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n"
                   "\r\nname=gone%d&" % i).encode())


def load(port):
    lock = threading.Lock()
    state = {"next": 0, "correct": 0, "left": 0, "wrong": []}

    def take():
        with lock:
            if state["next"] >= REQUESTS:
                return None
            state["next"] += 1
            return state["next"] - 1

    def one(conn, i):
        kind = i % 20
        if kind == 19:
            leave_midway(port, i)
            return True, "left"
        if kind < 14:
            name = "user %d <&>" % i
            conn.request("GET", "/hello?name=" + urllib.parse.quote_plus(name))
            r = conn.getresponse()
            text = r.read().decode("utf-8", errors="replace")
            return r.status == 200 and ("Hello, user %d &lt;&amp;&gt;!" % i) in text, text
        if kind < 17:
            body = "name=N%d&text=%s&token=%s" % (
                i, urllib.parse.quote("zoë " * (i % 50)), TOKEN)
            conn.request("POST", "/form", body, dict(TOKEN_COOKIE, **{
                "Content-Type": "application/x-www-form-urlencoded"}))
            r = conn.getresponse()
            text = r.read().decode("utf-8", errors="replace")
            good = r.status in (200, 303)
            if r.status == 303:
                # Post/redirect/get: the result page's URL holds the data.
                location = r.getheader("Location", "")
                good = (location.startswith("/form?")
                        and ("name=N%d&" % i) in location + "&")
            else:
                good = good and ">N%d<" % i in text
            return good, text
        data = (b"%d:" % i) * (1 + i % 300)
        body, ctype = multipart("f%d.bin" % i, data)
        conn.request("POST", "/upload", body,
                     dict(TOKEN_COOKIE, **{"Content-Type": ctype}))
        r = conn.getresponse()
        text = r.read().decode("utf-8", errors="replace")
        return r.status == 200 and hashlib.sha256(data).hexdigest() in text, text

    def client(stop_at):
        conn = None
        while time.monotonic() < stop_at:
            i = take()
            if i is None:
                break
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(harness.HOST, port, timeout=30)
                good, text = one(conn, i)
            except (OSError, http.client.HTTPException) as e:
                good, text = False, repr(e)
                if conn is not None:
                    conn.close()
                conn = None
            with lock:
                if good and text == "left":
                    state["left"] += 1
                elif good:
                    state["correct"] += 1
                elif len(state["wrong"]) < 5:
                    state["wrong"].append((i, text[:300]))
        if conn is not None:
            conn.close()

    started = time.monotonic()
    threads = [threading.Thread(target=client, args=(started + DEADLINE,))
               for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    answered = REQUESTS - state["left"]
    print("load: %d of %d answers correct, %d clients left mid-request, "
          "%.1f s (%.0f requests/s, %d clients)"
          % (state["correct"], answered, state["left"], elapsed,
             REQUESTS / elapsed, THREADS))
    for i, text in state["wrong"]:
        print("  request %d got: %r" % (i, text))
    check(state["correct"] == answered and state["next"] == REQUESTS,
          "not every answer was right")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("setup", choices=["nginx-unix", "nginx-upstream",
                                          "lighttpd", "apache", "systemd",
                                          "load"])
    parser.add_argument("--hello", required=True)
    parser.add_argument("--form", required=True)
    parser.add_argument("--upload", required=True)
    parser.add_argument("--library")
    args = parser.parse_args()
    run_setup(args.setup, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
