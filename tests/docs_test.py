#!/usr/bin/env python3
"""Runs the command blocks of the docs, and checks what the others name.

usage: docs_test.py SOURCE_DIR TOOL BUILD_DIR WORK_DIR [HAS_COMPRESSION]

Every block of README.md, docs/reference.md and examples/README.md (a
fenced block, or lines indented by four spaces after a blank line) is one
of these, told by an HTML comment on the line before it where needed:

- a command block (the default): its lines run as one `sh -e` script in a
  scratch folder holding a copy of examples/ (or, after `<!-- in
  examples/DIR -->`, in a copy of that folder), with TOOL first on PATH as
  `kestrabyne`. It must exit with 0 and print nothing on stderr. A build of
  the tool by a preset (`cmake --preset P`, `cmake --build --preset P`) is
  not run: P must be defined, and the tool under test stands at
  build/P/kestrabyne. CMake builds of the examples find the package of
  BUILD_DIR, installed into the scratch folder.
- `<!-- shows: FILE -->`: FILE's text, a file the last command block wrote
  (CR LF read as LF), or, for a path under examples/, a file that ships;
  `...` stands for any text.
- `<!-- file: NAME -->`: the text of a file NAME that the next command
  block runs with, written into its folder (a Makefile shown whole).
- `<!-- prints -->`: the end of what the last command block printed on
  stdout (after what a build tool prints of its steps).
- `<!-- not run: WHY -->`, a fenced fragment in another language (```c,
  ```cmake, ```make), or a block with a placeholder (`<prefix>`): not run,
  but every option, kestrabyne_embed() keyword, file and preset it names
  must exist.

A block that needs what this machine or build lacks (make, ninja, a C
compiler, meson; --compress in a build without it) is not run, and the
test, when all else passes, ends as skipped, saying why (it never passes
then).

The sizes the README gives for the shipped examples, plain and
compressed, are those the tool writes. The README's table of options
lists every option of the table, and every option the docs name anywhere
is one of the table's. The man page and docs/reference.md are checked
against the option table at the end of cmake/KestrabyneRules.cmake: every
option and keyword is named, with its range (LEAST and MOST as the table
gives them, in decimal or hex) in a paragraph, list item or table row
that names the option. DOCS_TEST_VERBOSE=1 prints what each block printed.
"""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

DOCS = ["README.md", "docs/reference.md", "examples/README.md"]
MARKER = re.compile(r"^<!--\s*(not run:.*|in\s+\S+|shows:\s*\S+|file:\s*\S+|prints)\s*-->$")
FRAGMENT_LANGUAGES = {"c", "cmake", "make", "ini", "meson", "json"}
PLACEHOLDER = re.compile(r"<[A-Za-z][A-Za-z_-]*>")
# The words that may open a line of a command block.
COMMANDS = {"kestrabyne", "cmake", "make", "meson", "ninja", "cd", "mkdir", "sudo", "ctest", "cpack",
            "sh", "cat", "cmp", "test", "touch"}
# Other programs' options that the docs name (CMake's, Meson's, objcopy's).
OTHER_OPTIONS = {"--build", "--install", "--prefix", "--preset", "--workflow", "--test-dir", "--cross-file",
                 "--gap-fill"}
# The kestrabyne_embed() keywords that are no option of the tool's.
LAYER_KEYWORDS = {"HEX", "NAME", "GAP"}

failures = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def read_table(source):
    """The rows of the option table: {option: {field: value}}."""
    text = (source / "cmake/KestrabyneRules.cmake").read_text()
    variables = dict(re.findall(r"^set\((_kestrabyne_\w+) ([^\s)]+)\)", text, re.M))
    # The help texts first, as they may hold parentheses.
    text = re.sub(r'HELP\s+"(?:[^"\\]|\\.)*"', "", text)
    rows = {}
    for match in re.finditer(r"^_kestrabyne_option\((--[a-z-]+)([^)]*)\)", text, re.M):
        body = match.group(2)
        body = re.sub(r"\$\{(\w+)\}", lambda m: variables.get(m.group(1), m.group(0)), body)
        row = {}
        for field in ("KIND", "KEYWORD", "VALUE", "LEAST", "MOST", "DEFAULT"):
            found = re.search(rf"\b{field} (\S+)", body)
            if found:
                row[field] = found.group(1)
        rows[match.group(1)] = row
    if len(rows) < 10:
        fail("cmake/KestrabyneRules.cmake", f"only {len(rows)} option rows read: has the format changed?")
    return rows


