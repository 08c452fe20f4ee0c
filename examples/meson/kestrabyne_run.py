#!/usr/bin/env python3
"""Runs kestrabyne for a Meson custom_target: the banner stays out of the build
log, the tool's error reaches it, and the array appears whole or not at all.
Then writes the header that declares it, with NAME_START, the address of its
element 0, which the tool prints.

    kestrabyne_run.py KESTRABYNE INPUT OUTPUT HEADER ARRAY_NAME [OPTION...]
"""
import os
import re
import subprocess
import sys

tool, hex_file, output, header, name = sys.argv[1:6]
options = sys.argv[6:]
partial = output + ".partial"
run = subprocess.run([tool, *options, "--print-start", "--", hex_file, partial, name],
                     stdout=subprocess.PIPE, text=True)
start = re.search(r"^start=(0x[0-9A-F]+)$", run.stdout, re.MULTILINE)
if run.returncode != 0 or start is None:
    for path in (partial, output):
        if os.path.exists(path):
            os.remove(path)
    sys.exit(run.returncode or 1)
with open(header, "w", encoding="utf-8") as out:
    out.write(f"""/* Declares the image that kestrabyne embeds as {name}. */
#ifndef EMBED_{name}_H
#define EMBED_{name}_H

/* The address of the image's element 0. */
#define {name}_START {start.group(1)}UL

extern const unsigned char {name}[];
extern const unsigned int {name}Size;

#endif
""")
os.replace(partial, output)
