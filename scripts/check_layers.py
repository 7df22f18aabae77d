#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, top to bottom: run, render, dynamics, outline, model, util, platform.
A module may include its own headers and those of any layer below it, and only
platform/ may include the system's POSIX headers."""
import pathlib
import re
import sys

LAYERS = ["run", "render", "dynamics", "outline", "model", "util", "platform"]
POSIX = re.compile(r"#include <(unistd|fcntl|termios|spawn|signal|poll|sched|pthread|dirent|sys/[a-z]+)\.h>")
root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
faults = []
for layer in LAYERS:
    for path in sorted((root / layer).glob("*.[ch]*")):
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = re.match(r'#include "([a-z]+)/', line)
            if m and m.group(1) in LAYERS and LAYERS.index(m.group(1)) < LAYERS.index(layer):
                faults.append(f"{path.relative_to(root)}:{number}: {layer}/ includes {m.group(1)}/")
            if layer != "platform" and POSIX.match(line):
                faults.append(f"{path.relative_to(root)}:{number}: {layer}/ includes a POSIX header")
print("\n".join(faults) if faults else "every include points down")
sys.exit(1 if faults else 0)
