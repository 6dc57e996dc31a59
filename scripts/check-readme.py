#!/usr/bin/env python3
"""Checks that what the README tells a user to run exists and works.

    scripts/check-readme.py [BUILD_DIR [README]]   (default build/dev, built; README.md)

- Every repository path the README names (scripts/..., bench/..., emulator/..., ...) exists.
- Every preset of a cmake, cmake --build or ctest command in a command block is one of
  CMakePresets.json, and every ctest label (-L) has tests in BUILD_DIR.
- Every option given to factoryhost or reader-emu in a command block is one their help lists.
- The fault table's figures (rows in all, and per program) are those of BUILD_DIR's suite.
- The command blocks marked `<!-- check-readme: run -->` run, each in a fresh directory whose
  readers live under it (/var/tmp/reader... becomes DIR/reader...), with BUILD_DIR's programs;
  a block must exit 0. Their `cmake` lines are left out: the check runs on a built tree.
Exit 0 when all holds, 1 otherwise, naming each README line at fault.
"""
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN_MARK = "<!-- check-readme: run -->"


def blocks(lines):
    """The ```sh blocks: (first line number, text lines, marked to run)."""
    found, i = [], 0
    while i < len(lines):
        if lines[i].strip() == "```sh":
            marked = i > 0 and lines[i - 1].strip() == RUN_MARK
            start, body = i + 2, []
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i])
                i += 1
            found.append((start, body, marked))
        i += 1
    return found


def commands(start, body):
    """The block's commands with continuation lines joined: (line number, text)."""
    joined, first, text = [], None, ""
    for n, line in enumerate(body, start=start):
        line = re.sub(r"\s+#.*$", "", line) if not line.lstrip().startswith("#") else ""
        if first is None:
            first = n
        if line.rstrip().endswith("\\"):
            text += line.rstrip()[:-1] + " "
            continue
        text += line
        if text.strip():
            joined.append((first, text.strip()))
        first, text = None, ""
    return joined


def help_options(program):
    result = subprocess.run([program, "help"], capture_output=True, text=True)
    return set(re.findall(r"--[a-z][a-z0-9-]*", result.stdout + result.stderr))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build/dev"))
    readme = sys.argv[2] if len(sys.argv) > 2 else os.path.join(REPO, "README.md")
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    problems = []

    def fault(n, what):
        problems.append(f"README.md:{n}: {what}")

    # Repository paths named anywhere.
    path_re = re.compile(r"(?<![\w/.$-])(?:\./)?((?:scripts|bench|emulator|tools|host|tests|cmake|fuzz|\.ci)/[\w./-]*[\w/])")
    for n, line in enumerate(lines, start=1):
        for match in path_re.finditer(line):
            path = match.group(1)
            if "<" in line[match.end():match.end() + 1]:
                continue  # a pattern such as fuzz/corpus/<target>
            if not os.path.exists(os.path.join(REPO, path)):
                fault(n, f"{path}: no such file in the repository")
        for match in re.finditer(r"(?<![\w/])\./(run-[\w-]+\.sh)", line):
            if not os.access(os.path.join(REPO, match.group(1)), os.X_OK):
                fault(n, f"./{match.group(1)}: no such program")

    with open(os.path.join(REPO, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    names = {kind: {p["name"] for p in presets.get(kind, [])}
             for kind in ("configurePresets", "buildPresets", "testPresets")}
    factoryhost = os.path.join(build, "bin/factoryhost")
    reader_emu = os.path.join(build, "emulator/reader-emu")
    options = {"factoryhost": help_options(factoryhost), "reader-emu": help_options(reader_emu)}
    labels_checked = {}

    for start, body, marked in blocks(lines):
        for n, command in commands(start, body):
            for part in re.split(r"&&|\|\||;|\|", command):
                try:
                    words = shlex.split(part, posix=True)
                except ValueError:
                    words = part.split()
                while words and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", words[0]):
                    words.pop(0)  # environment settings
                if not words:
                    continue
                program = os.path.basename(words[0])
                if words[0] in ("$H", "H") or program == "factoryhost":
                    program = "factoryhost"
                elif words[0] in ("$E", "E") or program == "reader-emu":
                    program = "reader-emu"
                if program in ("cmake", "ctest") and "--preset" in words:
                    preset = words[words.index("--preset") + 1]
                    kind = ("testPresets" if program == "ctest" else
                            "buildPresets" if "--build" in words else "configurePresets")
                    if preset not in names[kind]:
                        fault(n, f"{program}: no {kind[:-7]} preset {preset!r}")
                    if program == "ctest" and "-L" in words:
                        label = words[words.index("-L") + 1]
                        if label not in labels_checked:
                            listed = subprocess.run(["ctest", "--test-dir", build, "-N", "-L", label],
                                                    capture_output=True, text=True).stdout
                            labels_checked[label] = "Total Tests: 0" not in listed
                        if not labels_checked[label]:
                            fault(n, f"ctest: no tests labelled {label!r}")
                if program in options:
                    for word in words[1:]:
                        option = re.match(r"--[a-z][a-z0-9-]*", word.strip("[]"))
                        if option and option.group(0) not in options[program]:
                            fault(n, f"{program}: {option.group(0)} is not an option its help lists")
        if marked:
            problems.extend(run_block(start, body, build))

    problems.extend(check_fault_table(lines, build))
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print("README.md: every named path, preset, label and option exists; the marked blocks ran")
    return 1 if problems else 0


def check_fault_table(lines, build):
    """The README's count of fault-table rows, in all and per program, against the suite's."""
    def rows(pattern):
        listed = subprocess.run(["ctest", "--test-dir", build, "-N", "-R", pattern],
                                capture_output=True, text=True).stdout
        return len(re.findall(r"Test +#", listed))

    text = "\n".join(lines)
    figure = re.search(r"-R FaultTable`[^:]*: (\d+) rows, one per program\s+and fault \(([^)]*)\)", text)
    if figure is None:
        return ["README.md: the fault table's figure (N rows, one per program and fault) is gone"]
    n = text[:figure.start()].count("\n") + 1
    problems = []
    if int(figure.group(1)) != rows("FaultTable"):
        problems.append(f"README.md:{n}: {figure.group(1)} fault-table rows, the suite has "
                        f"{rows('FaultTable')}")
    for program, count in re.findall(r"(\w+) (\d+)", figure.group(2)):
        actual = rows(f"FaultTable.*/{program}_")
        if int(count) != actual:
            problems.append(f"README.md:{n}: {program} {count} fault-table rows, the suite has {actual}")
    return problems


def run_block(start, body, build):
    with tempfile.TemporaryDirectory(prefix="readme-", dir="/var/tmp") as work:
        text = "\n".join(line for line in body if not line.startswith("cmake "))
        text = text.replace("/var/tmp/reader", work + "/reader")
        text = text.replace("build/dev/", build + "/").replace("$PWD/emulator", REPO + "/emulator")
        script = "set -euo pipefail\n" + text + "\nwait\n"
        # In a session of its own, so that what a failed block left running is stopped.
        block = subprocess.Popen(["bash", "-c", script], cwd=work, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            output, _ = block.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            output = "(timed out after 120 s)"
        finally:
            try:
                os.killpg(block.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            block.wait()
        if block.returncode != 0:
            tail = output.strip().split("\n")[-8:]
            return [f"README.md:{start}: the block failed (exit {block.returncode}):\n  " +
                    "\n  ".join(tail)]
    return []


if __name__ == "__main__":
    sys.exit(main())