def read_presets(source):
    presets = json.loads((source / "CMakePresets.json").read_text())
    return {kind: {p["name"] for p in presets.get(kind, [])}
            for kind in ("configurePresets", "buildPresets", "testPresets", "workflowPresets")}


def blocks(path):
    """Yields (line number, marker, fence language, text) for each block."""
    lines = path.read_text().split("\n")
    marker = None
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        found = MARKER.match(line.strip())
        if found:
            marker = found.group(1)
            i += 1
            continue
        fence = re.match(r"^(\s*)```(\w*)\s*$", line)
        if fence:
            indent = len(fence.group(1))
            end = i + 1
            while end < len(lines) and not lines[end].strip().startswith("```"):
                end += 1
            body = [l[indent:] for l in lines[i + 1:end]]
            yield i + 1, marker, fence.group(2), "\n".join(body) + "\n"
            marker = None
            i = end + 1
            previous_blank = False
            continue
        if line.startswith("    ") and previous_blank and not re.match(r"^\s*[-*] ", line):
            end = i
            while end < len(lines) and (lines[end].startswith("    ") or not lines[end].strip()):
                end += 1
            while lines[end - 1].strip() == "":
                end -= 1
            yield i + 1, marker, None, "\n".join(l[4:] for l in lines[i:end]) + "\n"
            marker = None
            i = end
            previous_blank = False
            continue
        if line.strip():
            # A marker belongs to the block right after it.
            marker = None
        previous_blank = not line.strip()
        i += 1


def logical_lines(text):
    return [l.strip() for l in text.replace("\\\n", " ").split("\n") if l.strip()]


class Checker:
    def __init__(self, source, rows, presets):
        self.source = source
        self.rows = rows
        self.presets = presets
        self.shipped = {p.name for p in (source / "examples").rglob("*") if p.is_file()}
        # A file a run writes and the docs show (`<!-- shows: factory.hex -->`),
        # which the run then checks, may be named too.
        for doc in ["README.md", "docs/reference.md", "examples/README.md"]:
            self.shipped |= set(re.findall(r"<!--\s*shows:\s*([\w.-]+)\s*-->",
                                           (source / doc).read_text()))
        self.keywords = {r["KEYWORD"] for r in rows.values() if "KEYWORD" in r} | LAYER_KEYWORDS

    def names(self, where, text):
        """Checks the options, keywords, files and presets that `text` names."""
        for line in logical_lines(text):
            code = line.split(" #")[0]
            if re.search(r"(^|[\s/&;])kestrabyne\s", code + " "):
                tool_part = re.split(r"(?:^|[\s/])kestrabyne\s", code, maxsplit=1)[1]
                for option in re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", tool_part):
                    if option not in self.rows and option != "--":
                        fail(where, f"no option {option} (cmake/KestrabyneRules.cmake)")
            for command, preset in re.findall(r"cmake\s+(--build\s+|--workflow\s+)?--preset[= ](\S+)", code):
                kind = {"": "configurePresets", "--build": "buildPresets",
                        "--workflow": "workflowPresets"}[command.strip()]
                if preset not in self.presets[kind]:
                    fail(where, f"no {kind[:-7]} preset '{preset}' in CMakePresets.json")
            for variable in re.findall(r"-D(KESTRABYNE_\w+)=", code):
                if not any(variable in p.read_text() for p in [self.source / "CMakeLists.txt",
                                                                 *(self.source / "cmake").glob("*.cmake")]):
                    fail(where, f"no CMake variable {variable}")
        for call in re.findall(r"kestrabyne_embed\s*\(([^)]*)\)", text):
            words = call.split()
            for word in words[1:]:
                if re.fullmatch(r"[A-Z][A-Z_]+", word) and word not in self.keywords:
                    fail(where, f"no kestrabyne_embed keyword {word}")
        for name in re.findall(r"(?<![\w/.<-])((?:examples|cmake|docs|tests|bench|src)/[\w./-]*\w)", text):
            if not (self.source / name).exists():
                fail(where, f"no file {name} ships")
        for name in re.findall(r"(?<![\w/.<-])([\w-]+\.(?:hex|s19|srec|eep))\b", text):
            if name not in self.shipped:
                fail(where, f"no file {name} ships in examples/")


