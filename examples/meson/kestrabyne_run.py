#!/usr/bin/env python3
"""Runs kestrabyne for a Meson custom_target: the banner stays out of the build
log, the tool's error reaches it, and the output appears whole or not at all.

    kestrabyne_run.py KESTRABYNE INPUT OUTPUT ARRAY_NAME
"""
import os
import subprocess
import sys

tool, hex_file, output, name = sys.argv[1:5]
partial = output + ".partial"
status = subprocess.call([tool, hex_file, partial, name], stdout=subprocess.DEVNULL)
if status != 0:
    for path in (partial, output):
        if os.path.exists(path):
            os.remove(path)
    sys.exit(status)
os.replace(partial, output)
