#!/usr/bin/env python3
"""Mutation pass over src/: one-line changes, each built and tested on its own.

    tests/mutate.py [--jobs N] [--only FILE] [--list] [--sample N --seed S]

Each mutant flips a comparison, moves a number by one, swaps && and ||,
negates a condition or deletes a statement. A mutant that the unit tests,
the program tests or the corpus replay catch is killed; one that builds and
passes them all survives and is listed. Not part of CI: it takes minutes. Run it as a user who cannot write /dev,
or on a machine nothing else needs: a mutant may replace /dev/full.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SWAPS = [("<=", "<"), (">=", ">"), ("==", "!="), ("!=", "=="), ("&&", "||"), ("||", "&&"),
         (" < ", " <= "), (" > ", " >= ")]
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
        for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.])", code):
            value = int(m.group(1))
            for changed in (value + 1, value - 1):
                if changed >= 0:
                    yield rel, n, line[:m.start()] + str(changed) + line[m.end():], f"{value} -> {changed}"
            break
        m = re.search(r"\bif \(", code)
        if m:
            depth, start = 0, m.end() - 1
            for i in range(start, len(code)):
                depth += {"(": 1, ")": -1}.get(code[i], 0)
                if depth == 0:
                    yield rel, n, line[:start] + "(!" + line[start:i + 1] + ")" + line[i + 1:], "negated if"
                    break
        if code.rstrip().endswith(";") and not code.strip().startswith(("return", "const ", "using ")):
            yield rel, n, line[:len(line) - len(line.lstrip())] + ";", "deleted statement"


def prepare(slot):
    work = tempfile.mkdtemp(prefix=f"kestrabyne-mutant{slot}-")
    for item in ("CMakeLists.txt", "src", "tests", "cmake", "bench", "docs", "examples", "LICENSE"):
        source = os.path.join(ROOT, item)
        (shutil.copytree if os.path.isdir(source) else shutil.copy)(source, os.path.join(work, item))
    subprocess.run(["cmake", "-S", work, "-B", f"{work}/build", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DKESTRABYNE_BUILD_TESTS=ON"], check=True, capture_output=True)
    subprocess.run(["ninja", "-C", f"{work}/build"], check=True, capture_output=True)
    return work


def judge(work, mutant):
    rel, n, text, what = mutant
    path = os.path.join(work, rel)
    original = open(path, encoding="utf-8").read()
    lines = original.split("\n")
    lines[n] = text
    open(path, "w", encoding="utf-8").write("\n".join(lines))
    try:
        if subprocess.run(["ninja", "-C", f"{work}/build"], capture_output=True).returncode != 0:
            return "build fails"
        tests = [[f"{work}/build/tests/kestrabyne_unit_tests"], [f"{work}/build/tests/kestrabyne_program_tests"],
                 [f"{work}/build/tests/kestrabyne_fuzz_replay", f"{work}/tests/corpus"]]
        for test in tests:
            try:
                if subprocess.run(test, capture_output=True, timeout=300).returncode != 0:
                    return "killed"
            except subprocess.TimeoutExpired:
                return "killed (hangs)"
        return "survived"
    finally:
        open(path, "w", encoding="utf-8").write(original)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    parser.add_argument("--only", help="a file under src/ to mutate alone")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--again", help="judge again only the mutants a report of an earlier pass lists as survived")
    parser.add_argument("--sample", type=int, help="judge only this many mutants, drawn at random")
    parser.add_argument("--seed", type=int, default=1, help="the draw's seed, with --sample")
    args = parser.parse_args()
    files = [args.only] if args.only else sorted(
        os.path.join(ROOT, "src", f) for f in os.listdir(os.path.join(ROOT, "src"))
        # The Windows half is not compiled here: its mutants would all pass.
        if f.endswith(".cpp") and not f.endswith("_windows.cpp"))
    mutants = [m for f in files for m in mutants_of(os.path.join(ROOT, f) if not os.path.isabs(f) else f)]
    if args.again:
        survived = {line.split(": ", 1)[1].strip() for line in open(args.again) if line.startswith("survived: ")}
        mutants = [m for m in mutants if f"{m[0]}:{m[1] + 1}: {m[3]}: {m[2].strip()}" in survived]
    if args.sample is not None and args.sample < len(mutants):
        mutants = sorted(random.Random(args.seed).sample(mutants, args.sample), key=mutants.index)
    if args.list:
        for rel, n, text, what in mutants:
            print(f"{rel}:{n + 1}: {what}: {text.strip()}")
        return 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        slots = list(pool.map(prepare, range(min(args.jobs, max(1, len(mutants))))))
    results = {}
    free = list(slots)
    with concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
        pending = {}
        queue = list(enumerate(mutants))
        while queue or pending:
            while queue and free:
                index, mutant = queue.pop(0)
                work = free.pop()
                pending[pool.submit(judge, work, mutant)] = (index, work)
            done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                index, work = pending.pop(future)
                results[index] = future.result()
                free.append(work)
    for work in slots:
        shutil.rmtree(work, ignore_errors=True)
    if not devices_intact():
        print("error: a mutant replaced a device under /dev; put it back (mknod) before anything else runs",
              file=sys.stderr)
        return 1
    counts = {}
    for index, mutant in enumerate(mutants):
        outcome = results[index].split(" (")[0]
        counts[outcome] = counts.get(outcome, 0) + 1
        counts[results[index]] = counts.get(results[index], 0) + (outcome != results[index])
        if outcome == "survived":
            rel, n, text, what = mutant
            print(f"survived: {rel}:{n + 1}: {what}: {text.strip()}")
    built = counts.get("killed", 0) + counts.get("survived", 0)
    print(f"{len(mutants)} mutants: {counts.get('build fails', 0)} do not build, {built} built, "
          f"{counts.get('killed', 0)} killed ({counts.get('killed (hangs)', 0)} by a hang), "
          f"{counts.get('survived', 0)} survived")
    return 0


if __name__ == "__main__":
    sys.exit(main())
