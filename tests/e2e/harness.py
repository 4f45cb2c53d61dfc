"""Shared pieces of the end-to-end tests: real web servers started on a free
loopback port with a configuration of their own, a small HTTP client that
shows the answer exactly as it arrives, and the skip rule.

Every server runs in a fresh temporary directory holding its configuration,
its logs and a copy of the example programs (and of the shared library they
load), so that a server that drops root privileges can still run them.  It
is stopped by its process id; nothing outside that directory is touched.
"""

import os
import pwd
import grp
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# CTest's SKIP_RETURN_CODE for these tests.
SKIP = 77
HOST = "127.0.0.1"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def missing(what):
    """A tool or server is not installed: a developer's machine skips the
    test, CI (where everything is installed) fails it."""
    if os.environ.get("CI"):
        fail(what + " is not installed, and CI needs it")
    print("SKIP: " + what + " is not installed", file=sys.stderr)
    sys.exit(SKIP)


def find_program(*names):
    for name in names:
        for directory in [None, "/usr/sbin", "/sbin", "/usr/local/sbin"]:
            found = shutil.which(name, path=directory)
            if found:
                return found
    return None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def unprivileged_user():
    """The account a server started as root hands its workers to."""
    for name in ("www-data", "nobody"):
        try:
            account = pwd.getpwnam(name)
        except KeyError:
            continue
        return account.pw_name, grp.getgrgid(account.pw_gid).gr_name
    fail("no unprivileged account (www-data or nobody) to run the server as")


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                      os.pardir)


