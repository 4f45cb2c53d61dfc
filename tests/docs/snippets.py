#!/usr/bin/env python3
"""The documentation's snippets, for the tests: every fenced block of
README.md and docs/*.md (and every relative link there, which must lead
to a file of the tree).

Each block names its language, and the language says how it is tested:
  c, cpp         built against the library with warnings as errors.  A
                 block holding "main(" is a program, run by a test of its
                 own; any other block is a fragment, compiled as the body
                 of a function that has `CgiRequest *r` in scope (C; a C++
                 fragment has nothing but what it declares).
  any server's   (lighttpd, apache, nginx, ini, systemd, ...) a server
                 configuration: it must follow an "<!-- e2e: NAME -->"
                 marker, and a test under tests/e2e/ must read NAME
                 (tests/e2e/harness.py doc_snippet()).
  sh, text,      commands, diagrams and output: shown, not run (the
  cmake, http    commands are the ones scripts/ and CI run themselves).

A comment right before a C or C++ block tunes its test:
  <!-- snippet: env="NAME=VALUE ..." stdin="TEXT" expect="REGEX"
       declare="DECLARATIONS" -->
env and stdin are the program's environment and standard input (default:
REQUEST_METHOD=GET), expect a regular expression its output must match
(default: it exits 0); declare adds declarations to a fragment's scope.

  snippets.py --source DIR --out DIR     writes the programs and fragments
                                         and DIR/snippets.cmake for CMake
  snippets.py --run PROGRAM [--stdin TEXT] [--expect REGEX]
              [-- EMULATOR WORD ...]     runs one program with its input,
                                         fails unless it exits 0 and its
                                         output matches
"""

import argparse
import os
import re
import shlex
import subprocess
import sys

TESTED_ELSEWHERE = {"sh", "text", "cmake", "http"}
FENCE = re.compile(r"^```([A-Za-z0-9_+-]*)\s*$")
MARKER = re.compile(r"^<!-- (snippet|e2e): ?(.*?) -->\s*$")


def documents(source):
    docs = [os.path.join(source, "README.md")]
    docs_dir = os.path.join(source, "docs")
    if os.path.isdir(docs_dir):
        docs += sorted(os.path.join(docs_dir, f) for f in os.listdir(docs_dir)
                       if f.endswith(".md"))
    return docs


