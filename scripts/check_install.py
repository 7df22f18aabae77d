#!/usr/bin/env python3
"""Installs a build into a temporary DESTDIR and checks what lands there.

Usage: check_install.py BUILD_DIR VERSION [CMAKE]

The binary must answer --version with VERSION; the man page must pass groff's
warnings, carry its sections and the version, and describe every option that
the usage text lists."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

build, version = sys.argv[1], sys.argv[2]
cmake = sys.argv[3] if len(sys.argv) > 3 else "cmake"
faults = []
root = pathlib.Path(tempfile.mkdtemp(prefix="quorvant-install-"))
try:
    env = dict(os.environ, DESTDIR=str(root))
    subprocess.run([cmake, "--install", build, "--prefix", "/usr/local"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    binary = root / "usr/local/bin/quorvant"
    page = root / "usr/local/share/man/man1/quorvant.1"

    if not (binary.is_file() and os.access(binary, os.X_OK)):
        faults.append(f"{binary} is not an executable file")
    else:
        got = subprocess.run([str(binary), "--version"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if got.returncode != 0 or got.stdout != f"quorvant {version}\n":
            faults.append(f"--version gave status {got.returncode} and {got.stdout!r}")

    if not page.is_file():
        faults.append(f"{page} is missing")
    else:
        text = page.read_text()
        groff = subprocess.run(["groff", "-man", "-ww", "-z", str(page)], capture_output=True, text=True)
        if groff.returncode != 0 or groff.stderr:
            faults.append(f"groff -man -ww -z: status {groff.returncode}: {groff.stderr}")
        if f'"quorvant {version}"' not in text:
            faults.append(f"the page's title line does not carry version {version}")
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES"]:
            if not re.search(rf'^\.SH "?{section}"?$', text, re.M):
                faults.append(f"section {section} is missing")
        options = text.split("\n.SH OPTIONS\n", 1)[-1].split("\n.SH ", 1)[0]
        if binary.is_file():
            usage = subprocess.run([str(binary), "--help"], capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL).stdout
            names = re.findall(r"^  ([a-z0-9]+=?)", usage, re.M)
            if len(names) < 10:
                faults.append(f"--help lists only {names}")
            for name in names:
                if name == "options":
                    continue
                form = rf"^\.BI {name} " if name.endswith("=") else rf"^\.B {name}$"
                if not re.search(form, options, re.M):
                    faults.append(f"option {name} is not described under OPTIONS")
finally:
    shutil.rmtree(root, ignore_errors=True)

print("\n".join(faults) if faults else "installed bin/quorvant and share/man/man1/quorvant.1")
sys.exit(1 if faults else 0)
