#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or when
includes go round in a circle.

The layers, top to bottom: run, render, dynamics, field, outline, model, util, platform.
A module may include its own headers and those of any layer below it, and only
platform/ may include the system's POSIX headers. Within a layer the modules
(a .h/.cpp pair, e.g. util/fatal) must stack too: no module may reach itself
through the includes of its files, so every folder has an order from the
bottom up."""
import pathlib
import re
import sys

LAYERS = ["run", "render", "dynamics", "field", "outline", "model", "util", "platform"]
POSIX = re.compile(r"#include <(unistd|fcntl|termios|spawn|signal|poll|sched|pthread|dirent|sys/[a-z]+)\.h>")
INCLUDE = re.compile(r'#include "(([a-z]+)/[A-Za-z0-9_]+)\.h"')
root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
faults = []
uses = {}  # module -> {module it includes: where it first does}
for layer in LAYERS:
    for path in sorted((root / layer).glob("*.[ch]*")):
        module = f"{layer}/{path.name.split('.')[0]}"
        edges = uses.setdefault(module, {})
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(2) in LAYERS:
                if LAYERS.index(m.group(2)) < LAYERS.index(layer):
                    faults.append(f"{path.relative_to(root)}:{number}: {layer}/ includes {m.group(2)}/")
                if m.group(1) != module:
                    edges.setdefault(m.group(1), f"{path.relative_to(root)}:{number}")
            if layer != "platform" and POSIX.match(line):
                faults.append(f"{path.relative_to(root)}:{number}: {layer}/ includes a POSIX header")

# Circles: the strongly connected components of the include graph (Tarjan's
# algorithm), each reported with the includes that close it.
order, low, stack, onStack, counter = {}, {}, [], set(), [0]


def visit(module):
    order[module] = low[module] = counter[0]
    counter[0] += 1
    stack.append(module)
    onStack.add(module)
    for other in sorted(uses.get(module, {})):
        if other not in uses:
            continue  # a header with no file of its own is missing; the build says so
        if other not in order:
            visit(other)
            low[module] = min(low[module], low[other])
        elif other in onStack:
            low[module] = min(low[module], order[other])
    if low[module] == order[module]:
        component = []
        while True:
            member = stack.pop()
            onStack.discard(member)
            component.append(member)
            if member == module:
                break
        if len(component) > 1:
            members = set(component)
            where = [f"{uses[a][b]} ({a} -> {b})" for a in sorted(members) for b in sorted(uses[a]) if b in members]
            faults.append(f"include circle through {', '.join(sorted(members))}: " + "; ".join(where))


sys.setrecursionlimit(10000)
for module in sorted(uses):
    if module not in order:
        visit(module)

print("\n".join(faults) if faults else "every include points down")
sys.exit(1 if faults else 0)
