#!/usr/bin/env python3
"""The comparison with the peers from one run of scripts/bench: a table
in docs/performance.md and a chart beside it (gnuplot, SVG).

  bench/chart.py RESULTS_DIR PAGE.md CHART.svg [MACHINE]

RESULTS_DIR holds the Google Benchmark JSON files of the run
(--benchmark_out).  Every row measured at 4 MiB (a benchmark named
"<call>/<input>/4MiB/<implementation>") that has a plaincgi figure and a
peer's (GLib, GMime) is compared: the medians of the run, and how many
times the peer's time ours is.  The table replaces what stands between
"<!-- bench: table -->" and "<!-- bench: end -->" in PAGE.md; the chart
is written to CHART.svg.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

PEERS = {"glib": "GLib", "gmime": "GMime", "jsonglib": "json-glib", "cjson": "cJSON",
         "nlohmann": "nlohmann-json"}
OURS = "plaincgi"
NAME = re.compile(r"^(?P<row>[^/]+/[^/]+/4MiB)/(?P<impl>[^/]+)(/0)?(/manual_time)?$")


def medians(results):
    """{row: {implementation: median real time in ns}}"""
    rows = {}
    for fname in sorted(os.listdir(results)):
        if not fname.endswith(".json"):
            continue
        with open(os.path.join(results, fname), encoding="utf-8") as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name", "median") != "median":
                continue
            m = NAME.match(b.get("run_name", b["name"]))
            if not m:
                continue
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            rows.setdefault(m.group("row"), {})[m.group("impl")] = b["real_time"] * scale
    return rows


def comparisons(rows):
    out = []
    for row, impls in sorted(rows.items()):
        if OURS not in impls:
            continue
        for peer, label in PEERS.items():
            if peer in impls:
                out.append((row.replace("/4MiB", ""), impls[OURS], label, impls[peer],
                            impls[peer] / impls[OURS]))
    return out


def table(comps, machine):
    lines = ["Measured by `scripts/bench` (%s): medians of the run, 4 MiB inputs." % machine,
             "",
             "| call / input | plaincgi | peer | peer's time | times faster |",
             "|---|---:|---|---:|---:|"]
    for row, ours, peer, theirs, ratio in comps:
        lines.append("| `%s` | %.2f ms | %s | %.2f ms | %.1f |" % (
            row, ours / 1e6, peer, theirs / 1e6, ratio))
    return "\n".join(lines)


def chart(comps, svg):
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "ratios.dat")
        with open(data, "w", encoding="utf-8") as f:
            for row, _, peer, _, ratio in reversed(comps):  # the first on top
                f.write('"%s (%s)" %.3f\n' % (row, peer, ratio))
        script = """
set terminal svg size 900,%d font "sans,12" background "white" noenhanced
set output "%s"
set title "plaincgi beside its peers, 4 MiB inputs (peer's time / plaincgi's time)"
set style fill solid 0.8 border -1
set boxwidth 0.6 relative
set yrange [-0.5:%d]
set ytics nomirror
set xtics nomirror
set grid xtics
set xlabel "times faster than the peer (1: as fast)"
set xrange [0:%.2f]
set key off
set arrow from 1, graph 0 to 1, graph 1 nohead dashtype 2 linecolor rgb "#aa0000"
plot "%s" using ($2/2):0:($2/2):(0.3):yticlabels(1) with boxxyerror linecolor rgb "#3a6ea5", \\
     "" using 2:0:(sprintf("%%.1f", $2)) with labels left offset 0.5,0
""" % (120 + 28 * len(comps), svg, len(comps) - 0.5,
       1.15 * max(c[4] for c in comps), data)
        subprocess.run(["gnuplot"], input=script.encode(), check=True)


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    results, page, svg = sys.argv[1:4]
    machine = sys.argv[4] if len(sys.argv) > 4 else "this machine"
    comps = comparisons(medians(results))
    if not comps:
        print("chart.py: no 4 MiB rows with a peer in " + results, file=sys.stderr)
        return 1
    with open(page, encoding="utf-8") as f:
        text = f.read()
    begin, end = "<!-- bench: table -->\n", "<!-- bench: end -->"
    if begin not in text or end not in text:
        print("chart.py: %s has no bench table markers" % page, file=sys.stderr)
        return 1
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(page, "w", encoding="utf-8") as f:
        f.write(head + begin + table(comps, machine) + "\n" + end + tail)
    chart(comps, svg)
    return 0


if __name__ == "__main__":
    sys.exit(main())
