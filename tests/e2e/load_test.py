#!/usr/bin/env python3
"""A bounded load run: 2,000 GET requests to the hello example behind a real
lighttpd on loopback, from eight client threads over keep-alive
connections.  Every answer must be the right greeting for its own request;
the throughput is printed for information only.

    load_test.py --hello PATH [--form PATH] [--library PATH]
"""

import argparse
import http.client
import sys
import threading
import time
import urllib.parse

import harness

REQUESTS = 2000
THREADS = 8
DEADLINE = 120.0  # seconds; the run stops sending after that


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hello", required=True)
    parser.add_argument("--form")  # not used: the load is on hello
    parser.add_argument("--upload")  # not used either
    parser.add_argument("--library")
    args = parser.parse_args()

    lock = threading.Lock()
    state = {"next": 0, "correct": 0, "wrong": []}

    def take():
        with lock:
            if state["next"] >= REQUESTS:
                return None
            state["next"] += 1
            return state["next"] - 1

    def client(port, stop_at):
        conn = None
        while time.monotonic() < stop_at:
            i = take()
            if i is None:
                break
            name = "user %d <&>" % i
            expected = "Hello, user %d &lt;&amp;&gt;!" % i
            path = "/cgi-bin/hello?name=" + urllib.parse.quote_plus(name)
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(harness.HOST, port, timeout=30)
                conn.request("GET", path)
                response = conn.getresponse()
                body = response.read().decode("utf-8", errors="replace")
                good = response.status == 200 and expected in body
                if response.will_close:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                body, good = repr(e), False
                if conn is not None:
                    conn.close()
                conn = None
            with lock:
                if good:
                    state["correct"] += 1
                elif len(state["wrong"]) < 5:
                    state["wrong"].append((i, body[:300]))
        if conn is not None:
            conn.close()

    with harness.Lighttpd({"hello": args.hello}, args.library) as server:
        started = time.monotonic()
        threads = [threading.Thread(target=client, args=(server.port, started + DEADLINE))
                   for _ in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.monotonic() - started
        print("%d of %d answers correct in %.2f s (%.0f requests/s, %d threads)"
              % (state["correct"], REQUESTS, elapsed, state["correct"] / elapsed, THREADS))
        for i, body in state["wrong"]:
            print("  request %d got: %r" % (i, body))
        if state["correct"] != REQUESTS:
            raise SystemExit(1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