def doc_snippet(name):
    """The deployment snippet the documentation (README.md, docs/*.md)
    shows under the marker "<!-- e2e: name -->": the fenced block after it.
    The servers below run that text, so what a reader copies is what is
    tested (tests/docs/snippets.py checks that every such block is read
    by a test)."""
    docs = os.path.join(SOURCE, "docs")
    pages = [os.path.join(SOURCE, "README.md")] + sorted(
        os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        m = re.search(r"<!-- e2e: %s -->\n\s*```[a-z]*\n(.*?)```" % re.escape(name),
                      text, re.S)
        if m:
            return m.group(1)
    fail("the documentation has no deployment snippet marked e2e: " + name)


class Server:
    """Base of the servers: stages the programs, writes the configuration,
    starts the server in the foreground and waits until it accepts."""

    name = "server"

    def __init__(self, programs, library=None):
        self.programs = programs  # {url name: path of the executable}
        self.library = library
        self.process = None
        self.root = None
        self.port = None

    # -- to be provided by each server
    def binary(self):
        raise NotImplementedError

    def config(self):
        raise NotImplementedError

    def command(self, conf):
        raise NotImplementedError

    def start_helpers(self):
        """Starts what the server hands requests to, once the directory is
        staged (nothing by default)."""

    def stop_helpers(self):
        """Stops what start_helpers started."""

    # --
    def snippet(self):
        """The documentation's snippet for this server with its paths moved into
        the server's directory: the programs' directory /usr/lib/cgi-bin
        is <root>/cgi-bin, the logs go to the log directory and the
        fcgiwrap socket lies there too."""
        text = doc_snippet(self.name)
        for readme_path, here in (("/usr/lib", self.root),
                                  ("/var/log/lighttpd", self.log_dir),
                                  ("/run/fcgiwrap.socket",
                                   os.path.join(self.log_dir,
                                                "fcgiwrap.sock"))):
            text = text.replace(readme_path, here)
        return text

    def url(self, program, query=""):
        path = "/cgi-bin/" + program
        return path + ("?" + query if query else "")

    def _stage(self):
        self.root = tempfile.mkdtemp(prefix="plaincgi-e2e-" + self.name + "-")
        os.chmod(self.root, 0o755)
        self.cgi_dir = os.path.join(self.root, "cgi-bin")
        self.lib_dir = os.path.join(self.root, "lib")
        self.www_dir = os.path.join(self.root, "www")
        for d in (self.cgi_dir, self.lib_dir, self.www_dir):
            os.mkdir(d)
            os.chmod(d, 0o755)
        for url_name, path in self.programs.items():
            target = os.path.join(self.cgi_dir, url_name)
            shutil.copy(path, target)
            os.chmod(target, 0o755)
        if self.library:
            # Given under its soname: the programs find it there through
            # LD_LIBRARY_PATH.
            target = os.path.join(self.lib_dir, os.path.basename(self.library))
            shutil.copy(self.library, target)
            os.chmod(target, 0o644)
        self.log_dir = os.path.join(self.root, "logs")
        os.mkdir(self.log_dir)
        # Where the notes example keeps its notes (NOTES_DIR).
        self.notes_dir = os.path.join(self.root, "notes")
        os.mkdir(self.notes_dir)
        if os.geteuid() == 0:
            user, group = unprivileged_user()
            shutil.chown(self.log_dir, user, group)
            shutil.chown(self.notes_dir, user, group)

    def start(self):
        exe = self.binary()
        if exe is None:
            missing(self.name)
        self._stage()
        self.start_helpers()
        for attempt in range(5):
            self.port = free_port()
            conf = os.path.join(self.root, self.name + ".conf")
            with open(conf, "w") as f:
                f.write(self.config())
            out = open(os.path.join(self.root, "server.out"), "wb")
            self.process = subprocess.Popen(
                self.command(conf), stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT, start_new_session=True)
            out.close()
            if self._wait_ready():
                return self
            self._reap()
            # Another program may have taken the port in between: try again.
        logs = self.logs()
        self.stop()
        fail(self.name + " did not start:\n" + logs)

    def _wait_ready(self, limit=15.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection((HOST, self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def logs(self):
        text = []
        for dirpath, _, files in os.walk(self.root):
            for name in files:
                if name.endswith((".log", ".out")):
                    with open(os.path.join(dirpath, name), errors="replace") as f:
                        text.append("--- " + name + "\n" + f.read()[-4000:])
        return "\n".join(text)

    def _reap(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def stop(self, keep=False):
        self._reap()
        self.stop_helpers()
        if self.root and not keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, trace):
        if kind is not None and self.root:
            print("server directory kept: " + self.root, file=sys.stderr)
            print(self.logs(), file=sys.stderr)
        self.stop(keep=kind is not None)
        return False


class Lighttpd(Server):
    name = "lighttpd"

    def binary(self):
        return find_program("lighttpd")

    def config(self):
        lines = [
            'server.document-root = "%s"' % self.www_dir,
            'server.bind = "%s"' % HOST,
            "server.port = %d" % self.port,
            'server.errorlog = "%s/error.log"' % self.log_dir,
            'server.modules = ("mod_setenv")',
            'setenv.add-environment = ("LD_LIBRARY_PATH" => "%s", "NOTES_DIR" => "%s")'
            % (self.lib_dir, self.notes_dir),
        ]
        # The documentation's snippet: the CGI modules, the alias, the output
        # streamed as it is written, the programs' standard error logged.
        lines += self.snippet().splitlines()
        if os.geteuid() == 0:
            user, group = unprivileged_user()
            lines += ['server.username = "%s"' % user,
                      'server.groupname = "%s"' % group]
        return "\n".join(lines) + "\n"

    def command(self, conf):
        return [self.binary(), "-D", "-f", conf]


class Apache(Server):
    """Apache httpd with the event MPM and mod_cgid, as Debian sets it up."""

    name = "apache"
    MODULE_DIRS = ["/usr/lib/apache2/modules", "/usr/lib64/httpd/modules",
                   "/usr/lib/httpd/modules", "/usr/libexec/apache2"]
    MODULES = [("mpm_event_module", "mod_mpm_event.so"),
               ("cgid_module", "mod_cgid.so"),
               ("alias_module", "mod_alias.so"),
               ("authz_core_module", "mod_authz_core.so"),
               ("env_module", "mod_env.so")]

    def binary(self):
        exe = find_program("apache2", "httpd")
        if exe is None or self._module_dir() is None:
            return None
        return exe

    def _module_dir(self):
        for d in self.MODULE_DIRS:
            if os.path.exists(os.path.join(d, "mod_cgid.so")):
                return d
        return None

    def config(self):
        mods = self._module_dir()
        lines = ['ServerRoot "%s"' % self.root,
                 'DefaultRuntimeDir "%s"' % self.log_dir,
                 'PidFile "%s/httpd.pid"' % self.log_dir,
                 'ErrorLog "%s/error.log"' % self.log_dir,
                 "LogLevel warn",
                 "Mutex file:%s default" % self.log_dir,
                 "Listen %s:%d" % (HOST, self.port),
                 "ServerName %s" % HOST]
        lines += ['LoadModule %s "%s/%s"' % (m, mods, f) for m, f in self.MODULES]
        if os.geteuid() == 0:
            user, group = unprivileged_user()
            lines += ["User " + user, "Group " + group]
        lines += ['ScriptSock "%s/cgid.sock"' % self.log_dir,
                  'DocumentRoot "%s"' % self.www_dir,
                  'SetEnv LD_LIBRARY_PATH "%s"' % self.lib_dir,
                  'SetEnv NOTES_DIR "%s"' % self.notes_dir,
                  "<Directory />", "  Require all denied", "</Directory>"]
        # The documentation's snippet: the ScriptAlias and its directory.
        lines += self.snippet().splitlines()
        lines += ["StartServers 1", "ServerLimit 2", "ThreadsPerChild 16",
                  "MaxRequestWorkers 32"]
        return "\n".join(lines) + "\n"

    def command(self, conf):
        return [self.binary(), "-f", conf, "-DFOREGROUND"]


class Nginx(Server):
    """nginx, which speaks FastCGI only, in front of fcgiwrap, which runs
    the CGI programs.  fcgiwrap, normally started by systemd on a socket of
    its own, runs here on a unix socket in the server's directory, as the
    same unprivileged account as nginx's workers when started as root."""

    name = "nginx"
    # The CGI variables, as nginx's stock fastcgi_params file sets them.
    PARAMS = [("QUERY_STRING", "$query_string"),
              ("REQUEST_METHOD", "$request_method"),
              ("CONTENT_TYPE", "$content_type"),
              ("CONTENT_LENGTH", "$content_length"),
              ("SCRIPT_NAME", "$fastcgi_script_name"),
              ("REQUEST_URI", "$request_uri"),
              ("DOCUMENT_URI", "$document_uri"),
              ("DOCUMENT_ROOT", "$document_root"),
              ("SERVER_PROTOCOL", "$server_protocol"),
              ("REQUEST_SCHEME", "$scheme"),
              ("GATEWAY_INTERFACE", "CGI/1.1"),
              ("SERVER_SOFTWARE", "nginx/$nginx_version"),
              ("REMOTE_ADDR", "$remote_addr"),
              ("REMOTE_PORT", "$remote_port"),
              ("SERVER_ADDR", "$server_addr"),
              ("SERVER_PORT", "$server_port"),
              ("SERVER_NAME", "$server_name")]

    def __init__(self, programs, library=None):
        super().__init__(programs, library)
        self.fcgiwrap = None

    def binary(self):
        if find_program("fcgiwrap") is None:
            missing("fcgiwrap")
        return find_program("nginx")

    def start_helpers(self):
        # nginx makes its buffer directories inside, for its workers.
        os.mkdir(os.path.join(self.root, "temp"), 0o755)
        self.socket = os.path.join(self.log_dir, "fcgiwrap.sock")
        # What the README's "include fastcgi_params" reads, next to the
        # configuration: the stock variables, where the programs find the
        # library, and where the notes example keeps its notes.
        with open(os.path.join(self.root, "fastcgi_params"), "w") as f:
            for name, value in self.PARAMS + [
                    ("LD_LIBRARY_PATH", '"%s"' % self.lib_dir),
                    ("NOTES_DIR", '"%s"' % self.notes_dir)]:
                f.write("fastcgi_param %s %s;\n" % (name, value))
        account = {}
        if os.geteuid() == 0:
            user, group = unprivileged_user()
            account = {"user": user, "group": group, "extra_groups": []}
        out = open(os.path.join(self.log_dir, "fcgiwrap.out"), "wb")
        # -f: the programs' standard error goes to nginx's error log.
        self.fcgiwrap = subprocess.Popen(
            [find_program("fcgiwrap"), "-f", "-c", "4", "-s",
             "unix:" + self.socket],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
            start_new_session=True, cwd=self.root, **account)
        out.close()
        deadline = time.monotonic() + 15.0
        while time.monotonic() < deadline:
            if self.fcgiwrap.poll() is not None:
                break
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.connect(self.socket)
                return
            except OSError:
                time.sleep(0.05)
        logs = self.logs()
        self.stop()
        fail("fcgiwrap did not start:\n" + logs)

    def stop_helpers(self):
        if self.fcgiwrap is None:
            return
        # Its preforked workers share its process group.
        try:
            os.killpg(self.fcgiwrap.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.fcgiwrap.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.fcgiwrap.pid, signal.SIGKILL)
            self.fcgiwrap.wait()
        self.fcgiwrap = None

    def config(self):
        temp = os.path.join(self.root, "temp")
        lines = ["daemon off;",
                 "worker_processes 2;",
                 'pid "%s/nginx.pid";' % self.log_dir,
                 'error_log "%s/error.log" warn;' % self.log_dir]
        if os.geteuid() == 0:
            user, group = unprivileged_user()
            lines += ["user %s %s;" % (user, group)]
        lines += ["events { worker_connections 64; }",
                  "http {",
                  "  access_log off;",
                  '  client_body_temp_path "%s/body";' % temp,
                  '  fastcgi_temp_path "%s/fastcgi";' % temp,
                  '  proxy_temp_path "%s/proxy";' % temp,
                  '  uwsgi_temp_path "%s/uwsgi";' % temp,
                  '  scgi_temp_path "%s/scgi";' % temp,
                  # The program, not nginx, decides how large a body may be.
                  "  client_max_body_size 0;",
                  "  server {",
                  "    listen %s:%d;" % (HOST, self.port),
                  "    server_name %s;" % HOST,
                  '    root "%s";' % self.www_dir]
        # The documentation's snippet: the location handed to fcgiwrap.
        lines += ["    " + line for line in self.snippet().splitlines()]
        lines += ["  }",
                  "}"]
        return "\n".join(lines) + "\n"

    def command(self, conf):
        return [self.binary(), "-p", self.root, "-e",
                os.path.join(self.log_dir, "error.log"), "-c", conf]


SERVERS = {"lighttpd": Lighttpd, "apache": Apache, "nginx": Nginx}


# -- client ---------------------------------------------------------------

class Answer:
    def __init__(self, raw):
        self.raw = raw
        head, sep, body = raw.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("no complete header block in %r" % raw[:200])
        lines = head.decode("iso-8859-1").split("\r\n")
        self.status_line = lines[0]
        m = re.match(r"HTTP/1\.[01] (\d{3})(?: (.*))?$", self.status_line)
        if not m:
            raise ValueError("bad status line %r" % self.status_line)
        self.status = int(m.group(1))
        self.headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.append((name.strip().lower(), value.strip()))
        if self.header("transfer-encoding", "").lower() == "chunked":
            body = dechunk(body)
        self.body = body
        self.text = body.decode("utf-8", errors="replace")

    def header(self, name, default=None):
        values = self.all(name)
        return values[0] if values else default

    def all(self, name):
        return [v for n, v in self.headers if n == name.lower()]


def dechunk(data):
    out = bytearray()
    while True:
        size_line, sep, rest = data.partition(b"\r\n")
        if not sep:
            raise ValueError("truncated chunked answer")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            return bytes(out)
        if len(rest) < size + 2:
            raise ValueError("truncated chunk")
        out += rest[:size]
        data = rest[size + 2:]


def exchange(port, pieces, pause=0.0, timeout=30.0):
    """Sends the request given as a list of byte strings, one send() per
    piece with `pause` seconds between them, and reads the whole answer
    (the request asks the server to close the connection).  A server that
    neither answers nor closes within `timeout` seconds fails the test."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        for i, piece in enumerate(pieces):
            if i and pause:
                time.sleep(pause)
            s.sendall(piece)
        chunks = []
        deadline = time.monotonic() + timeout
        while True:
            if time.monotonic() > deadline:
                raise TimeoutError("no complete answer within %gs" % timeout)
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                raise TimeoutError("no complete answer within %gs" % timeout)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
    return Answer(b"".join(chunks))


def request(method, path, body=None, headers=(), port=None):
    """The pieces of one HTTP/1.1 request that closes the connection."""
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: %s:%d" % (HOST, port),
             "Connection: close"]
    lines += list(headers)
    if body is not None and not any(h.lower().startswith(("content-length:",
                                    "transfer-encoding:")) for h in headers):
        lines.append("Content-Length: %d" % len(body))
    head = ("\r\n".join(lines) + "\r\n\r\n").encode("ascii")
    return head, (body or b"")


# -- the answer page of the form program ------------------------------------

PAIR = re.compile(r'<li><span class="key">(.*?)</span> = '
                  r'<span class="(value|value invalid)">(.*?)</span></li>', re.S)


def pairs(text):
    """The (key, value) list of the form program's answer, as the escaped
    HTML text it shows; None stands for a value that failed to decode."""
    m = re.search(r'<ol id="pairs">(.*?)</ol>', text, re.S)
    if not m:
        raise ValueError("no pair list in the answer")
    return [(k, None if cls == "value invalid" else v)
            for k, cls, v in PAIR.findall(m.group(1))]
