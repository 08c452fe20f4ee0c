#!/usr/bin/env python3
"""Mutation pass over src/: one-line changes, each built and tested on its own.

    tests/mutate.py [--jobs N] [--only FILE] [--list] [--sample N] [--seed S] [--all]

The usual run judges a sample of 200 mutants (the default), once for each
of two seeds, and compares the two figures:

    tests/mutate.py --seed 1
    tests/mutate.py --seed 2

Each mutant flips a comparison, swaps + and -, moves a number by one, swaps
&& and ||, negates a condition or deletes a statement (a return too). A
mutant that the unit tests, the corpus replay or the program tests catch is
killed; one that builds and passes them all survives. The report lists each
survivor as FILE:LINE, the change and the changed line, then the figure:
killed / compiled, in per cent. A mutant that makes a test hang (several
times the unmutated run's time) is counted apart, in neither figure.
--all judges every mutant (hours). Not part of CI.

Run it as a user who cannot write /dev, on a copy of the tree that user
may write (a mutant may replace /dev/full), e.g. as root:
    cp -a . /tmp/kb && chown -R 65534:65534 /tmp/kb && cd /tmp/kb
    setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 tests/mutate.py --seed 1
(a python3 found through root's PATH, such as a pyenv shim, is not that
user's to run). The tests run with a HOME and a TMPDIR of their own under
each slot's folder, and the default actions of SIGINT, SIGTERM and SIGHUP.
The unmutated tree is tested first: if a test fails there the pass stops.
Ctrl-C or SIGTERM stops it with the figure of the mutants judged so far.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SWAPS = [("<=", "<"), (">=", ">"), ("==", "!="), ("!=", "=="), ("&&", "||"), ("||", "&&"),
         (" < ", " <= "), (" > ", " >= "), (" + ", " - "), (" - ", " + ")]
NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)(?=[uUlL]*(?![\w.]))")
SKIP = re.compile(r"^\s*(//|#|\*|namespace|}|static_assert|$)")
# A mutant that takes a device for a file can rename a file over /dev/full
# or /dev/null while the tests run (a pass as root once left /dev/full a
# regular file): the pass checks them at its end and fails if one is gone.
DEVICES = ("null", "zero", "full")


def devices_intact():
    return all(os.path.exists(f"/dev/{name}") and not os.path.isfile(f"/dev/{name}") for name in DEVICES)


def mutants_of(path):
    rel = os.path.relpath(path, ROOT)
    lines = open(path, encoding="utf-8").read().split("\n")
    windows = 0  # depth inside #if defined(_WIN32), which this build does not compile
    for n, line in enumerate(lines):
        code = line.split("//")[0]
        if line.startswith("#if"):
            windows = windows + 1 if windows or "_WIN32" in line else 0
        elif line.startswith("#else") and windows == 1:
            windows = 0
        elif line.startswith("#endif") and windows:
            windows -= 1
        if windows or SKIP.match(line) or not code.strip():
            continue
        for old, new in SWAPS:
            at = code.find(old)
            if at >= 0 and not (old in ("<=", ">=") and code[at - 1:at] in "<>"):
                yield rel, n, line[:at] + new + line[at + len(old):], f"{old.strip()} -> {new.strip()}"
        for m in NUMBER.finditer(code):
            written = m.group(1)
            value = int(written, 16) if written[:2] in ("0x", "0X") else int(written)
            for changed in (value + 1, value - 1):
                if changed >= 0:
                    shown = f"0x{changed:X}" if written[:2] in ("0x", "0X") else str(changed)
                    yield rel, n, line[:m.start()] + shown + line[m.end():], f"{written} -> {shown}"
        m = re.search(r"\bif \(", code)
        if m:
            depth, start = 0, m.end() - 1
            for i in range(start, len(code)):
                depth += {"(": 1, ")": -1}.get(code[i], 0)
                if depth == 0:
                    yield rel, n, line[:start] + "(!" + line[start:i + 1] + ")" + line[i + 1:], "negated if"
                    break
        # A statement whole on its line; a return only where more of its
        # function follows (an early return, a case's): one that ends a
        # function or a lambda would only make it fall off its end.
        after = next((l for l in lines[n + 1:] if l.strip()), "}")
        ends = after.startswith("}") or after.lstrip().startswith(("};", "})"))
        returns = code.lstrip().startswith("return ") or code.strip() == "return;"
        if code.rstrip().endswith(";") and (returns and not ends or not returns and not code.strip().startswith(("const ", "using "))):
            yield rel, n, line[:len(line) - len(line.lstrip())] + ";", "deleted statement"


def prepare(slot, jobs):
    work = tempfile.mkdtemp(prefix=f"kestrabyne-mutant{slot}-")
    for item in ("CMakeLists.txt", "src", "tests", "cmake", "bench", "docs", "examples", "LICENSE"):
        source = os.path.join(ROOT, item)
        (shutil.copytree if os.path.isdir(source) else shutil.copy)(source, os.path.join(work, item))
    # The tests' own HOME and TMPDIR: wine and CMake write under HOME (which
    # setpriv leaves at root's), and slots must not share temporary names.
    for folder in ("home", "tmp"):
        os.mkdir(os.path.join(work, folder))
    subprocess.run(["cmake", "-S", work, "-B", f"{work}/build", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DKESTRABYNE_BUILD_TESTS=ON"], check=True, capture_output=True)
    subprocess.run(["ninja", "-C", f"{work}/build", f"-j{jobs}"], check=True, capture_output=True)
    return work


TESTS = (["kestrabyne_unit_tests", "--gtest_fail_fast"], ["kestrabyne_fuzz_replay", "{work}/tests/corpus"],
         ["kestrabyne_program_tests", "--gtest_fail_fast"])


def run_test(work, k, timeout, log=subprocess.DEVNULL):
    """Returns the exit status of test binary `k` in `work`, or None if it runs past `timeout` seconds."""
    env = dict(os.environ, HOME=f"{work}/home", TMPDIR=f"{work}/tmp")
    command = [f"{work}/build/tests/{TESTS[k][0]}"] + [word.format(work=work) for word in TESTS[k][1:]]
    # A session of its own, so that what a test started (the tool, a
    # compiler, wine) ends with it, hung or not.
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                               start_new_session=True)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def baseline(work):
    """Returns how long each test binary takes on the unmutated tree, or None if one fails twice."""
    times = []
    for k, test in enumerate(TESTS):
        for attempt in range(2):
            began = time.monotonic()
            with open(f"{work}/baseline.log", "w") as log:
                if run_test(work, k, None, log) == 0:
                    break
            failed = [line.strip() for line in open(f"{work}/baseline.log", errors="replace")
                      if line.startswith("[  FAILED  ]") and "listed below" not in line]
            print(f"{test[0]} fails on the unmutated tree: {'; '.join(failed[:5]) or 'see its output'}",
                  file=sys.stderr, flush=True)
        else:
            return None
        times.append(time.monotonic() - began)
    return times


def judge(work, mutant, timeouts):
    rel, n, text, what = mutant
    path = os.path.join(work, rel)
    original = open(path, encoding="utf-8").read()
    lines = original.split("\n")
    lines[n] = text
    open(path, "w", encoding="utf-8").write("\n".join(lines))
    try:
        if subprocess.run(["ninja", "-C", f"{work}/build", "-j1"], capture_output=True).returncode != 0:
            return "build fails"
        for k in range(len(TESTS)):
            status = run_test(work, k, timeouts[k])
            if status is None:
                return "hangs"
            if status != 0:
                return "killed"
        return "survived"
    finally:
        open(path, "w", encoding="utf-8").write(original)


def report(mutants, results, out=sys.stdout):
    counts = {}
    for index, outcome in results.items():
        counts[outcome] = counts.get(outcome, 0) + 1
    for index in sorted(results):
        if results[index] == "survived":
            rel, n, text, what = mutants[index]
            print(f"survived: {rel}:{n + 1}: {what}: {text.strip()}", file=out)
    for index in sorted(results):
        if results[index] == "hangs":
            rel, n, text, what = mutants[index]
            print(f"hangs: {rel}:{n + 1}: {what}: {text.strip()}", file=out)
    killed, survived, hangs = counts.get("killed", 0), counts.get("survived", 0), counts.get("hangs", 0)
    compiled = killed + survived
    share = f"{100.0 * killed / compiled:.1f}%" if compiled else "-"
    judged = "" if len(results) == len(mutants) else f" (judged {len(results)} of {len(mutants)}: stopped early)"
    print(f"{len(results)} mutants{judged}: {counts.get('build fails', 0)} do not build, {hangs} hang (counted apart), "
          f"{compiled} compiled: {killed} killed, {survived} survived", file=out)
    print(f"killed {killed} of {compiled} compiled: {share}", file=out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) - 1)),
                        help="mutants judged at once (each builds with one job)")
    parser.add_argument("--only", help="a file under src/ to mutate alone")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--again", help="judge again only the mutants a report of an earlier pass lists as survived")
    parser.add_argument("--sample", type=int, default=200, help="judge this many mutants, drawn at random (200)")
    parser.add_argument("--all", action="store_true", help="judge every mutant, not a sample")
    parser.add_argument("--seed", type=int, default=1, help="the draw's seed (1)")
    args = parser.parse_args()
    files = [args.only] if args.only else sorted(
        os.path.join(ROOT, "src", f) for f in os.listdir(os.path.join(ROOT, "src"))
        # The Windows half is not compiled here: its mutants would all pass.
        if f.endswith(".cpp") and not f.endswith("_windows.cpp"))
    mutants = [m for f in files for m in mutants_of(os.path.join(ROOT, f) if not os.path.isabs(f) else f)]
    if args.again:
        survived = {line.split(": ", 1)[1].strip() for line in open(args.again) if line.startswith("survived: ")}
        mutants = [m for m in mutants if f"{m[0]}:{m[1] + 1}: {m[3]}: {m[2].strip()}" in survived]
    elif not args.all and args.sample < len(mutants):
        mutants = sorted(random.Random(args.seed).sample(mutants, args.sample), key=mutants.index)
    if args.list:
        for rel, n, text, what in mutants:
            print(f"{rel}:{n + 1}: {what}: {text.strip()}")
        return 0
    # SIGTERM and SIGHUP, like Ctrl-C, stop the pass with the figure of what
    # was judged. A handler of its own also gives the tests these signals'
    # default actions, where nohup or a background shell had them ignored
    # (the tests that signal the tool would fail on the unmutated tree).
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.default_int_handler)
    began = time.monotonic()
    # One slot at a time, each with all the jobs: the build never runs more than --jobs.
    slots = [prepare(slot, args.jobs) for slot in range(min(args.jobs, max(1, len(mutants))))]
    times = baseline(slots[0])
    if times is None:
        for work in slots:
            shutil.rmtree(work, ignore_errors=True)
        print("error: the tests fail on the unmutated tree: every mutant would count as killed", file=sys.stderr)
        return 1
    # A test that runs far longer than on the unmutated tree hangs.
    timeouts = [max(60.0, 4 * t) for t in times]
    print(f"{len(mutants)} mutants, {len(slots)} slots; the unmutated tests take "
          f"{', '.join(f'{t:.0f} s' for t in times)}", file=sys.stderr, flush=True)
    results = {}
    free = list(slots)
    try:
        with concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
            pending = {}
            queue = list(enumerate(mutants))
            while queue or pending:
                while queue and free:
                    index, mutant = queue.pop(0)
                    work = free.pop()
                    pending[pool.submit(judge, work, mutant, timeouts)] = (index, work)
                done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    index, work = pending.pop(future)
                    results[index] = future.result()
                    free.append(work)
                    rel, n, text, what = mutants[index]
                    print(f"[{len(results)}/{len(mutants)} {time.monotonic() - began:.0f} s] {results[index]}: "
                          f"{rel}:{n + 1}: {what}", file=sys.stderr, flush=True)
    except KeyboardInterrupt:
        print("interrupted: the mutants being judged finish first", file=sys.stderr)
    for work in slots:
        shutil.rmtree(work, ignore_errors=True)
    if not devices_intact():
        print("error: a mutant replaced a device under /dev; put it back (mknod) before anything else runs",
              file=sys.stderr)
        return 1
    report(mutants, results)
    print(f"wall time {time.monotonic() - began:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