class Runner:
    def __init__(self, source, tool, build, work, checker):
        self.source = source
        self.tool = Path(tool).resolve()
        self.build = Path(build).resolve()
        self.work = Path(work).resolve()
        self.checker = checker
        self.count = 0
        self.last_dir = None
        self.last_stdout = ""
        self.prefix = None
        self.has_compression = True
        self.missing = set()
        self.files = {}
        shutil.rmtree(self.work, ignore_errors=True)
        (self.work / "bin").mkdir(parents=True)
        os.symlink(self.tool, self.work / "bin" / "kestrabyne")

    def package(self):
        if self.prefix is None:
            self.prefix = self.work / "prefix"
            subprocess.run(["cmake", "--install", str(self.build), "--prefix", str(self.prefix)],
                           check=True, stdout=subprocess.DEVNULL)
        return self.prefix

    def run(self, where, marker, text):
        self.count += 1
        folder = self.work / f"block{self.count}"
        shutil.copytree(self.source / "examples", folder / "examples")
        if marker and marker.startswith("in "):
            folder = folder / marker[3:].strip()
            if not folder.is_dir():
                fail(where, f"no folder {marker[3:].strip()}")
                return
        needs = [program for program, pattern in (("make", r"\bmake\b"), ("ninja", r"-G Ninja"),
                                                  ("cc", r"\bmake\b|cmake\s+-S"), ("meson", r"\bmeson\b"))
                 if re.search(pattern, text) and not shutil.which(program)]
        if not self.has_compression and re.search(r"--compress|\bCOMPRESS\b", text):
            needs.append("--compress in this build")
        if needs:
            self.missing.update(needs)
            return
        for name, content in self.files.items():
            (folder / name).write_text(content)
        self.files = {}
        script = []
        for line in logical_lines(text):
            word = line.split()[0]
            if word not in COMMANDS and not word.endswith("/kestrabyne") and not word.startswith("./"):
                fail(where, f"'{word}' runs no command a test runs: mark the block (<!-- not run: why -->)")
                return

            def preset_build(match):
                (folder / "build" / match.group(2)).mkdir(parents=True, exist_ok=True)
                link = folder / "build" / match.group(2) / "kestrabyne"
                if not link.exists():
                    os.symlink(self.tool, link)
                return "true"

            line = re.sub(r"cmake\s+(--build\s+)?--preset[= ](\S+)", preset_build, line)
            script.append(line)
        env = dict(os.environ)
        env["PATH"] = f"{self.work / 'bin'}{os.pathsep}{env['PATH']}"
        if any(re.search(r"cmake\s+(-S|-B)", l) for l in script):
            env["CMAKE_PREFIX_PATH"] = str(self.package())
        result = subprocess.run(["sh", "-e", "-c", "\n".join(script)], cwd=folder, env=env,
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0 or result.stderr:
            fail(where, f"exits with {result.returncode}:\n{result.stdout}{result.stderr}")
        self.last_dir = folder
        self.last_stdout = result.stdout
        if os.environ.get("DOCS_TEST_VERBOSE"):
            print(where, result.stdout, end="")
        return True

    def shows(self, where, name, text):
        if name.startswith("examples/"):
            path = self.source / name
        elif self.last_dir is None:
            fail(where, f"shows {name}, but no block ran before it")
            return
        else:
            path = self.last_dir / name
        if not path.is_file():
            fail(where, f"shows {name}, which {'does not ship' if name.startswith('examples/') else 'the run before did not write'}")
            return
        actual = path.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n")
        # "..." in a block stands for any text, the blanks around it included.
        pattern = ".*?".join(re.escape(piece) for piece in re.split(r"[ \t]*\.\.\.[ \t]*", text))
        if not re.fullmatch(pattern, actual, re.S):
            fail(where, f"shows {name} as\n{text}but it holds\n{actual}")

    def prints(self, where, text):
        if not self.last_stdout.endswith(text):
            fail(where, f"shows the run printing\n{text}but it prints\n{self.last_stdout}")


def check_ranges(source, rows):
    """Every option and keyword is named in the man page and the reference, with its range."""
    def numbers(value):
        number = int(value, 0)
        return {str(number), f"0x{number:X}", f"0x{number:x}", f"{number:,}"}

    for doc in ["docs/kestrabyne.1", "docs/reference.md"]:
        text = (source / doc).read_text()
        if doc.endswith(".1"):
            text = re.sub(r"\\f[BIRP]|\\\(em|\\&", "", text).replace("\\-", "-")
        for option, row in rows.items():
            if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text):
                fail(doc, f"does not name {option}")
                continue
            keyword = row.get("KEYWORD")
            if keyword and not re.search(rf"\b{keyword}\b", text):
                fail(doc, f"does not name kestrabyne_embed's {keyword} ({option})")
            # The range stands in the paragraph (or list item) that describes the option.
            paragraphs = [p for p in re.split(r"\n\s*\n|\n(?=\.(?:TP|PP|IP)\b|\| |- )", text)
                          if re.search(rf"(?<![\w-]){re.escape(option)}\b", p)]
            for field in ("LEAST", "MOST"):
                if field not in row or (field == "LEAST" and row[field] == "0"):
                    continue
                wanted = numbers(row[field])
                if not any(re.search(rf"(?<![\w.]){re.escape(n)}(?![\w])", p) for p in paragraphs for n in wanted):
                    fail(doc, f"gives no {field.lower()} {row[field]} for {option}")


