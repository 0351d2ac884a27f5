#!/usr/bin/env python3
"""The commands the docs show, run, and their links, followed.

  check_docs.py SOURCE_DIR BUILD_DIR

Commands: in README.md and docs/**/*.md, a fenced block whose info string is
`console` holds commands (lines starting with "$ ") each followed by the
standard output it prints. Each runs with sh in a fresh temporary folder
that holds the source tree's top-level entries as links and build/release
as a link to BUILD_DIR, with BUILD_DIR/bin first on PATH. A block right
after the line "<!-- docs-test: not run -->" is not run (an install, mpirun,
the test command itself).

Output is compared line by line:
- a number matches one that rounds to it at the last digit shown
  (0.7071 matches 0.70710678);
- a number followed by " s" is a wall time and matches any number;
- "..." within a line matches any text, and a line of "..." alone any
  number of lines.

Links: every relative link [text](target) in those files names a file or
folder that exists.
"""
import os
import re
import subprocess
import sys
import tempfile

NUMBER = r"-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?"
SKIP_MARK = "<!-- docs-test: not run -->"


def markdown_files(source):
    files = [os.path.join(source, "README.md")]
    for folder, _, names in os.walk(os.path.join(source, "docs")):
        files += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".md")]
    return files


def console_blocks(text):
    """(line number, [(command, [expected lines])]) of each block to run."""
    lines = text.split("\n")
    blocks, k = [], 0
    while k < len(lines):
        if lines[k].strip() == "```console":
            skipped = k > 0 and lines[k - 1].strip() == SKIP_MARK
            start, k = k + 1, k + 1
            runs = []
            while k < len(lines) and lines[k].strip() != "```":
                if lines[k].startswith("$ "):
                    runs.append((lines[k][2:], []))
                elif runs:
                    runs[-1][1].append(lines[k])
                k += 1
            if not skipped:
                blocks.append((start, runs))
        k += 1
    return blocks


def line_pattern(expected):
    """A regex for the line and the numbers to compare, in order."""
    pattern, numbers, pos = "", [], 0
    token = re.compile(r"\.\.\.|(" + NUMBER + r")( s\b)?")
    for m in token.finditer(expected):
        pattern += re.escape(expected[pos:m.start()])
        if m.group(0) == "...":
            pattern += ".*?"
        elif m.group(2):
            pattern += NUMBER + " s"
        else:
            pattern += "(" + NUMBER + ")"
            numbers.append(m.group(1))
        pos = m.end()
    return pattern + re.escape(expected[pos:]), numbers


def same_to_digits_shown(shown, actual):
    mantissa, _, exponent = shown.lower().partition("e")
    decimals = len(mantissa.partition(".")[2])
    place = 10.0 ** ((int(exponent) if exponent else 0) - decimals)
    return abs(float(actual) - float(shown)) <= 0.5 * place * (1 + 1e-9)


def line_matches(expected, actual):
    pattern, numbers = line_pattern(expected)
    m = re.fullmatch(pattern, actual)
    return bool(m) and all(same_to_digits_shown(s, a) for s, a in zip(numbers, m.groups()))


def lines_match(expected, actual):
    if not expected:
        return not actual
    if expected[0].strip() == "...":
        return any(lines_match(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and line_matches(expected[0], actual[0]) and lines_match(expected[1:], actual[1:])


def run_folder(source, build):
    folder = tempfile.mkdtemp(prefix="capfront-docs-")
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source, name), os.path.join(folder, name))
    os.makedirs(os.path.join(folder, "build"))
    os.symlink(build, os.path.join(folder, "build", "release"))
    return folder


def check_commands(source, build, file, failures):
    env = dict(os.environ)
    env["PATH"] = os.path.join(build, "bin") + os.pathsep + env.get("PATH", "")
    env.pop("CAPFRONT_PLUGIN_PATH", None)
    text = open(file, encoding="utf-8").read()
    for start, runs in console_blocks(text):
        folder = run_folder(source, build)
        try:
            for command, expected in runs:
                done = subprocess.run(["sh", "-c", command], cwd=folder, env=env, capture_output=True, text=True,
                                      timeout=300)
                actual = done.stdout.rstrip("\n").split("\n") if done.stdout else []
                while expected and not expected[-1].strip():
                    expected = expected[:-1]
                where = "%s:%d: $ %s" % (os.path.relpath(file, source), start, command)
                if done.returncode != 0:
                    failures.append("%s\n  exit status %d: %s" % (where, done.returncode, done.stderr.strip()))
                elif not lines_match(expected, actual):
                    failures.append("%s\n  shows:\n    %s\n  prints:\n    %s" %
                                    (where, "\n    ".join(expected), "\n    ".join(actual)))
        finally:
            subprocess.run(["rm", "-rf", folder])


def check_links(source, file, failures):
    text = open(file, encoding="utf-8").read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)  # links in code are no links
    for m in re.finditer(r"\]\(([^)\s]+)\)", text):
        target = m.group(1).split("#")[0]
        if not target or re.match(r"[a-z]+:", target):
            continue
        if not os.path.exists(os.path.join(os.path.dirname(file), target)):
            line = text.count("\n", 0, m.start()) + 1
            failures.append("%s: the link '%s' names nothing (around line %d)" %
                            (os.path.relpath(file, source), m.group(1), line))


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    for file in markdown_files(source):
        check_links(source, file, failures)
        check_commands(source, build, file, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