def blocks(path):
    """(language, text, marker kind, marker text, line) for every block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        lang = m.group(1)
        start = i
        i += 1
        body = []
        while i < len(lines) and lines[i].rstrip() != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit("%s:%d: a fenced block that does not end" % (path, start + 1))
        i += 1
        # The marker: the last non-empty line before the fence.
        j = start - 1
        while j >= 0 and lines[j].strip() == "":
            j -= 1
        kind, marker = None, ""
        mm = MARKER.match(lines[j]) if j >= 0 else None
        if mm:
            kind, marker = mm.group(1), mm.group(2)
        found.append((lang, "\n".join(body) + "\n", kind, marker, start + 1))
    return found


def e2e_names(source):
    """Every name that a test under tests/e2e/ asks the documentation for."""
    names = set()
    e2e = os.path.join(source, "tests", "e2e")
    for f in os.listdir(e2e):
        if f.endswith(".py"):
            with open(os.path.join(e2e, f), encoding="utf-8") as fh:
                text = fh.read()
            names.update(re.findall(r"""snippet\(\s*["']([^"']+)["']""", text))
            names.update(re.findall(r"""^\s*name\s*=\s*["']([^"']+)["']""", text, re.M))
    return names


def cmake_quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$").replace(";", "\\;") + '"'


def extract(source, out):
    os.makedirs(out, exist_ok=True)
    e2e = e2e_names(source)
    faults = []
    entries = []
    for path in documents(source):
        rel = os.path.relpath(path, source)
        stem = re.sub(r"[^A-Za-z0-9]+", "_", os.path.splitext(rel)[0]).strip("_").lower()
        with open(path, encoding="utf-8") as f:
            for number, text_line in enumerate(f, 1):
                for link in re.findall(r"\]\(([^)#\s]+)[^)]*\)", text_line):
                    if re.match(r"[a-z]+:", link):
                        continue
                    target = os.path.normpath(os.path.join(os.path.dirname(path), link))
                    if not os.path.exists(target):
                        faults.append("%s:%d: a link to %s, which does not exist" % (
                            rel, number, link))
        for lang, text, kind, marker, line in blocks(path):
            where = "%s:%d" % (rel, line)
            if lang == "":
                faults.append(where + ": a fenced block without a language")
                continue
            if lang in ("c", "cpp"):
                opts = {}
                if kind == "snippet":
                    for word in shlex.split(marker):
                        key, _, value = word.partition("=")
                        opts[key] = value
                name = "doc_%s_%d" % (stem, line)
                ext = ".c" if lang == "c" else ".cpp"
                program = re.search(r"\bmain\s*\(", text) is not None
                with open(os.path.join(out, name + ext), "w", encoding="utf-8") as f:
                    f.write("/* %s, as the documentation shows it. */\n" % where)
                    if program:
                        f.write("#line 1 \"%s\"\n" % rel)
                        f.write(text)
                    else:
                        header = "plaincgi.h" if lang == "c" else "plaincgi.hpp"
                        scope = ["CgiRequest *r"] if lang == "c" else []
                        if opts.get("declare"):
                            scope.append(opts["declare"])
                        scope = ", ".join(scope) or "void"
                        f.write("#include <%s>\n" % header)
                        f.write("void %s(%s);\n" % (name, scope))
                        f.write("void %s(%s) {\n" % (name, scope))
                        f.write("#line %d \"%s\"\n" % (line + 1, rel))
                        f.write(text)
                        f.write("}\n")
                entries.append("plaincgi_doc_snippet(%s %s %s %s %s %s %s)" % (
                    name, name + ext, "program" if program else "fragment",
                    cmake_quote(opts.get("env", "REQUEST_METHOD=GET")),
                    cmake_quote(opts.get("stdin", "")),
                    cmake_quote(opts.get("expect", "")), cmake_quote(where)))
            elif lang in TESTED_ELSEWHERE:
                continue
            else:
                if kind != "e2e":
                    faults.append(where + ": a %s block (a server configuration) without "
                                  "an <!-- e2e: NAME --> marker" % lang)
                elif marker not in e2e:
                    faults.append(where + ": no test under tests/e2e/ reads the snippet "
                                  "marked e2e: " + marker)
    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1
    with open(os.path.join(out, "snippets.cmake"), "w", encoding="utf-8") as f:
        f.write("# Made by tests/docs/snippets.py from the documentation.\n")
        f.write("\n".join(entries) + "\n")
    return 0


def run(program, stdin, expect, emulator):
    result = subprocess.run(emulator + [program], input=stdin.encode(),
                            stdout=subprocess.PIPE)
    output = result.stdout.decode("utf-8", "replace")
    sys.stdout.write(output)
    if result.returncode != 0:
        print("\n%s exited with %d" % (program, result.returncode), file=sys.stderr)
        return 1
    if expect and not re.search(expect, output):
        print("\nthe output does not match /%s/" % expect, file=sys.stderr)
        return 1
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source")
    ap.add_argument("--out")
    ap.add_argument("--run")
    ap.add_argument("--stdin", default="")
    ap.add_argument("--expect", default="")
    argv = sys.argv[1:]
    emulator = []
    if "--" in argv:  # the emulator's words, which may look like options
        emulator = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    args = ap.parse_args(argv)
    if args.run:
        return run(args.run, args.stdin, args.expect, emulator)
    return extract(args.source, args.out)


if __name__ == "__main__":
    sys.exit(main())