def check_option_names(source, rows):
    """Every option the docs name, in a block or in the text, is one of the table's."""
    for doc in DOCS + ["docs/kestrabyne.1", "docs/windows-quick-start.md"]:
        text = (source / doc).read_text().replace("\\-", "-")
        for option in sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", text))):
            if option not in rows and option not in OTHER_OPTIONS:
                fail(doc, f"names {option}, which is no option (cmake/KestrabyneRules.cmake)")


def check_sizes(source, runner):
    """The README's sizes of the shipped examples, plain and compressed, are the tool's."""
    header = None
    for line in (source / "README.md").read_text().split("\n"):
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) > 2 and cells[1] == "bytes":
            header = cells
            continue
        found = re.search(r"examples/([\w-]+)", cells[0]) if header and len(cells) == len(header) else None
        if not found:
            continue
        where = f"README.md: the sizes of examples/{found.group(1)}"
        hex_files = sorted((source / "examples" / found.group(1)).glob("*.hex"))
        if len(hex_files) != 1:
            fail(where, "the folder holds no one HEX file")
            continue
        for column, shown in zip(header[1:], cells[1:]):
            if column != "bytes" and not runner.has_compression:
                runner.missing.add("--compress in this build")
                continue
            words = [] if column == "bytes" else [f"--compress={column.split()[0]}"] + column.split()[1:]
            output = runner.work / "size.bin"
            result = subprocess.run([str(runner.tool), "--quiet", "--format=binary", *words, str(hex_files[0]),
                                     str(output)], capture_output=True, text=True)
            if result.returncode != 0:
                fail(where, f"{column}: the run fails: {result.stderr.strip()}")
            elif f"{output.stat().st_size:,}" != shown:
                fail(where, f"{column}: shown as {shown}, the tool writes {output.stat().st_size:,}")


def check_readme_table(source, rows):
    """The README's table of options has a row for each option of the table, and no other."""
    text = (source / "README.md").read_text()
    listed = set()
    for line in text.split("\n"):
        if line.startswith("| `--"):
            listed |= set(re.findall(r"`(--[a-z-]+)`", line.split("|")[1]))
    for option in rows:
        if option not in listed:
            fail("README.md", f"the table of options has no row for {option}")
    for option in listed - set(rows):
        fail("README.md", f"the table of options lists {option}, which is no option")


def main():
    source, tool, build, work = (Path(a) for a in sys.argv[1:5])
    source = source.resolve()
    rows = read_table(source)
    checker = Checker(source, rows, read_presets(source))
    runner = Runner(source, tool, build, work, checker)
    if len(sys.argv) > 5:
        runner.has_compression = sys.argv[5].upper() not in ("", "0", "OFF", "FALSE", "NO")
    ran = 0
    for doc in DOCS:
        for line, marker, language, text in blocks(source / doc):
            where = f"{doc}:{line}"
            if marker and marker.startswith("shows:"):
                runner.shows(where, marker.split(":", 1)[1].strip(), text)
            elif marker == "prints":
                runner.prints(where, text)
            elif marker and marker.startswith("file:"):
                checker.names(where, text)
                runner.files[marker.split(":", 1)[1].strip()] = text
            elif (marker and marker.startswith("not run:")) or (language and language.lower() in FRAGMENT_LANGUAGES) \
                    or PLACEHOLDER.search(text):
                checker.names(where, text)
            else:
                checker.names(where, text)
                if runner.run(where, marker, text):
                    ran += 1
    check_ranges(source, rows)
    check_readme_table(source, rows)
    check_sizes(source, runner)
    check_option_names(source, rows)
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    shutil.rmtree(runner.work, ignore_errors=True)
    if runner.missing:
        print(f"cannot run here: the blocks that need {', '.join(sorted(runner.missing))}")
        return 0
    print(f"{ran} command blocks ran, every other block's names checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
